// url_encode: one table lookup per byte.
#include "transport/url_encode.h"

#include <array>
#include <cstring>

namespace qlgate {
namespace {

enum class ByteClass : unsigned char { kEncode, kPass, kDrop };

constexpr std::array<ByteClass, 256> make_classes() {
    std::array<ByteClass, 256> classes{};
    for (int c = '0'; c <= '9'; ++c)
        classes[static_cast<std::size_t>(c)] = ByteClass::kPass;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[static_cast<std::size_t>(c)] = ByteClass::kPass;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[static_cast<std::size_t>(c)] = ByteClass::kPass;
    classes['\r'] = ByteClass::kDrop;
    return classes;
}

constexpr std::array<ByteClass, 256> kClasses = make_classes();
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

bool url_encode(const std::string& input, std::string& output, bool escape_quotes) {
    // The text ends at its first zero byte, as a C string would.
    const std::size_t length = std::strlen(input.c_str());
    if (length == 0)
        return false;  // escaping never turns an empty text into a longer one

    std::size_t quotes = 0;
    if (escape_quotes) {
        for (std::size_t i = 0; i < length; ++i)
            quotes += input[i] == '"' ? 1 : 0;
    }
    // Written in place into the most room it can need, then cut to size.
    const std::size_t start = output.size();
    output.resize(start + 3 * (length + quotes));
    char* out = &output[start];
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (escape_quotes && byte == '"') {
            std::memcpy(out, "%5c", 3);  // the inserted backslash
            out += 3;
        }
        switch (kClasses[byte]) {
            case ByteClass::kPass:
                *out++ = static_cast<char>(byte);
                break;
            case ByteClass::kDrop:
                break;
            case ByteClass::kEncode:
                out[0] = '%';
                out[1] = kHexDigits[byte >> 4];
                out[2] = kHexDigits[byte & 0x0f];
                out += 3;
                break;
        }
    }
    output.resize(static_cast<std::size_t>(out - output.data()));
    return true;
}

}  // namespace qlgate
