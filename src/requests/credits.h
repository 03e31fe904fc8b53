// The credit balance query.
#ifndef QLGATE32_REQUESTS_CREDITS_H
#define QLGATE32_REQUESTS_CREDITS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/exchange.h"

namespace qlgate {

struct CreditBalance {
    double value = 0;      // 0 until a reply has been read
    bool refused = false;  // a reply without a balance (the status form "code|text", a page)
    std::string reply;     // that reply, for the caller to read
};

// Asks the gateway for the account's balance; returns the result code (200
// when the gateway answered 200).
int32_t query_credits(ConnectionSettings settings, std::string_view username,
                      std::string_view password, CreditBalance& balance);

// The balance as the number at the start of a reply, read the way atof reads
// it but independently of the caller's locale; nothing when the reply does
// not start (after white space and a sign) with a digit.
std::optional<double> parse_balance(const std::string& text);

// "%0.2f" of a balance, with a '.' whatever the caller's locale.
std::string format_balance(double balance);

}  // namespace qlgate

#endif
