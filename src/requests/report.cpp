// smsapi_getreport and the delivery report query.
#include "requests/report.h"

#include <optional>
#include <utility>

#include "requests/frame.h"
#include "transport/protocol.h"
#include "transport/request_step.h"

namespace qlgate {

int32_t request_delivery_report(ConnectionSettings settings, std::string_view username,
                                std::string_view password, int32_t batch_id, std::string& text) {
    SecretText body = account_form(username, password);
    body += "&batch_id=";
    body += std::to_string(batch_id);
    return post_for_result_code(std::move(settings), protocol::kDefaultPortMessaging,
                                FormRequest{std::move(body), protocol::kPathReport}, text);
}

}  // namespace qlgate

extern "C" SMSAPI_RESULT SMSAPI_CALL smsapi_getreport(const SMSAPI_NETWORKCONFIGURATION* network,
                                                      const SMSAPI_ACCOUNTINFO* account,
                                                      int32_t batch_id, SMSAPI_RESPONSE* response) {
    using namespace qlgate;
    return run_export(__func__, response, network, account, nullptr, nullptr, no_check,
                      [&](FrameContext& frame) -> SMSAPI_BOOL {
                          // No submission has the number 0: nothing to ask, and nothing written.
                          if (batch_id == 0)
                              return 0;
                          std::string text;
                          int32_t status =
                              request_delivery_report(std::move(frame.settings), frame.username,
                                                      frame.password, batch_id, text);
                          return finish_request(*response, status, text);
                      });
}
