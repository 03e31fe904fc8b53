/*
 * Copies argc strings from argv byte for byte, without checking their encoding.
 */
#include "shared/platform/arguments.h"

namespace qltools::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace qltools::platform
