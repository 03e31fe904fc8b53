// post_form: one synchronous form POST over the internet seam, with proxy
// authentication on 407, and the failure rule shared by the requests.
#include "transport/exchange.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "internal/trace.h"
#include "transport/protocol.h"

namespace qlgate {
namespace {

constexpr const char kFailureTextCode[] = "(%d): Please ensure you are connected to the Internet.";
constexpr const char kFailureTextCodeStatus[] =
    "(%d:%d): Please ensure you are connected to the Internet.";

std::atomic<uint32_t> g_timeout_override_ms{0};

// Answers a 407; true when the request is to be sent again.
bool answer_proxy_challenge(net::PostExchange& exchange, const ConnectionSettings& settings) {
    if (settings.proxy_auth_dialog != 0)
        return exchange.ask_proxy_credentials(settings.window);
    if (settings.proxy_username.empty() || settings.proxy_password.empty())
        return false;
    return exchange.set_proxy_credentials(settings.proxy_username, settings.proxy_password);
}

// Whether the request goes through a proxy. Only a proxy's 407 is answered:
// without one the demand comes from the gateway, which never gets the proxy
// credentials, so sending again would only repeat the request.
net::ProxyUse proxy_use(net::Internet& internet, const net::PostTarget& target) {
    switch (target.route) {
        case net::Route::kDirect:
            return net::ProxyUse::kNo;
        case net::Route::kNamedProxy:
            return target.proxy.empty() ? net::ProxyUse::kNo : net::ProxyUse::kYes;
        case net::Route::kSystemSettings:
            break;
    }
    const bool literal_v6 = target.host.find(':') != std::string::npos;
    const std::string url = std::string(target.https ? "https://" : "http://") +
                            (literal_v6 ? "[" + target.host + "]" : target.host) + ":" +
                            std::to_string(target.port) + target.path;
    return internet.system_proxy_in_effect(url);
}

// The route of the settings' access type; false for a value that names none.
// Fills reply.error_code when the proxy fields are over their limits.
bool choose_route(const ConnectionSettings& settings, net::PostTarget& target,
                  ExchangeReply& reply) {
    switch (settings.access_type) {
        case net::kOpenTypeDirect:
            target.route = net::Route::kDirect;
            return true;
        case net::kOpenTypePreconfig:
        case net::kOpenTypePreconfigNoAutoproxy:
            target.route = net::Route::kSystemSettings;
            return true;
        case net::kOpenTypeProxy:
            break;
        default:
            return false;
    }
    if (settings.proxy_host.size() > protocol::kProxyHostMax ||
        settings.proxy_username.size() > protocol::kProxyCredentialMax ||
        settings.proxy_password.size() > protocol::kProxyCredentialMax) {
        reply.error_code = protocol::kErrorProxyTooLong;
        return false;
    }
    if (target.https) {
        // The proxy serves http only; an https request goes direct, so no
        // platform tunnels it or sends it through in clear.
        target.route = net::Route::kDirect;
        return true;
    }
    target.route = net::Route::kNamedProxy;
    if (!settings.proxy_host.empty()) {
        target.proxy = "http://" + settings.proxy_host + ":" + std::to_string(settings.proxy_port);
    }
    return true;
}

}  // namespace

uint32_t exchange_timeout_ms() {
    uint32_t override_ms = g_timeout_override_ms.load(std::memory_order_relaxed);
    return override_ms != 0 ? override_ms : protocol::kSessionTimeoutMs;
}

void set_exchange_timeout_ms(uint32_t milliseconds) {
    g_timeout_override_ms.store(milliseconds, std::memory_order_relaxed);
}

bool post_form(const ConnectionSettings& settings, const FormRequest& request,
               ExchangeReply& reply) {
    return post_form(net::default_internet(), settings, request, reply);
}

bool post_form(net::Internet& internet, const ConnectionSettings& settings,
               const FormRequest& request, ExchangeReply& reply) {
    trace::ExchangeTrace trace(settings, request, reply);
    reply.error_code = protocol::kErrorNoExchange;
    net::PostTarget target;
    target.https = settings.use_https != 0;
    target.port = target.https ? protocol::kHttpsPort : static_cast<uint16_t>(settings.server_port);
    if (!choose_route(settings, target, reply))
        return false;
    // Proxy credentials go to the proxy only, in answer to its 407; the
    // gateway host itself is never offered them.
    target.host = settings.server_host;
    target.path = request.path;
    target.agent = protocol::kClientId;
    target.headers = protocol::kFormContentTypeHeader;
    net::TextBody body(request.body);
    target.body = &body;
    target.keep_connection = settings.keep_connection != 0;
    target.timeout_ms = exchange_timeout_ms();

    int32_t status = 0;
    {
        std::unique_ptr<net::PostExchange> exchange = internet.open_post(target);
        if (!exchange)
            return false;
        int attempts = 0;
        for (;;) {
            trace.sending();
            const net::SendResult sent = exchange->send();
            if (!sent.sent) {
                reply.error_code = static_cast<int32_t>(sent.error);
                break;
            }
            if (!sent.has_status)
                break;
            status = sent.status;
            if (status == protocol::kStatusOk) {
                reply.error_code = 0;
                // One copy of the body: it goes straight into the reply.
                // Running out of memory is a failed read like any other, so
                // the caller still learns that the gateway answered.
                const uint32_t error = exchange->read_body(reply.text);
                if (error != 0) {
                    std::string().swap(reply.text);
                    reply.error_code = static_cast<int32_t>(error);
                }
                break;
            }
            if (status != protocol::kStatusProxyAuthRequired)
                break;
            if (attempts == 0 && proxy_use(internet, target) == net::ProxyUse::kNo)
                break;
            if (++attempts > protocol::kMaxProxyAuthAttempts)
                break;
            if (!answer_proxy_challenge(*exchange, settings))
                break;
        }
    }  // whatever the exchange held of the platform is released here

    reply.http_status = status;
    return reply.http_status == protocol::kStatusOk && reply.error_code == 0;
}

ExchangeFailure report_exchange_failure(const ExchangeReply& reply) {
    char text[128];
    ExchangeFailure failure;
    if (reply.http_status == 0 && reply.error_code != protocol::kStatusOk) {
        std::snprintf(text, sizeof text, kFailureTextCode, reply.error_code);
        failure.result_code = reply.error_code;
    } else {
        std::snprintf(text, sizeof text, kFailureTextCodeStatus, reply.error_code,
                      reply.http_status);
        // A failed exchange never reports 200: a failed read gives its error code.
        failure.result_code =
            reply.http_status == protocol::kStatusOk ? reply.error_code : reply.http_status;
    }
    failure.text = text;
    return failure;
}

}  // namespace qlgate
