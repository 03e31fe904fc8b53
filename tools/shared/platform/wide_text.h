// UTF-8 and the UTF-16 of the Windows API, converted both ways.
#ifndef QLGATE_TOOLS_PLATFORM_WIDE_TEXT_H
#define QLGATE_TOOLS_PLATFORM_WIDE_TEXT_H

#include <string>

namespace qltools::platform {

// Invalid UTF-8 becomes U+FFFD, as Windows converts it.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace qltools::platform

#endif
