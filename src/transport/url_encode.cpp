// url_encode: per byte one table lookup and one fixed-size copy, no branch
// on the byte's class.
#include "transport/url_encode.h"

#include <array>
#include <cstring>

namespace qlgate {
namespace {

// What one input byte becomes, padded to a whole copy: only `length` bytes
// of `text` count. Without quote escaping a code is at most 3 bytes long,
// so 4 bytes hold it; an escaped quote takes 6, so that table uses 8.
template <std::size_t Width>
struct Code {
    char text[Width - 1];
    unsigned char length;
};
static_assert(sizeof(Code<4>) == 4 && sizeof(Code<8>) == 8, "one code is one copy");

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr bool passes(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <std::size_t Width>
constexpr std::array<Code<Width>, 256> make_codes(bool escape_quotes) {
    std::array<Code<Width>, 256> codes{};
    for (int c = 0; c < 256; ++c) {
        Code<Width>& code = codes[static_cast<std::size_t>(c)];
        if (passes(c)) {
            code.text[0] = static_cast<char>(c);
            code.length = 1;
        } else if (c != '\r') {  // a carriage return becomes nothing
            code.text[0] = '%';
            code.text[1] = kHexDigits[c >> 4];
            code.text[2] = kHexDigits[c & 0x0f];
            code.length = 3;
        }
    }
    if (escape_quotes) {  // the inserted backslash, encoded, then the quote
        Code<Width>& quote = codes['"'];
        const char escaped[] = "%5c%22";
        for (std::size_t i = 0; i < 6; ++i)
            quote.text[i] = escaped[i];
        quote.length = 6;
    }
    return codes;
}

constexpr std::array<Code<4>, 256> kPlain = make_codes<4>(false);
constexpr std::array<Code<8>, 256> kQuoted = make_codes<8>(true);

template <std::size_t Width>
std::size_t encoded_length(const std::array<Code<Width>, 256>& codes, const unsigned char* in,
                           std::size_t length) {
    // Four sums side by side, so the additions do not wait on each other.
    std::size_t sums[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        sums[0] += codes[in[i]].length;
        sums[1] += codes[in[i + 1]].length;
        sums[2] += codes[in[i + 2]].length;
        sums[3] += codes[in[i + 3]].length;
    }
    for (; i < length; ++i)
        sums[0] += codes[in[i]].length;
    return sums[0] + sums[1] + sums[2] + sums[3];
}

template <std::size_t Width>
char* encode(const std::array<Code<Width>, 256>& codes, const unsigned char* in, std::size_t length,
             char* out, const char* limit) {
    constexpr std::size_t kGroup = 4;
    const unsigned char* const end = in + length;
    auto put = [&](unsigned char byte) {
        const Code<Width> code = codes[byte];  // a copy: the store below may not alias it
        std::memcpy(out, &code, Width);
        out += code.length;
    };
    // Whole copies while a group of them fits before the limit ...
    while (static_cast<std::size_t>(end - in) >= kGroup &&
           static_cast<std::size_t>(limit - out) >= kGroup * Width) {
        put(in[0]);
        put(in[1]);
        put(in[2]);
        put(in[3]);
        in += kGroup;
    }
    while (in != end && static_cast<std::size_t>(limit - out) >= Width)
        put(*in++);
    while (in != end) {  // ... and the last few codes exactly.
        const Code<Width>& code = codes[*in++];
        std::memcpy(out, code.text, code.length);
        out += code.length;
    }
    return out;
}

const unsigned char* bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

}  // namespace

std::size_t url_encoded_length(const char* text, std::size_t length, bool escape_quotes) {
    return escape_quotes ? encoded_length(kQuoted, bytes(text), length)
                         : encoded_length(kPlain, bytes(text), length);
}

char* url_encode_to(const char* text, std::size_t length, bool escape_quotes, char* out,
                    char* limit) {
    return escape_quotes ? encode(kQuoted, bytes(text), length, out, limit)
                         : encode(kPlain, bytes(text), length, out, limit);
}

bool url_encode(const std::string& input, std::string& output, bool escape_quotes) {
    // The text ends at its first zero byte, as a C string would.
    const std::size_t length = std::strlen(input.c_str());
    if (length == 0)
        return false;  // escaping never turns an empty text into a longer one
    // Encoded a block at a time through a buffer in the cache, which is
    // cheaper than a sizing pass over a long text; the room reserved fits
    // most texts without growing again.
    constexpr std::size_t kBlock = 512;
    char buffer[kBlock * sizeof(Code<8>) + sizeof(Code<8>)];
    output.reserve(output.size() + length + length / 2);
    for (std::size_t done = 0; done < length; done += kBlock) {
        const std::size_t n = length - done < kBlock ? length - done : kBlock;
        const char* end =
            url_encode_to(input.data() + done, n, escape_quotes, buffer, buffer + sizeof buffer);
        output.append(buffer, static_cast<std::size_t>(end - buffer));
    }
    return true;
}

}  // namespace qlgate
