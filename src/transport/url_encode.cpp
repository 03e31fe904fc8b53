// url_encode: per byte one table lookup and one fixed-size copy, no branch
// on the byte's class.
#include "transport/url_encode.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace qlgate {
namespace {

// What one input byte becomes: up to 3 bytes of text and their count in
// the top byte, so that one 4-byte copy writes any code and the length
// comes from the same register (x86 is little-endian).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a code's length is its top byte");
using Code = uint32_t;
constexpr std::size_t kCodeSize = sizeof(Code);

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr Code code_of(const char* text, unsigned length) {
    Code code = Code{length} << 24;
    for (unsigned i = 0; i < length; ++i)
        code |= Code{static_cast<unsigned char>(text[i])} << (8 * i);
    return code;
}

constexpr bool passes(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr std::array<Code, 256> make_codes() {
    std::array<Code, 256> codes{};
    for (int c = 0; c < 256; ++c) {
        const char single[] = {static_cast<char>(c), 0};
        const char percent[] = {'%', kHexDigits[c >> 4], kHexDigits[c & 0x0f], 0};
        if (passes(c))
            codes[static_cast<std::size_t>(c)] = code_of(single, 1);
        else if (c != '\r')  // a carriage return becomes nothing
            codes[static_cast<std::size_t>(c)] = code_of(percent, 3);
    }
    return codes;
}

// With quote escaping, what goes before a byte's code: the inserted
// backslash, encoded, before a quote; nothing before any other byte.
constexpr std::array<Code, 256> make_quote_prefixes() {
    std::array<Code, 256> prefixes{};
    prefixes['"'] = code_of("%5c", 3);
    return prefixes;
}

constexpr std::array<Code, 256> kCodes = make_codes();
constexpr std::array<Code, 256> kQuotePrefixes = make_quote_prefixes();

constexpr std::size_t length_of(Code code) {
    return code >> 24;
}

template <bool kQuoted>
std::size_t encoded_length(const unsigned char* in, std::size_t length) {
    auto length_at = [in](std::size_t i) {
        std::size_t n = length_of(kCodes[in[i]]);
        if (kQuoted)
            n += length_of(kQuotePrefixes[in[i]]);
        return n;
    };
    // Four sums side by side, so the additions do not wait on each other.
    std::size_t sums[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        sums[0] += length_at(i);
        sums[1] += length_at(i + 1);
        sums[2] += length_at(i + 2);
        sums[3] += length_at(i + 3);
    }
    for (; i < length; ++i)
        sums[0] += length_at(i);
    return sums[0] + sums[1] + sums[2] + sums[3];
}

template <bool kQuoted>
char* encode(const unsigned char* in, std::size_t length, char* out, const char* limit) {
    constexpr std::size_t kGroup = 4;
    // Room one byte's copies may touch: a prefix of 3 and a whole code after it.
    constexpr std::size_t kRoom = kQuoted ? 3 + kCodeSize : kCodeSize;
    const unsigned char* const end = in + length;
    auto copy = [&out](Code code) {
        std::memcpy(out, &code, kCodeSize);
        out += length_of(code);
    };
    auto put = [&](unsigned char byte) {
        if (kQuoted)
            copy(kQuotePrefixes[byte]);
        copy(kCodes[byte]);
    };
    // Whole copies while a group of them fits before the limit ...
    while (static_cast<std::size_t>(end - in) >= kGroup &&
           static_cast<std::size_t>(limit - out) >= kGroup * kRoom) {
        put(in[0]);
        put(in[1]);
        put(in[2]);
        put(in[3]);
        in += kGroup;
    }
    while (in != end && static_cast<std::size_t>(limit - out) >= kRoom)
        put(*in++);
    auto copy_exactly = [&out](Code code) {
        const std::size_t n = length_of(code);
        std::memcpy(out, &code, n);
        out += n;
    };
    while (in != end) {  // ... and the last few codes exactly.
        const unsigned char byte = *in++;
        if (kQuoted)
            copy_exactly(kQuotePrefixes[byte]);
        copy_exactly(kCodes[byte]);
    }
    return out;
}

const unsigned char* bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

}  // namespace

std::size_t url_encoded_length(const char* text, std::size_t length, bool escape_quotes) {
    return escape_quotes ? encoded_length<true>(bytes(text), length)
                         : encoded_length<false>(bytes(text), length);
}

char* url_encode_to(const char* text, std::size_t length, bool escape_quotes, char* out,
                    char* limit) {
    return escape_quotes ? encode<true>(bytes(text), length, out, limit)
                         : encode<false>(bytes(text), length, out, limit);
}

template <typename Text>
bool url_encode(const std::string& input, Text& output, bool escape_quotes) {
    // The text ends at its first zero byte, as a C string would.
    const std::size_t length = std::strlen(input.c_str());
    if (length == 0)
        return false;  // escaping never turns an empty text into a longer one
    // Encoded a block at a time through a buffer in the cache, which is
    // cheaper than a sizing pass over a long text; the room reserved fits
    // most texts without growing again.
    constexpr std::size_t kBlock = 512;
    char buffer[kBlock * 6 + 8];  // 6: the longest encoding of one byte
    output.reserve(output.size() + length + length / 2);
    for (std::size_t done = 0; done < length; done += kBlock) {
        const std::size_t n = length - done < kBlock ? length - done : kBlock;
        const char* end =
            url_encode_to(input.data() + done, n, escape_quotes, buffer, buffer + sizeof buffer);
        output.append(buffer, static_cast<std::size_t>(end - buffer));
    }
    return true;
}

template bool url_encode(const std::string&, std::string&, bool);
template bool url_encode(const std::string&, SecretText&, bool);

}  // namespace qlgate
