/*
 * Cuts from the first to the last non-blank character; blanks alone return early, as substr would
 * throw on npos.
 */
#include "shared/trim.h"

namespace qltools {

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace qltools
