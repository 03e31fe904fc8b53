// smsapi_sendsms and the single-message submission.
#include "requests/send_sms.h"

#include <cstring>
#include <utility>

#include "requests/frame.h"
#include "requests/send_rules.h"
#include "transport/protocol.h"
#include "transport/request_step.h"
#include "transport/url_encode.h"

namespace qlgate {

// Turns one message record into a form POST and the outcome into the caller's response. The
// exported call checks the record, gathers it with the account into a submission and hands that to
// the request step, which builds the body and posts it. An empty message stops the builder after
// the earlier fields are written, so the body is of use only when it returns true.
bool build_sms_body(const SmsSubmission& submission, SecretText& body) {
    body.clear();
    // Each message byte counts as three, the length of a percent escape such as %26, so a 160-byte
    // text adds 480 to the room asked for.
    body.reserve(256 + submission.username.size() + submission.password.size() +
                 submission.sender.size() + 3 * submission.message.size() +
                 submission.recipients.size());
    body += "allow_concat_text_sms=";
    body += std::to_string(submission.allow_concat_text_sms);
    body += "&concat_text_sms_max_parts=";
    body += std::to_string(submission.concat_text_sms_max_parts);
    body += '&';
    append_submission_fields(submission, body);
    body += "&message=";
    if (!url_encode(submission.message, body, false))
        return false;
    body += "&msisdn=";
    body += submission.recipients;
    return true;
}

int32_t request_send_sms(ConnectionSettings settings, const SmsSubmission& submission,
                         std::string& text) {
    SecretText body;
    if (!build_sms_body(submission, body)) {
        text = kMessageEncodeFailure.message;
        return kMessageEncodeFailure.code;
    }
    return post_for_result_code(std::move(settings), protocol::kDefaultPortMessaging,
                                FormRequest{std::move(body), protocol::kPathSendSms}, text);
}

}  // namespace qlgate

extern "C" SMSAPI_RESULT SMSAPI_CALL smsapi_sendsms(const SMSAPI_NETWORKCONFIGURATION* network,
                                                    const SMSAPI_ACCOUNTINFO* account,
                                                    const SMSAPI_MESSAGEINFO* message,
                                                    SMSAPI_RESPONSE* response) {
    using namespace qlgate;
    return run_export(
        __func__, response, network, account, message, &kRefuseMessageNull,
        [&] { return check_stop_dup_id(message->stop_dup_id); },
        [&](FrameContext& frame) -> SMSAPI_BOOL {
            SmsSubmission submission;
            if (message->scheduled != 0) {
                submission.send_time = format_send_time(message->send_time);
                if (!submission.send_time)
                    return refuse(*response, kRefuseSendTime);
            }
            if (message->msisdn == nullptr)
                return refuse(*response, kRefuseRecipients);

            submission.username = std::move(frame.username);
            submission.password = std::move(frame.password);
            submission.recipients = std::string_view(message->msisdn, std::strlen(message->msisdn));
            submission.message = field_text(message->message);
            submission.allow_concat_text_sms = message->allow_concat_text_sms;
            submission.concat_text_sms_max_parts = message->concat_text_sms_max_parts;
            submission.msg_class = message->msg_class;
            submission.stop_dup_id = message->stop_dup_id;
            submission.sender = field_text(message->sender);

            std::string text;
            int32_t status = request_send_sms(std::move(frame.settings), submission, text);
            return finish_request(*response, status, text);
        });
}
