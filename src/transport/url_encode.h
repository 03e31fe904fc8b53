// Percent-encoding of free text for form values.
#ifndef QLGATE32_TRANSPORT_URL_ENCODE_H
#define QLGATE32_TRANSPORT_URL_ENCODE_H

#include <string>

namespace qlgate {

// Appends the encoded form of `input` (up to its first zero byte) to
// `output`: ASCII letters and digits pass, carriage returns are dropped,
// every other byte becomes '%' and two lowercase hex digits. With
// escape_quotes each '"' is first preceded by a backslash. False, output
// untouched, when there is nothing to encode.
bool url_encode(const std::string& input, std::string& output, bool escape_quotes);

}  // namespace qlgate

#endif
