// A decimal whole number from a command line or a form field, the same rule
// in both tools.
#ifndef QLGATE_TOOLS_WHOLE_NUMBER_H
#define QLGATE_TOOLS_WHOLE_NUMBER_H

#include <cstdint>
#include <string>

namespace qltools {

// True with `value` set when the whole text is a number within [low, high].
bool parse_integer(const std::string& text, int64_t low, int64_t high, int64_t& value);

}  // namespace qltools

#endif
