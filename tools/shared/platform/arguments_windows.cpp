/*
 * Splits the process's own UTF-16 command line and narrows each piece; argc and argv serve only
 * when that split fails.
 */
#include "shared/platform/arguments.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "shared/platform/wide_text.h"

namespace qltools::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(narrow(wide[i]));
    // The array and its strings are one block, freed together.
    LocalFree(wide);
    return arguments;
}

}  // namespace qltools::platform
