// The account's own requests: a login session and a voucher claim.
#ifndef QLGATE32_INTERNAL_ACCOUNT_REQUESTS_H
#define QLGATE32_INTERNAL_ACCOUNT_REQUESTS_H

#include <cstdint>
#include <string>

#include "transport/exchange.h"

namespace qlgate {

// Both send their values as given (no encoding) to settings.server_host and
// return 200 with the gateway's reply in `reply`, or the failure's result
// code with its text.
int32_t request_login_session(ConnectionSettings settings, const std::string& login_username,
                              const std::string& login_password, std::string& reply);

int32_t claim_voucher(ConnectionSettings settings, const std::string& username,
                      const std::string& password, const std::string& voucher_id,
                      std::string& reply);

}  // namespace qlgate

#endif
