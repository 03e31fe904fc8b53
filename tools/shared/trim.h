// Trimming, which both tools use.
#ifndef QLGATE_TOOLS_TRIM_H
#define QLGATE_TOOLS_TRIM_H

#include <string>

namespace qltools {

// The text without the white space (blank, tab, line end, vertical tab, form
// feed) at either end.
std::string trim(const std::string& text);

}  // namespace qltools

#endif
