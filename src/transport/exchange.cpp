// post_form: one synchronous form POST over the internet layer, with proxy
// authentication on 407, and the failure rule shared by the requests.
#include "transport/exchange.h"

#include <atomic>
#include <cstdio>

#include "internal/trace.h"
#include "transport/protocol.h"

namespace qlgate {
namespace {

constexpr const char kFailureTextCode[] = "(%d): Please ensure you are connected to the Internet.";
constexpr const char kFailureTextCodeStatus[] =
    "(%d:%d): Please ensure you are connected to the Internet.";

std::atomic<uint32_t> g_timeout_override_ms{0};

bool set_text_option(net::Internet& internet, net::Handle handle, uint32_t option,
                     std::string_view text) {
    return internet.set_option(handle, option, text.data(), static_cast<uint32_t>(text.size()));
}

// Answers a 407; true when the request is to be sent again.
bool answer_proxy_challenge(net::Internet& internet, const ConnectionSettings& settings,
                            net::Handle request) {
    if (settings.proxy_auth_dialog != 0) {
        return internet.error_dialog(settings.window, request, net::kErrorIncorrectPassword,
                                     net::kDialogFlags, nullptr) == net::kErrorForceRetry;
    }
    if (settings.proxy_username.empty())
        return false;
    if (!set_text_option(internet, request, net::kOptionProxyUsername, settings.proxy_username)) {
        return false;
    }
    if (settings.proxy_password.empty())
        return false;
    return set_text_option(internet, request, net::kOptionProxyPassword, settings.proxy_password);
}

// Whether the request goes through a proxy. Only a proxy's 407 is answered:
// without one the demand comes from the gateway, which never gets the proxy
// credentials, so sending again would only repeat the request.
// `access_type` is the session's, after an https request left a named proxy.
net::ProxyUse proxy_use(net::Internet& internet, net::Handle session,
                        const ConnectionSettings& settings, int32_t access_type,
                        bool have_proxy_list, uint16_t port, const std::string& path) {
    if (access_type == net::kOpenTypeDirect)
        return net::ProxyUse::kNo;
    if (access_type == net::kOpenTypeProxy)
        return have_proxy_list ? net::ProxyUse::kYes : net::ProxyUse::kNo;
    const bool literal_v6 = settings.server_host.find(':') != std::string::npos;
    const std::string url = std::string(settings.use_https != 0 ? "https://" : "http://") +
                            (literal_v6 ? "[" + settings.server_host + "]" : settings.server_host) +
                            ":" + std::to_string(port) + path;
    return internet.proxy_in_effect(session, url.c_str());
}

}  // namespace

uint32_t exchange_timeout_ms() {
    uint32_t override_ms = g_timeout_override_ms.load(std::memory_order_relaxed);
    return override_ms != 0 ? override_ms : protocol::kSessionTimeoutMs;
}

void testing::set_exchange_timeout_ms(uint32_t milliseconds) {
    g_timeout_override_ms.store(milliseconds, std::memory_order_relaxed);
}

void read_reply_body(net::Internet& internet, net::Handle request, uint32_t chunk_size,
                     ExchangeReply& reply) {
    // One copy of the body: it goes straight into the reply. Running out of
    // memory is a failed read like any other, so the caller still learns
    // that the gateway answered.
    const uint32_t error = internet.read_body(request, chunk_size, reply.text);
    if (error != 0) {
        std::string().swap(reply.text);
        reply.error_code = static_cast<int32_t>(error);
    }
}

void set_exchange_timeouts(net::Internet& internet, net::Handle handle) {
    uint32_t milliseconds = exchange_timeout_ms();
    internet.set_option(handle, net::kOptionReceiveTimeout, &milliseconds, sizeof milliseconds);
    internet.set_option(handle, net::kOptionSendTimeout, &milliseconds, sizeof milliseconds);
}

bool post_form(const ConnectionSettings& settings, const FormRequest& request,
               ExchangeReply& reply) {
    return post_form(net::default_internet(), settings, request, reply);
}

bool post_form(net::Internet& internet, const ConnectionSettings& settings,
               const FormRequest& request, ExchangeReply& reply) {
    trace::ExchangeTrace trace(settings, request, reply);
    reply.error_code = protocol::kErrorNoExchange;
    // Replies hold message texts, numbers and balances: never from a cache,
    // never into the platform's disk cache.
    uint32_t flags = net::kFlagReload | net::kFlagNoUi | net::kFlagNoCacheWrite;
    if (settings.keep_connection != 0)
        flags |= net::kFlagKeepConnection;

    uint16_t port = static_cast<uint16_t>(settings.server_port);
    if (settings.use_https != 0) {
        port = protocol::kHttpsPort;
        flags |= net::kFlagSecure;
    }

    int32_t access_type = settings.access_type;
    std::string proxy_list;
    bool have_proxy_list = false;
    if (settings.access_type == net::kOpenTypeProxy) {
        if (settings.proxy_host.size() > protocol::kProxyHostMax ||
            settings.proxy_username.size() > protocol::kProxyCredentialMax ||
            settings.proxy_password.size() > protocol::kProxyCredentialMax) {
            reply.error_code = protocol::kErrorProxyTooLong;
            return false;
        }
        if (settings.use_https != 0) {
            // The list names a proxy for http only; an https request goes
            // direct, so no platform tunnels it or sends it through in clear.
            access_type = net::kOpenTypeDirect;
        } else if (!settings.proxy_host.empty()) {
            char list[protocol::kProxyListMax + 1];
            int length = std::snprintf(list, sizeof list, protocol::kProxyListFormat,
                                       settings.proxy_host.c_str(), settings.proxy_port);
            // Only a port far outside the TCP range can make the list too long.
            if (length < 0 || static_cast<std::size_t>(length) > protocol::kProxyListMax) {
                reply.error_code = protocol::kErrorProxyTooLong;
                return false;
            }
            proxy_list = list;
            have_proxy_list = true;
        }
    }

    int32_t status = 0;
    {
        net::ScopedHandle session(
            internet, internet.open(protocol::kClientId, access_type,
                                    have_proxy_list ? proxy_list.c_str() : nullptr, "", 0));
        if (!session)
            return false;
        set_exchange_timeouts(internet, session.get());

        // Proxy credentials go to the proxy only, in answer to its 407; the
        // gateway host itself is never offered them.
        net::ScopedHandle connection(
            internet, internet.connect(session.get(), settings.server_host.c_str(), port, nullptr,
                                       nullptr, net::kServiceHttp, 0, 0));
        if (!connection)
            return false;
        set_exchange_timeouts(internet, connection.get());

        net::ScopedHandle http_request(
            internet,
            internet.open_request(connection.get(), protocol::kVerbPost, request.path.c_str(),
                                  protocol::kHttpVersion, nullptr, nullptr, flags, 0));
        if (!http_request)
            return false;
        set_exchange_timeouts(internet, http_request.get());

        int attempts = 0;
        for (;;) {
            trace.sending();
            if (!internet.send_request(http_request.get(), protocol::kFormContentTypeHeader,
                                       protocol::kFormContentTypeHeaderLength, request.body.data(),
                                       static_cast<uint32_t>(request.body.size()))) {
                reply.error_code = static_cast<int32_t>(internet.last_error());
                break;
            }
            uint32_t code = 0;
            if (!internet.query_info(http_request.get(), net::kQueryStatusCodeNumber, &code)) {
                break;
            }
            status = static_cast<int32_t>(code);
            if (status == protocol::kStatusOk) {
                reply.error_code = 0;
                read_reply_body(internet, http_request.get(), protocol::kPostReadSize, reply);
                break;
            }
            if (status != protocol::kStatusProxyAuthRequired)
                break;
            if (attempts == 0 &&
                proxy_use(internet, session.get(), settings, access_type, have_proxy_list, port,
                          request.path) == net::ProxyUse::kNo) {
                break;
            }
            if (++attempts > protocol::kMaxProxyAuthAttempts)
                break;
            if (!answer_proxy_challenge(internet, settings, http_request.get()))
                break;
        }
    }  // request, connection and session close here, in that order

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
