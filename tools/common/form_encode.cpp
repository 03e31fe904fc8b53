/*
 * Percent-encodes a value byte by byte, so a UTF-8 character of several bytes becomes several
 * escapes.
 */
#include "common/form_encode.h"

namespace qltools {

std::string form_encode(const std::string& value, bool keep_comma) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xe9 gives %e9.
    for (unsigned char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || (keep_comma && c == ',');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

}  // namespace qltools
