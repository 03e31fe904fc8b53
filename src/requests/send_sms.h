// The single-message submission.
#ifndef QLGATE32_REQUESTS_SEND_SMS_H
#define QLGATE32_REQUESTS_SEND_SMS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "requests/send_rules.h"
#include "transport/exchange.h"

namespace qlgate {

// One message as the request step sends it; every text is read during the call only.
struct SmsSubmission : SubmissionOptions {
    std::string_view recipients;  // the caller's list, sent as it stands
    std::string message;          // plain text; the step encodes it
    unsigned allow_concat_text_sms = 0;
    int32_t concat_text_sms_max_parts = 0;
};

// The whole form body of the submission into `body`; false when the message
// text is empty (nothing to send).
bool build_sms_body(const SmsSubmission& submission, SecretText& body);

// Sends the message and returns its status: 200 with the gateway's reply in
// `text`, 1208 when the message text is empty (nothing is sent), or a failed
// exchange's result code with its failure text.
int32_t request_send_sms(ConnectionSettings settings, const SmsSubmission& submission,
                         std::string& text);

}  // namespace qlgate

#endif
