/*
 * Converts text between UTF-8 and UTF-16 with two Windows API calls each way: the first measures
 * the result, the second fills a string of that size.
 */
#include "shared/platform/wide_text.h"

#include <windows.h>

namespace qltools::platform {

std::wstring widen(const std::string& utf8) {
    // The API fails on a source length of zero, so empty text returns before it is called.
    if (utf8.empty())
        return std::wstring();
    int size = static_cast<int>(utf8.size());
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], length);
    return wide;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty())
        return std::string();
    int size = static_cast<int>(utf16.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, &utf8[0], length, nullptr, nullptr);
    return utf8;
}

}  // namespace qltools::platform
