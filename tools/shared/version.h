// The version the tools show: the library's own, from its public header.
#ifndef QLGATE_TOOLS_VERSION_H
#define QLGATE_TOOLS_VERSION_H

#include <string>

#include "qlgate32.h"

namespace qltools {

inline std::string library_version() {
    return std::to_string(QLGATE32_VERSION_MAJOR) + "." + std::to_string(QLGATE32_VERSION_MINOR) +
           "." + std::to_string(QLGATE32_VERSION_PATCH);
}

}  // namespace qltools

#endif
