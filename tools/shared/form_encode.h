// Values percent-encoded for an application/x-www-form-urlencoded body, and
// back. qlgate writes encoded values into the records it hands the library
// (their field sizes count the encoded bytes), qlgate-sim into its callback
// bodies and into the fault fields of its command line; qlgate-sim decodes
// the bodies it is sent, qlgate the inbox texts that the simulator escapes.
#ifndef QLGATE_TOOLS_FORM_ENCODE_H
#define QLGATE_TOOLS_FORM_ENCODE_H

#include <string>

namespace qltools {

// Letters, digits and "-._~" stay as they are, and with keep_comma the comma
// that separates recipients; every other byte becomes %xx (lower-case hex).
std::string form_encode(const std::string& value, bool keep_comma = false);

// %XX becomes its byte; with plus_is_space, '+' becomes a blank. Malformed
// escapes are kept as they stand.
std::string percent_decode(const std::string& text, bool plus_is_space);

}  // namespace qltools

#endif
