// The internet seam: what the exchange and the connectivity check need of
// the platform (the URL fetch has a seam of its own, platform/url_fetch.h),
// one backend per platform behind it (libcurl in internet_curl.cpp, WinINet
// in internet_wininet.cpp). How a backend gets
// there is its own business; the rules of the exchange (the 407 answers, the
// failure codes) stay above it, in src/transport.
#ifndef QLGATE32_PLATFORM_INTERNET_H
#define QLGATE32_PLATFORM_INTERNET_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/secret.h"

namespace qlgate::net {

using Window = void*;

// Access types of ConnectionSettings: the network record's values.
constexpr int32_t kOpenTypePreconfig = 0;  // the system's proxy settings
constexpr int32_t kOpenTypeDirect = 1;
constexpr int32_t kOpenTypeProxy = 3;  // the named proxy
constexpr int32_t kOpenTypePreconfigNoAutoproxy = 4;

// Platform error codes the backends report (WinINet's values; the libcurl
// backend maps its failures onto them).
constexpr uint32_t kErrorTooManyOpenFiles = 4;  // no file descriptor or handle left
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInternetTimeout = 12002;
constexpr uint32_t kErrorInternetInternal = 12004;
constexpr uint32_t kErrorInternetInvalidUrl = 12005;
constexpr uint32_t kErrorInternetUnrecognizedScheme = 12006;
constexpr uint32_t kErrorInternetNameNotResolved = 12007;
constexpr uint32_t kErrorInternetCannotConnect = 12029;
constexpr uint32_t kErrorInternetConnectionAborted = 12030;
constexpr uint32_t kErrorInternetConnectionReset = 12031;
constexpr uint32_t kErrorInternetCertDateInvalid = 12037;
constexpr uint32_t kErrorInternetCertNameInvalid = 12038;
constexpr uint32_t kErrorInternetInvalidCa = 12045;
constexpr uint32_t kErrorHttpInvalidServerResponse = 12152;
constexpr uint32_t kErrorInternetSecureFailure = 12175;

// More reply body than this is no gateway's reply (the longest, a delivery
// report of a million recipients or an inbox of 200,000 messages at their
// longest, stays below it): the read stops with
// kErrorHttpInvalidServerResponse before the body fills the memory.
constexpr std::size_t kMaxReplyBytes = 128u * 1024 * 1024;

// How a request reaches its host.
enum class Via {
    kNowhere,         // the settings name no way there: nothing is sent
    kDirect,          // no proxy at all, whatever the system says
    kNamedProxy,      // the proxy the caller named
    kSystemSettings,  // the system's proxy settings
};

// The way of one call to the gateway, decided once by the exchange; the
// backends and the trace take it as it stands.
struct Route {
    Via via = Via::kDirect;
    bool https = false;
    std::string host;
    uint16_t port = 0;
    std::string proxy_host;      // kNamedProxy
    int32_t proxy_port = 0;      // kNamedProxy, as the caller gave it
    std::string proxy_username;  // what a proxy's 407 is answered with
    SecretText proxy_password;

    const char* scheme() const { return https ? "https" : "http"; }
    // kNamedProxy: the proxy's URL, "http://host:port".
    std::string proxy_url() const {
        return "http://" + proxy_host + ":" + std::to_string(proxy_port);
    }
};

// Whether a request goes through a proxy; kMaybe when the backend cannot tell.
enum class ProxyUse { kNo, kYes, kMaybe };

// A request body: its size is known before the first byte goes out, it is
// produced in chunks, and it starts again from its first byte for a re-send
// (after a proxy's 407).
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual uint64_t size() const = 0;
    // Copies up to `room` bytes from the current position; 0 at the end.
    virtual std::size_t read(char* buffer, std::size_t room) = 0;
    // Back to the first byte.
    virtual void rewind() = 0;
};

// A body held in memory as one text, which must outlive the exchange.
class TextBody final : public BodySource {
  public:
    explicit TextBody(std::string_view text) : text_(text) {}
    uint64_t size() const override { return text_.size(); }
    std::size_t read(char* buffer, std::size_t room) override {
        const std::size_t count = std::min(room, text_.size() - position_);
        text_.copy(buffer, count, position_);
        position_ += count;
        return count;
    }
    void rewind() override { position_ = 0; }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// Reads the whole of `source`, from its first byte, into `text` (a
// std::string or a SecretText), for a platform that takes a body in one
// piece. Memory that runs out throws std::bad_alloc.
template <typename Text>
void read_whole(BodySource& source, Text& text) {
    source.rewind();
    text.resize(static_cast<std::size_t>(source.size()));
    std::size_t filled = 0;
    for (std::size_t n;
         filled < text.size() && (n = source.read(&text[filled], text.size() - filled)) > 0;) {
        filled += n;
    }
    text.resize(filled);
}

// One POST: where it goes and what it carries.
struct PostTarget {
    Route route;  // never kNowhere; its credentials go out only through set_proxy_credentials
    std::string path;
    std::string agent;             // the User-Agent
    std::string headers;           // "Name: value" lines, CR LF between them
    BodySource* body = nullptr;    // none: an empty body
    bool keep_connection = false;  // ask for a persistent connection
    uint32_t timeout_ms = 0;       // for sending and for each wait for data
};

// What one send of a POST got.
struct SendResult {
    bool sent = false;        // false: the send failed, `error` says why
    uint32_t error = 0;       // the platform's code, never 0 after a failed send
    bool has_status = false;  // a response arrived and its status was read
    int32_t status = 0;
};

// An opened POST, which may be sent more than once (after a proxy's 407).
// Whatever it holds of the platform is released with it.
class PostExchange {
  public:
    virtual ~PostExchange() = default;
    // Sends the request, its body from the first byte, and waits for the
    // response's status.
    virtual SendResult send() = 0;
    // Credentials for the proxy, offered from the next send on; false when
    // the platform did not take them.
    virtual bool set_proxy_credentials(std::string_view username, std::string_view password) = 0;
    // The platform's credential dialog, owned by `owner`; true when the
    // request is to be sent again. False where there is no such dialog.
    virtual bool ask_proxy_credentials(Window owner) = 0;
    // Appends the body of the last response to `text`. Returns 0, or the
    // platform's code of a failed read (kErrorOutOfMemory when it did not fit
    // in memory); `text` may then hold part of the body.
    virtual uint32_t read_body(std::string& text) = 0;
};

class Internet {
  public:
    virtual ~Internet() = default;

    // Opens one POST on its route. Null when the platform could not open it
    // (nothing more specific is known then); nothing is sent yet. Memory that
    // runs out throws std::bad_alloc, as everywhere in a call.
    virtual std::unique_ptr<PostExchange> open_post(const PostTarget& target) = 0;

    // Whether the system's proxy settings send a request for `url` through a
    // proxy.
    virtual ProxyUse system_proxy_in_effect(const std::string& url) = 0;

    // Whether the machine counts itself online.
    virtual bool online() = 0;
};

// The backend of this platform. It keeps no state of its own (whatever it
// shares, the libcurl build's trust store and connection pool, lives in units
// of its own), so any number of them may exist; a test double derives from it
// and overrides the answers it changes.
class PlatformInternet : public Internet {
  public:
    PlatformInternet();
    std::unique_ptr<PostExchange> open_post(const PostTarget& target) override;
    ProxyUse system_proxy_in_effect(const std::string& url) override;
    bool online() override;
};

// The one PlatformInternet that the library's calls use.
Internet& default_internet();

// The proxy through which the system's settings send a request for `url`, for
// the tool's messages: kNo without a name; kYes with it; kMaybe when the
// settings may exempt the host (a bypass list) or pick a proxy by themselves,
// with the name when they give one.
struct SystemProxy {
    ProxyUse use = ProxyUse::kNo;
    std::string name;  // as the settings give it, without credentials or path
};
SystemProxy system_proxy_for(const std::string& url);

// A proxy setting ("[scheme://][user:password@]host[:port][/...]") as it may
// be shown: its credentials and path left out.
inline std::string shown_proxy(std::string_view setting) {
    const std::size_t scheme_end = setting.find("://");
    const std::size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    // The credentials end at the last '@': a password may hold a '/'.
    const std::size_t at = setting.rfind('@');
    const std::size_t from = at != std::string_view::npos && at >= host_start ? at + 1 : host_start;
    std::size_t host_end = setting.find('/', from);
    if (host_end == std::string_view::npos)
        host_end = setting.size();
    return std::string(setting.substr(0, host_start)) +
           std::string(setting.substr(from, host_end - from));
}

}  // namespace qlgate::net

#endif
