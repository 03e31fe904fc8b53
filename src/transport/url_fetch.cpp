// fetch_url and canonicalize_url over the internet layer.
#include "transport/url_fetch.h"

#include <algorithm>
#include <vector>

#include "transport/protocol.h"

namespace qlgate {
namespace {

constexpr const char kSchemeHttp[] = "http://";
constexpr const char kSchemeHttps[] = "https://";
constexpr uint32_t kCanonicalFirstTry = 1000;

std::string fetch_address(const ConnectionSettings& settings, const std::string& path) {
    // Exactly one slash between host and path, however the path starts.
    const std::size_t start = path.find_first_not_of('/');
    std::string url = settings.use_https != 0 ? kSchemeHttps : kSchemeHttp;
    url += settings.server_host;
    url += '/';
    // An empty path, or one of slashes alone, adds nothing, and the URL ends at the slash after
    // the host; "a/b" and "//a/b" give the same address.
    if (start != std::string::npos)
        url.append(path, start, std::string::npos);
    return url;
}

}  // namespace

bool fetch_url(const ConnectionSettings& settings, const FormRequest& request,
               ExchangeReply& reply) {
    return fetch_url(net::default_internet(), settings, request, reply);
}

bool fetch_url(net::Internet& internet, const ConnectionSettings& settings,
               const FormRequest& request, ExchangeReply& reply) {
    const std::string address = fetch_address(settings, request.path);
    char canonical[kFetchUrlBufferSize];
    uint32_t length = sizeof canonical;
    if (!internet.canonicalize_url(address.c_str(), canonical, &length,
                                   net::kCanonicalizeEncodePercent)) {
        reply.error_code = static_cast<int32_t>(internet.last_error());
        return false;
    }

    int32_t status = 0;
    {
        net::ScopedHandle session(
            internet,
            internet.open(protocol::kClientId, net::kOpenTypePreconfig, nullptr, nullptr, 0));
        if (!session)
            return false;
        set_exchange_timeouts(internet, session.get());

        net::ScopedHandle http_request(
            internet,
            internet.open_url(session.get(), canonical, nullptr, 0,
                              net::kFlagReload | net::kFlagNoUi | net::kFlagNoCacheWrite, 0));
        if (http_request) {
            uint32_t code = 0;
            if (internet.query_info(http_request.get(), net::kQueryStatusCodeNumber, &code)) {
                status = static_cast<int32_t>(code);
            }
            if (status == protocol::kStatusOk) {
                read_reply_body(internet, http_request.get(), protocol::kFetchReadSize, reply);
            }
        }
    }  // request, then session

    reply.http_status = status;
    return reply.http_status == protocol::kStatusOk && reply.error_code == 0;
}

bool canonicalize_url(const std::string& url, std::string& canonical) {
    return canonicalize_url(net::default_internet(), url, canonical);
}

bool canonicalize_url(net::Internet& internet, const std::string& url, std::string& canonical) {
    std::vector<char> buffer(kCanonicalFirstTry);
    uint32_t length = kCanonicalFirstTry;
    bool done = internet.canonicalize_url(url.c_str(), buffer.data(), &length,
                                          net::kCanonicalizeEncodePercent);
    if (!done && internet.last_error() == net::kErrorInsufficientBuffer && length > 0) {
        buffer.assign(length, '\0');
        done = internet.canonicalize_url(url.c_str(), buffer.data(), &length,
                                         net::kCanonicalizeEncodePercent);
    }
    if (!done)
        return false;
    // The layer reports the characters written; never trust it past the buffer.
    canonical.assign(buffer.data(), std::min<std::size_t>(length, buffer.size()));
    const std::size_t zero = canonical.find('\0');
    if (zero != std::string::npos)
        canonical.resize(zero);
    return true;
}

}  // namespace qlgate
