/*
 * Encodes through the header's append template and decodes in one pass from left to right. Decoded
 * bytes are not scanned again, so "%2541" gives "%41" and not "A".
 */
#include "shared/form_encode.h"

namespace qltools {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string form_encode(const std::string& value, bool keep_comma) {
    std::string out;
    out.reserve(value.size());
    append_form_encoded(value, out, keep_comma);
    return out;
}

std::string percent_decode(const std::string& text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie within the text: in "a%4" the '%' is at 1 and 1 + 2 < 3 fails, so
        // it is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

}  // namespace qltools
