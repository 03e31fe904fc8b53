// fetch_url and canonicalize_url over the URL fetch's seam.
#include "unexported/url_fetch.h"

#include <utility>

#include "platform/internet.h"
#include "transport/protocol.h"

namespace qlgate {
namespace {

constexpr std::size_t kCanonicalFirstTry = 1000;

std::string fetch_address(const ConnectionSettings& settings, const std::string& path) {
    // Exactly one slash between host and path, however the path starts.
    const std::size_t start = path.find_first_not_of('/');
    std::string url = settings.use_https != 0 ? net::kFetchSchemeHttps : net::kFetchSchemeHttp;
    url += settings.server_host;
    url += '/';
    if (start != std::string::npos)
        url.append(path, start, std::string::npos);
    return url;
}

}  // namespace

bool fetch_url(const ConnectionSettings& settings, const FormRequest& request,
               ExchangeReply& reply) {
    return fetch_url(net::default_url_fetch(), settings, request, reply);
}

bool fetch_url(net::UrlFetch& backend, const ConnectionSettings& settings,
               const FormRequest& request, ExchangeReply& reply) {
    std::string canonical;
    std::size_t needed = 0;
    const uint32_t error = backend.canonicalize_url(fetch_address(settings, request.path),
                                                    kFetchUrlBufferSize, canonical, needed);
    if (error != 0) {
        reply.error_code = static_cast<int32_t>(error);
        return false;
    }
    net::FetchResult fetched = backend.fetch(canonical, protocol::kClientId, exchange_timeout_ms());
    if (fetched.status == protocol::kStatusOk) {
        if (fetched.read_error != 0)
            reply.error_code = static_cast<int32_t>(fetched.read_error);
        else
            reply.text = std::move(fetched.body);
    }
    reply.http_status = fetched.status;
    return reply.http_status == protocol::kStatusOk && reply.error_code == 0;
}

bool canonicalize_url(const std::string& url, std::string& canonical) {
    return canonicalize_url(net::default_url_fetch(), url, canonical);
}

bool canonicalize_url(net::UrlFetch& backend, const std::string& url, std::string& canonical) {
    std::string result;
    std::size_t needed = 0;
    uint32_t error = backend.canonicalize_url(url, kCanonicalFirstTry, result, needed);
    if (error == net::kErrorInsufficientBuffer && needed > 0)
        error = backend.canonicalize_url(url, needed, result, needed);
    if (error != 0)
        return false;
    canonical = std::move(result);
    return true;
}

}  // namespace qlgate
