// The URL fetch's seam: a GET by URL under the system's proxy settings, and
// the canonical form of the URL it takes, one backend per platform (libcurl
// in url_fetch_curl.cpp, WinINet in url_fetch_wininet.cpp). Only the tools
// fetch, so only the unexported library carries it.
#ifndef QLGATE32_PLATFORM_URL_FETCH_H
#define QLGATE32_PLATFORM_URL_FETCH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlgate::net {

// The URLs a fetch takes start with one of these.
constexpr const char kFetchSchemeHttp[] = "http://";
constexpr const char kFetchSchemeHttps[] = "https://";

// What a GET by URL got.
struct FetchResult {
    int32_t status = 0;       // 0: the URL could not be opened or its status read
    uint32_t read_error = 0;  // the code of a failed read of a 200 reply's body
    std::string body;         // a 200 reply's body, when it was read whole
};

class UrlFetch {
  public:
    virtual ~UrlFetch() = default;

    // The canonical form of `url`: unsafe bytes and '%' percent-encoded, "."
    // and ".." segments resolved. Returns 0 with `canonical` set, or the
    // platform's error code; kErrorInsufficientBuffer, with `needed` set,
    // when it would not fit in `room` bytes with a terminating zero.
    virtual uint32_t canonicalize_url(const std::string& url, std::size_t room,
                                      std::string& canonical, std::size_t& needed) = 0;

    // A GET of `url` under the system's proxy settings, never from a cache;
    // the body is read only for status 200.
    virtual FetchResult fetch(const std::string& url, const std::string& agent,
                              uint32_t timeout_ms) = 0;
};

// The backend of this platform; like PlatformInternet it keeps no state of
// its own.
class PlatformUrlFetch : public UrlFetch {
  public:
    PlatformUrlFetch();
    uint32_t canonicalize_url(const std::string& url, std::size_t room, std::string& canonical,
                              std::size_t& needed) override;
    FetchResult fetch(const std::string& url, const std::string& agent,
                      uint32_t timeout_ms) override;
};

// The one PlatformUrlFetch that the tools' fetches use.
UrlFetch& default_url_fetch();

}  // namespace qlgate::net

#endif
