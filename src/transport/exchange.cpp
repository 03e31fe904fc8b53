// post_form: one synchronous form POST over the internet seam, with proxy
// authentication on 407.
#include "transport/exchange.h"

#include <atomic>
#include <memory>

#include "transport/protocol.h"
#include "transport/trace.h"

namespace qlgate {
namespace {

std::atomic<uint32_t> g_timeout_override_ms{0};

// Answers a 407 with the route's credentials; true when the request is to be
// sent again.
bool answer_proxy_challenge(net::PostExchange& exchange, const ConnectionSettings& settings,
                            const net::Route& route) {
    if (settings.proxy_auth_dialog != 0)
        return exchange.ask_proxy_credentials(settings.window);
    if (route.proxy_username.empty() || route.proxy_password.empty())
        return false;
    return exchange.set_proxy_credentials(route.proxy_username, route.proxy_password);
}

// Whether the request goes through a proxy. Only a proxy's 407 is answered:
// without one the demand comes from the gateway, which never gets the proxy
// credentials, so sending again would only repeat the request.
net::ProxyUse proxy_use(net::Internet& internet, const net::Route& route, const std::string& path) {
    switch (route.via) {
        case net::Via::kNowhere:
        case net::Via::kDirect:
            return net::ProxyUse::kNo;
        case net::Via::kNamedProxy:
            return net::ProxyUse::kYes;
        case net::Via::kSystemSettings:
            break;
    }
    const bool literal_v6 = route.host.find(':') != std::string::npos;
    const std::string url = std::string(route.scheme()) + "://" +
                            (literal_v6 ? "[" + route.host + "]" : route.host) + ":" +
                            std::to_string(route.port) + path;
    return internet.system_proxy_in_effect(url);
}

bool proxy_fields_too_long(const ConnectionSettings& settings) {
    return settings.access_type == net::kOpenTypeProxy &&
           (settings.proxy_host.size() > protocol::kProxyHostMax ||
            settings.proxy_username.size() > protocol::kProxyCredentialMax ||
            settings.proxy_password.size() > protocol::kProxyCredentialMax);
}

net::Via via_of(const ConnectionSettings& settings) {
    switch (settings.access_type) {
        case net::kOpenTypeDirect:
            return net::Via::kDirect;
        case net::kOpenTypePreconfig:
        case net::kOpenTypePreconfigNoAutoproxy:
            return net::Via::kSystemSettings;
        case net::kOpenTypeProxy:
            if (proxy_fields_too_long(settings))
                return net::Via::kNowhere;
            // The proxy serves http only; an https request goes direct, so no
            // platform tunnels it or sends it through in clear.
            if (settings.use_https != 0)
                return net::Via::kDirect;
            // A proxy session without a proxy has nowhere to send the request.
            return settings.proxy_host.empty() ? net::Via::kNowhere : net::Via::kNamedProxy;
        default:
            return net::Via::kNowhere;
    }
}

}  // namespace

uint32_t exchange_timeout_ms() {
    uint32_t override_ms = g_timeout_override_ms.load(std::memory_order_relaxed);
    return override_ms != 0 ? override_ms : protocol::kSessionTimeoutMs;
}

void set_exchange_timeout_ms(uint32_t milliseconds) {
    g_timeout_override_ms.store(milliseconds, std::memory_order_relaxed);
}

net::Route decide_route(const ConnectionSettings& settings) {
    net::Route route;
    route.via = via_of(settings);
    route.https = settings.use_https != 0;
    route.host = settings.server_host;
    route.port = route.https ? protocol::kHttpsPort : static_cast<uint16_t>(settings.server_port);
    if (route.via == net::Via::kNamedProxy) {
        route.proxy_host = settings.proxy_host;
        route.proxy_port = settings.proxy_port;
    }
    // Proxy credentials go to a proxy only, in answer to its 407; the
    // gateway host itself is never offered them.
    if (route.via == net::Via::kNamedProxy || route.via == net::Via::kSystemSettings) {
        route.proxy_username = settings.proxy_username;
        route.proxy_password = settings.proxy_password;
    }
    return route;
}

bool post_form(const ConnectionSettings& settings, const FormRequest& request,
               ExchangeReply& reply) {
    return post_form(net::default_internet(), settings, request, reply);
}

bool post_form(net::Internet& internet, const ConnectionSettings& settings,
               const FormRequest& request, ExchangeReply& reply) {
    reply.error_code = protocol::kErrorNoExchange;
    net::PostTarget target;
    target.route = decide_route(settings);
    trace::ExchangeTrace trace(target.route, request, reply);
    if (target.route.via == net::Via::kNowhere) {
        if (proxy_fields_too_long(settings))
            // The platform's code for a setting longer than it takes.
            reply.error_code = static_cast<int32_t>(net::kErrorInsufficientBuffer);
        return false;
    }
    target.path = request.path;
    target.agent = protocol::kClientId;
    target.headers = protocol::kFormContentTypeHeader;
    net::TextBody body(request.body);
    target.body = request.source != nullptr ? request.source : &body;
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
            if (attempts == 0 &&
                proxy_use(internet, target.route, target.path) == net::ProxyUse::kNo)
                break;
            if (++attempts > protocol::kMaxProxyAuthAttempts)
                break;
            if (!answer_proxy_challenge(*exchange, settings, target.route))
                break;
        }
    }  // whatever the exchange held of the platform is released here

    reply.http_status = status;
    return reply.http_status == protocol::kStatusOk && reply.error_code == 0;
}

}  // namespace qlgate
