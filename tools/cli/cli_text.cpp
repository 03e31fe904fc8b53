// Texts on their way out (to a terminal or into JSON) and into the records.
#include <cstdint>

#include "cli/cli.h"
#include "shared/sms_parts.h"

namespace qlcli {
namespace {

// Turns text bytes into UTF-8: shown_text has decode_text split them into code points, and
// append_utf8 writes each as one to four bytes, the first carrying the length and the top bits,
// the others six bits each.
void append_utf8(uint32_t code_point, std::string& out) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xc0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        // U+20AC gives e2 82 ac: 0x20ac >> 12 is 2, the middle six bits are 0x02, the last six
        // 0x2c.
        out += static_cast<char>(0xe0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
}

}  // namespace

std::string shown_text(const std::string& bytes) {
    std::string out;
    // A starting size, not a limit: out grows where the UTF-8 is longer.
    out.reserve(bytes.size());
    for (char32_t code_point : qltools::decode_text(bytes))
        append_utf8(static_cast<uint32_t>(code_point), out);
    return out;
}

}  // namespace qlcli
