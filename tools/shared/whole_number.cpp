/*
 * Parses a decimal integer with strtoll and checks it against the caller's bounds.
 */
#include "shared/whole_number.h"

#include <cerrno>
#include <cstdlib>

namespace qltools {

bool parse_integer(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // errno tells of overflow, *end of trailing text as in "12x".
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

}  // namespace qltools
