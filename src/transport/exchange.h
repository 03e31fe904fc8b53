// The single form POST exchange with the gateway: the route it takes and the
// POST itself.
#ifndef QLGATE32_TRANSPORT_EXCHANGE_H
#define QLGATE32_TRANSPORT_EXCHANGE_H

#include <cstdint>
#include <string>

#include "common/secret.h"
#include "platform/internet.h"
#include "transport/exchange_reply.h"

namespace qlgate {

// Network settings of one exchange; the exchange only reads it.
struct ConnectionSettings {
    int32_t access_type = 0;  // 0 system settings, 1 direct, 3 named proxy
    std::string proxy_host;
    std::string proxy_username;
    SecretText proxy_password;
    int32_t proxy_port = 0;
    int32_t use_https = 0;  // nonzero: HTTPS on port 443
    std::string server_host;
    int32_t server_port = -1;       // -1: the request's default port
    int32_t proxy_auth_dialog = 0;  // nonzero: answer 407 through the dialog
    net::Window window = nullptr;   // owner of that dialog
    int32_t keep_connection = 0;    // nonzero: ask for a persistent connection
};

// The way of an exchange with these settings: the scheme, the gateway's host
// and port, and the proxy, if any, with the credentials for its 407. A named
// proxy serves http only, so https goes direct on 443. kNowhere when the
// settings name no way there (an access type of no meaning, a named proxy
// without a host, proxy fields over their limits).
net::Route decide_route(const ConnectionSettings& settings);

// One POST of request.body to request.path on settings.server_host. True
// exactly when the status was 200 and the whole body is in reply.text.
bool post_form(const ConnectionSettings& settings, const FormRequest& request,
               ExchangeReply& reply);
// The same over a given internet layer (tests pass a scripted one).
bool post_form(net::Internet& internet, const ConnectionSettings& settings,
               const FormRequest& request, ExchangeReply& reply);

// The time-out of every exchange, for sending and for each wait for data:
// 240000 ms unless set_exchange_timeout_ms chose another.
uint32_t exchange_timeout_ms();

// Sets the time-out of every exchange in the process from now on (0: back to
// the default). For the tools and the tests; the exports never call it.
void set_exchange_timeout_ms(uint32_t milliseconds);

}  // namespace qlgate

#endif
