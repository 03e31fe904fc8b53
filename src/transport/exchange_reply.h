// What one exchange posts and what it reports, and the shared rule that
// turns a failed exchange into a result code and a text.
#ifndef QLGATE32_TRANSPORT_EXCHANGE_REPLY_H
#define QLGATE32_TRANSPORT_EXCHANGE_REPLY_H

#include <cstdint>
#include <string>

#include "common/secret.h"
#include "platform/internet.h"

namespace qlgate {

// What is posted.
struct FormRequest {
    SecretText body;  // holds the account's password
    std::string path;
    net::BodySource* source = nullptr;  // when set, the body is read from it, not from `body`
};

// What the exchange reports; created empty by the caller.
struct ExchangeReply {
    std::string text;
    int32_t http_status = 0;
    int32_t error_code = 0;
};

// Result code and text of a failed exchange.
struct ExchangeFailure {
    int32_t result_code = 0;
    std::string text;
};

// The shared failure rule for an exchange that post_form reported as failed.
ExchangeFailure report_exchange_failure(const ExchangeReply& reply);

}  // namespace qlgate

#endif
