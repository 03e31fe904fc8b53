// Login session and voucher claim: one form POST each.
#include "account_requests.h"

#include <utility>

#include "protocol.h"
#include "request_step.h"

namespace qlgate {
namespace {

int32_t run_request(ConnectionSettings& settings, int32_t default_port, const char* path,
                    std::string body, std::string& reply_text) {
    RequestOutcome outcome =
        run_request_step(std::move(settings), default_port, path, std::move(body));
    reply_text = std::move(outcome.text);
    return outcome.status;
}

}  // namespace

int32_t request_login_session(ConnectionSettings settings, const std::string& login_username,
                              const std::string& login_password, std::string& reply) {
    std::string body = protocol::kClientId;
    body += "&login_username=";
    body += login_username;
    body += "&login_password=";
    body += login_password;
    return run_request(settings, protocol::kDefaultPortLoginSession, protocol::kPathLoginSession,
                       std::move(body), reply);
}

int32_t claim_voucher(ConnectionSettings settings, const std::string& username,
                      const std::string& password, const std::string& voucher_id,
                      std::string& reply) {
    std::string body = "username=";
    body += username;
    body += "&password=";
    body += password;
    body += "&voucher_id=";
    body += voucher_id;
    return run_request(settings, protocol::kDefaultPortCredits, protocol::kPathVoucherClaim,
                       std::move(body), reply);
}

}  // namespace qlgate
