// Login session and voucher claim: one form POST each.
#include "unexported/account_requests.h"

#include <utility>

#include "transport/call_progress.h"
#include "transport/protocol.h"
#include "transport/request_step.h"

namespace qlgate {

int32_t request_login_session(ConnectionSettings settings, const std::string& login_username,
                              const std::string& login_password, std::string& reply) {
    // The trace masks the password by the value put into the body.
    CallScope call;
    current_call().login_password = login_password;
    SecretText body = protocol::kClientId;
    body += "&login_username=";
    body += login_username;
    body += "&login_password=";
    body += login_password;
    return post_for_result_code(std::move(settings), protocol::kDefaultPortLoginSession,
                                FormRequest{std::move(body), protocol::kPathLoginSession}, reply);
}

int32_t claim_voucher(ConnectionSettings settings, const std::string& username,
                      const std::string& password, const std::string& voucher_id,
                      std::string& reply) {
    CallScope call;
    current_call().account_password = password;
    SecretText body = account_form(username, password);
    body += "&voucher_id=";
    body += voucher_id;
    return post_for_result_code(std::move(settings), protocol::kDefaultPortCredits,
                                FormRequest{std::move(body), protocol::kPathVoucherClaim}, reply);
}

}  // namespace qlgate
