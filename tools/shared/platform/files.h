// File operations whose system calls differ between platforms, for both tools.
#ifndef QLGATE_TOOLS_PLATFORM_FILES_H
#define QLGATE_TOOLS_PLATFORM_FILES_H

#include <string>

namespace qltools::platform {

// A descriptor of `path` (a UTF-8 name) open for reading its bytes as they
// are, or -1 with errno set.
int open_for_reading(const std::string& path);

// Puts `from` in the place of `to`, which may exist, in one step; false with
// the system's message.
bool replace_file(const std::string& from, const std::string& to, std::string& error);

// True when users other than the owner may read `path` (where the platform's
// permissions say so simply; Windows' access lists are not read).
bool readable_by_others(const std::string& path);

}  // namespace qltools::platform

#endif
