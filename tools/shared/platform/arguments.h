// The command line as UTF-8 texts, for both tools.
#ifndef QLGATE_TOOLS_PLATFORM_ARGUMENTS_H
#define QLGATE_TOOLS_PLATFORM_ARGUMENTS_H

#include <string>
#include <vector>

namespace qltools::platform {

// main's arguments as UTF-8: argv itself on POSIX; on Windows, where argv
// holds the ANSI code page's bytes, the UTF-16 command line converted.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace qltools::platform

#endif
