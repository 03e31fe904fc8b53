// The inbox retrieval.
#ifndef QLGATE32_REQUESTS_INBOX_H
#define QLGATE32_REQUESTS_INBOX_H

#include <cstdint>
#include <string>
#include <string_view>

#include "interface/qlgate32.h"
#include "transport/exchange.h"

namespace qlgate {

// Asks for the messages received after `last_retrieved_id`; returns 200 with
// the gateway's reply in `text`, or a failed exchange's result code with its
// failure text.
int32_t request_inbox(ConnectionSettings settings, std::string_view username,
                      std::string_view password, int32_t last_retrieved_id, std::string& text);

// The inbox's buffer rule: like the frame's, but buffer_size always ends as
// the text's length + 1, and a text that does not fit leaves a note of both
// sizes in the buffer (shortened to the caller's size).
SMSAPI_BOOL finish_inbox_request(SMSAPI_RESPONSE& response, int32_t status,
                                 const std::string& text);

}  // namespace qlgate

#endif
