// The URL fetch over libcurl: one GET under the system's proxy settings, on
// a handle of its own, and libcurl's judgement of the URL it takes.
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/http_status.h"
#include "platform/internet.h"
#include "platform/transfer_curl.h"
#include "platform/url_fetch.h"
#include "platform/wiping_memory_curl.h"

namespace qlgate::net {
namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// The fetch's memory goes through the same wiping callbacks as a POST's.
PlatformUrlFetch::PlatformUrlFetch() {
    curl_memory::install();
}

uint32_t PlatformUrlFetch::canonicalize_url(const std::string& text, std::size_t room,
                                            std::string& canonical, std::size_t& needed) {
    // Bytes that cannot stand in a URL, '%' among them, are percent-encoded
    // after the authority. The host is left for libcurl to judge.
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        return kErrorInternetInvalidUrl;
    std::size_t rest = text.find_first_of("/?#", scheme_end + 3);
    if (rest == std::string::npos)
        rest = text.size();
    std::string encoded = text.substr(0, rest);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = rest; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}%", c) != nullptr) {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0f];
        } else {
            encoded += static_cast<char>(c);
        }
    }

    // libcurl checks the URL and removes "." and ".." segments.
    std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
    if (!handle)
        return kErrorOutOfMemory;
    if (curl_url_set(handle.get(), CURLUPART_URL, encoded.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return kErrorInternetInvalidUrl;
    }
    char* result = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &result, 0) != CURLUE_OK || result == nullptr)
        return kErrorInternetInvalidUrl;
    std::unique_ptr<char, void (*)(void*)> owned(result, curl_free);
    const std::size_t size = std::strlen(result) + 1;
    if (size > room) {
        needed = size;
        return kErrorInsufficientBuffer;
    }
    canonical.assign(result, size - 1);
    return 0;
}

FetchResult PlatformUrlFetch::fetch(const std::string& url, const std::string& agent,
                                    uint32_t timeout_ms) {
    FetchResult fetched;
    if (!starts_with(url, kFetchSchemeHttp) && !starts_with(url, kFetchSchemeHttps))
        return fetched;
    TransferRequest request;
    request.url = url;
    request.route.https = starts_with(url, kFetchSchemeHttps);
    request.route.via = Via::kSystemSettings;
    request.agent = agent;
    request.timeout_ms = timeout_ms;
    Response response;
    if (perform_once(request, response) != 0)
        return fetched;
    fetched.status = static_cast<int32_t>(response.status);
    if (fetched.status == http::kStatusOk)
        fetched.read_error = take_body(response, fetched.body);
    return fetched;
}

UrlFetch& default_url_fetch() {
    static PlatformUrlFetch fetch;
    return fetch;
}

}  // namespace qlgate::net
