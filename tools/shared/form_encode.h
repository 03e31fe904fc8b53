// Values percent-encoded for an application/x-www-form-urlencoded body, and
// back. qlgate writes encoded values into the records it hands the library
// (their field sizes count the encoded bytes), qlgate-sim into its callback
// bodies and into the fault fields of its command line; qlgate-sim decodes
// the bodies it is sent, qlgate the inbox texts that the simulator escapes.
#ifndef QLGATE_TOOLS_FORM_ENCODE_H
#define QLGATE_TOOLS_FORM_ENCODE_H

#include <string>
#include <string_view>

namespace qltools {

// Appends `value` to `out` encoded (`out` a std::string, or a wiping string
// for a password): letters, digits and "-._~" stay as they are, and with
// keep_comma the comma that separates recipients; every other byte becomes
// %xx (lower-case hex).
template <typename Text>
void append_form_encoded(std::string_view value, Text& out, bool keep_comma = false) {
    static const char kHex[] = "0123456789abcdef";
    for (char byte : value) {
        const auto c = static_cast<unsigned char>(byte);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || (keep_comma && c == ',');
        if (plain) {
            out += byte;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
}

// The value encoded as above.
std::string form_encode(const std::string& value, bool keep_comma = false);

// %XX becomes its byte; with plus_is_space, '+' becomes a blank. Malformed
// escapes are kept as they stand.
std::string percent_decode(const std::string& text, bool plus_is_space);

}  // namespace qltools

#endif
