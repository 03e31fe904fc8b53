// Small text helpers shared across the library.
#ifndef QLGATE32_COMMON_TEXT_H
#define QLGATE32_COMMON_TEXT_H

#include <cstddef>
#include <cstring>
#include <string>

namespace qlgate {

// The length of a fixed-size record field: up to its first zero byte, never
// past the end of the array (`size` when it holds no zero).
inline std::size_t field_length(const char* field, std::size_t size) {
    const void* end = std::memchr(field, '\0', size);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size;
}

// The text of a fixed-size record field, read as field_length does.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, field_length(field, N));
}

// White space as the C library's isspace sees it in the "C" locale, without
// depending on the caller's locale.
inline bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace qlgate

#endif
