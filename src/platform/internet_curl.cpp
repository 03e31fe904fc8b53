// The internet seam over libcurl: a POST on a handle of the process's
// connection pool (its transfer in transfer_curl.cpp), and the platform's
// answers about proxies and the connected state.
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/connected_state.h"
#include "platform/connection_pool_curl.h"
#include "platform/internet.h"
#include "platform/transfer_curl.h"
#include "platform/trust_store_curl.h"
#include "platform/wiping_memory_curl.h"

namespace qlgate::net {
namespace {

// A host name as the platform takes it: a name or an address, never a URL.
bool valid_host(const std::string& host) {
    if (host.empty())
        return false;
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7f || std::strchr("/?#@\\", c) != nullptr)
            return false;
    }
    return true;
}

std::string url_host(const std::string& host) {
    if (host.find(':') != std::string::npos && host.front() != '[')
        return "[" + host + "]";
    return host;
}

void append_variable(std::string& text, const char* name) {
    const char* value = std::getenv(name);
    text += name;
    text += '=';
    if (value != nullptr)
        text += value;
    text += '\n';
}

// The proxy a transfer goes through, as far as its connection is concerned:
// none, the named one, or whatever the proxy variables that libcurl reads
// for the scheme say.
std::string proxy_of(const TransferRequest& request) {
    switch (request.route.via) {
        case Via::kNowhere:
        case Via::kDirect:
            return {};
        case Via::kNamedProxy:
            return request.route.proxy_url();
        case Via::kSystemSettings:
            break;
    }
    const bool https = request.route.https;
    std::string variables = "environment\n";
    for (const char* name : {https ? "https_proxy" : "http_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        if (name[0] == 'H' && !https)
            continue;  // HTTPS_PROXY serves https only
        append_variable(variables, name);
    }
    return variables;
}

ConnectionRoute route_of(const TransferRequest& request) {
    ConnectionRoute route;
    route.scheme = request.route.scheme();
    route.host = request.route.host;
    route.port = request.route.port;
    route.proxy = proxy_of(request);
    route.proxy_username = request.route.proxy_username;
    route.proxy_password = request.route.proxy_password;
    // Certificates are always checked, as perform() sets it.
    route.verify_peer = true;
    route.verify_host = 2;
    if (request.trust)
        route.trust = request.trust->identity();
    return route;
}

// A POST runs on a handle of the process's pool, which keeps its connection
// (and TLS session) for the next call on the same route. A POST without a
// body (no request sends one) gets a handle of its own.
class CurlPost final : public PostExchange {
  public:
    CurlPost(TransferRequest request, bool valid_host)
        : request_(std::move(request)), valid_host_(valid_host) {}

    SendResult send() override {
        SendResult result;
        // A host that is no host name fails as one that does not resolve.
        result.error = valid_host_ ? perform_on_route() : kErrorInternetNameNotResolved;
        if (result.error != 0)
            return result;
        result.sent = true;
        result.has_status = true;
        result.status = static_cast<int32_t>(response_.status);
        return result;
    }

    bool set_proxy_credentials(std::string_view username, std::string_view password) override {
        request_.route.proxy_username = username;
        request_.route.proxy_password = password;
        return true;
    }

    bool ask_proxy_credentials(Window /*owner*/) override {
        return false;  // no interactive dialog on this platform
    }

    uint32_t read_body(std::string& text) override { return take_body(response_, text); }

  private:
    uint32_t perform_on_route() {
        if (request_.body == nullptr || request_.body->size() == 0)
            return perform_once(request_, response_);
        response_ = Response{};
        curl_memory::start_transfer();
        // Each send takes a handle of its route: after a 407 that is the
        // one just given back, unless the credentials now offered make
        // another route.
        lease_ = ConnectionPool::Lease();
        if (request_.route.https)
            request_.trust = TrustAnchors::current();
        lease_ = ConnectionPool::process().take(route_of(request_));
        if (lease_.easy() == nullptr)
            return no_handle();
        bool whole = false;
        const uint32_t error = perform(request_, lease_.easy(), response_, whole);
        lease_.complete(error == 0 && whole);
        return error;
    }

    TransferRequest request_;
    bool valid_host_;
    Response response_;
    ConnectionPool::Lease lease_;
};

}  // namespace

// libcurl's memory goes through wiping callbacks: its copies of the body and
// of the proxy credentials are wiped before they are freed. The set-up runs
// once, before the first backend is used.
PlatformInternet::PlatformInternet() {
    curl_memory::install();
}

std::unique_ptr<PostExchange> PlatformInternet::open_post(const PostTarget& target) {
    const Route& route = target.route;
    if (route.via == Via::kNowhere || route.host.empty())
        return nullptr;  // nothing to connect to
    TransferRequest request;
    request.route = route;
    // The route's credentials go out only once the exchange offers them, in
    // answer to a 407 (set_proxy_credentials).
    request.route.proxy_username.clear();
    request.route.proxy_password.clear();
    request.url = std::string(route.scheme()) + "://" + url_host(route.host);
    if (route.port != 0)
        request.url += ":" + std::to_string(route.port);
    if (target.path.empty() || target.path.front() != '/')
        request.url += "/";
    request.url += target.path;
    request.agent = target.agent;
    request.headers = target.headers;
    request.post = true;
    request.body = target.body;
    request.timeout_ms = target.timeout_ms;
    return std::make_unique<CurlPost>(std::move(request), valid_host(route.host));
}

namespace {

// libcurl's own choice for the system settings: the first proxy variable it
// reads that is set (http_proxy in lower case only, then <scheme>_proxy,
// ALL_PROXY); null when none is. Whether no_proxy exempts a host is
// libcurl's judgement alone, so a no_proxy list makes the answer "maybe".
const char* proxy_variable(const std::string& url) {
    const bool https = url.compare(0, 8, "https://") == 0;
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        const char* value = *name != '\0' ? std::getenv(name) : nullptr;
        if (value != nullptr && *value != '\0')
            return value;
    }
    return nullptr;
}

ProxyUse proxy_use(const char* variable) {
    if (variable == nullptr)
        return ProxyUse::kNo;
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("no_proxy") || set("NO_PROXY") ? ProxyUse::kMaybe : ProxyUse::kYes;
}

}  // namespace

ProxyUse PlatformInternet::system_proxy_in_effect(const std::string& url) {
    return proxy_use(proxy_variable(url));
}

SystemProxy system_proxy_for(const std::string& url) {
    SystemProxy proxy;
    const char* variable = proxy_variable(url);
    proxy.use = proxy_use(variable);
    if (variable != nullptr)
        proxy.name = shown_proxy(variable);
    return proxy;
}

bool PlatformInternet::online() {
    return platform::connected_state();
}

Internet& default_internet() {
    static PlatformInternet internet;
    return internet;
}

}  // namespace qlgate::net
