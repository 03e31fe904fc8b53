// A GET of one gateway path by URL, under the system's internet settings.
#ifndef QLGATE32_TRANSPORT_URL_FETCH_H
#define QLGATE32_TRANSPORT_URL_FETCH_H

#include <string>

#include "platform/url_fetch.h"
#include "transport/exchange.h"

namespace qlgate {

// Room for the canonical URL of a fetch, terminating zero included.
constexpr std::size_t kFetchUrlBufferSize = 1024;

// Fetches http(s)://server_host/path by GET. Only server_host, use_https and
// request.path are used: no body, no proxy fields, the scheme's own port.
// True exactly when the status was 200 and the whole body is in reply.text.
bool fetch_url(const ConnectionSettings& settings, const FormRequest& request,
               ExchangeReply& reply);
bool fetch_url(net::UrlFetch& backend, const ConnectionSettings& settings,
               const FormRequest& request, ExchangeReply& reply);

// The canonical form of a URL (unsafe bytes and '%' percent-encoded). False,
// output unchanged, when the URL cannot be canonicalised.
bool canonicalize_url(const std::string& url, std::string& canonical);
bool canonicalize_url(net::UrlFetch& backend, const std::string& url, std::string& canonical);

}  // namespace qlgate

#endif
