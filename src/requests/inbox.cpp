// smsapi_getinbox and the inbox retrieval.
#include "requests/inbox.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "requests/frame.h"
#include "transport/protocol.h"
#include "transport/request_step.h"

namespace qlgate {

int32_t request_inbox(ConnectionSettings settings, std::string_view username,
                      std::string_view password, int32_t last_retrieved_id, std::string& text) {
    SecretText body = account_form(username, password);
    body += "&last_retrieved_id=";
    body += std::to_string(last_retrieved_id);
    return post_for_result_code(std::move(settings), protocol::kDefaultPortMessaging,
                                FormRequest{std::move(body), protocol::kPathInbox}, text);
}

SMSAPI_BOOL finish_inbox_request(SMSAPI_RESPONSE& response, int32_t status,
                                 const std::string& text) {
    if (static_cast<uint32_t>(status) == net::kErrorOutOfMemory)
        return report_out_of_memory(response);
    const int32_t have = response.buffer_size;
    response.result_code = status;
    if (deliver_response_text(response, text)) {
        // It fitted, so its size is within the caller's int32_t buffer_size.
        response.buffer_size = static_cast<int32_t>(text.size() + 1);
    } else {
        // deliver_response_text has set -11 and the size needed.
        char note[96];
        std::snprintf(note, sizeof note, kInboxBufferTooSmallFormat, have, response.buffer_size);
        SMSAPI_RESPONSE within_callers_size = response;
        within_callers_size.buffer_size = have;
        write_shortened(within_callers_size, note);
    }
    return status == protocol::kStatusOk ? 1 : 0;
}

}  // namespace qlgate

extern "C" SMSAPI_RESULT SMSAPI_CALL smsapi_getinbox(const SMSAPI_NETWORKCONFIGURATION* network,
                                                     const SMSAPI_ACCOUNTINFO* account,
                                                     int32_t last_retrieved_id,
                                                     SMSAPI_RESPONSE* response) {
    using namespace qlgate;
    return run_export(__func__, response, network, account, nullptr, nullptr, no_check,
                      [&](FrameContext& frame) -> SMSAPI_BOOL {
                          std::string text;
                          int32_t status = request_inbox(std::move(frame.settings), frame.username,
                                                         frame.password, last_retrieved_id, text);
                          return finish_inbox_request(*response, status, text);
                      });
}
