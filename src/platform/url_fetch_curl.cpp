// The URL fetch over libcurl: one GET under the system's proxy settings, on
// a handle of its own.
#include "platform/internet.h"
#include "platform/transfer_curl.h"

namespace qlgate::net {
namespace {

constexpr long kStatusOk = 200;

}  // namespace

FetchResult PlatformInternet::fetch(const std::string& url, const std::string& agent,
                                    uint32_t timeout_ms) {
    FetchResult fetched;
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
        return fetched;
    TransferRequest request;
    request.url = url;
    request.route.https = url.compare(0, 8, "https://") == 0;
    request.route.via = Via::kSystemSettings;
    request.agent = agent;
    request.timeout_ms = timeout_ms;
    Response response;
    if (perform_once(request, response) != 0)
        return fetched;
    fetched.status = static_cast<int32_t>(response.status);
    if (fetched.status == kStatusOk)
        fetched.read_error = take_body(response, fetched.body);
    return fetched;
}

}  // namespace qlgate::net
