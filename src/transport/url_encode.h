// Percent-encoding of free text for form values.
#ifndef QLGATE32_TRANSPORT_URL_ENCODE_H
#define QLGATE32_TRANSPORT_URL_ENCODE_H

#include <cstddef>
#include <string>

#include "common/secret.h"

namespace qlgate {

// Appends the encoded form of `input` (up to its first zero byte) to
// `output`: ASCII letters and digits pass, carriage returns are dropped,
// every other byte becomes '%' and two lowercase hex digits. With
// escape_quotes each '"' is first preceded by a backslash. False, output
// untouched, when there is nothing to encode.
// `output` is a std::string, or a SecretText for a body with a password.
template <typename Text>
bool url_encode(const std::string& input, Text& output, bool escape_quotes);

extern template bool url_encode(const std::string&, std::string&, bool);
extern template bool url_encode(const std::string&, SecretText&, bool);

// The same rule over a range, for callers that place the encoding
// themselves: the exact encoded length of text[0, length) ...
std::size_t url_encoded_length(const char* text, std::size_t length, bool escape_quotes);
// ... and the encoding written at `out`, which has room up to `limit` (at
// least that length). Returns the end of the encoding; bytes after it, up
// to `limit` and never beyond, may have been overwritten.
char* url_encode_to(const char* text, std::size_t length, bool escape_quotes, char* out,
                    char* limit);

}  // namespace qlgate

#endif
