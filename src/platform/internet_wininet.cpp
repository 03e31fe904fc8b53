// The internet seam over WinINet. A POST is the platform's own sequence:
// InternetOpenA, InternetConnectA and HttpOpenRequestA (the time-outs set on
// each), HttpSendRequestA and HttpQueryInfoA for every send, the proxy
// credential options or InternetErrorDlg after a 407, InternetReadFile for
// the body, and InternetCloseHandle for the request, the connection and the
// session. So the exchange gets the platform's own proxy handling,
// certificate checks and error codes.
#include <windows.h>
#include <wininet.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/secret.h"
#include "platform/connected_state.h"
#include "platform/internet.h"
#include "platform/request_wininet.h"

namespace qlgate::net {

// The codes we report are the platform's; the libcurl backend and the tests
// rely on them being the same on both builds.
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(kErrorTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES);
static_assert(kErrorOutOfMemory == ERROR_OUTOFMEMORY);
static_assert(kErrorInternetTimeout == ERROR_INTERNET_TIMEOUT);
static_assert(kErrorInternetInternal == ERROR_INTERNET_INTERNAL_ERROR);
static_assert(kErrorInternetInvalidUrl == ERROR_INTERNET_INVALID_URL);
static_assert(kErrorInternetUnrecognizedScheme == ERROR_INTERNET_UNRECOGNIZED_SCHEME);
static_assert(kErrorInternetNameNotResolved == ERROR_INTERNET_NAME_NOT_RESOLVED);
static_assert(kErrorInternetCannotConnect == ERROR_INTERNET_CANNOT_CONNECT);
static_assert(kErrorInternetConnectionAborted == ERROR_INTERNET_CONNECTION_ABORTED);
static_assert(kErrorInternetConnectionReset == ERROR_INTERNET_CONNECTION_RESET);
static_assert(kErrorInternetCertDateInvalid == ERROR_INTERNET_SEC_CERT_DATE_INVALID);
static_assert(kErrorInternetCertNameInvalid == ERROR_INTERNET_SEC_CERT_CN_INVALID);
static_assert(kErrorInternetInvalidCa == ERROR_INTERNET_INVALID_CA);
static_assert(kErrorHttpInvalidServerResponse == ERROR_HTTP_INVALID_SERVER_RESPONSE);
// mingw's wininet.h has no name for this code.
static_assert(kErrorInternetSecureFailure == INTERNET_ERROR_BASE + 175);
static_assert(kOpenTypePreconfig == INTERNET_OPEN_TYPE_PRECONFIG);
static_assert(kOpenTypeDirect == INTERNET_OPEN_TYPE_DIRECT);
static_assert(kOpenTypeProxy == INTERNET_OPEN_TYPE_PROXY);
static_assert(kOpenTypePreconfigNoAutoproxy == INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY);
static_assert(sizeof(Window) == sizeof(HWND));

namespace {

constexpr const char kVerbPost[] = "POST";
constexpr const char kHttpVersion[] = "HTTP/1.1";
constexpr DWORD kPostReadSize = 2048;  // bytes per InternetReadFile call
constexpr DWORD kLowestStatus = 100;

// The named proxy serves requests of the http scheme only.
constexpr const char kProxyListScheme[] = "http=";
constexpr DWORD kDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                               FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                               FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
class WinInetPost final : public PostExchange {
  public:
    WinInetPost(Handle session, Handle connection, Handle request, const PostTarget& target)
        : session_(std::move(session)),
          connection_(std::move(connection)),
          request_(std::move(request)),
          headers_(target.headers),
          body_(target.body) {}

    SendResult send() override {
        SendResult result;
        // The platform takes the body in one piece.
        SecretText body;
        if (body_ != nullptr) {
            try {
                read_whole(*body_, body);
            } catch (const std::bad_alloc&) {
                result.error = kErrorOutOfMemory;
                return result;
            }
        }
        if (HttpSendRequestA(request(), headers_.c_str(), static_cast<DWORD>(headers_.size()),
                             body.empty() ? nullptr : &body[0],
                             static_cast<DWORD>(body.size())) == FALSE) {
            result.error = last_error();
            return result;
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        if (HttpQueryInfoA(request(), kQueryStatusNumber, &status, &size, nullptr) == FALSE ||
            status < kLowestStatus) {
            // No response arrived: Windows fails a send whose connection
            // ends before one, Wine reports it sent, with no status or
            // status 0. Either way the send failed, as a reply that is no
            // HTTP.
            result.error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            return result;
        }
        result.sent = true;
        result.has_status = true;
        result.status = static_cast<int32_t>(status);
        return result;
    }

    bool set_proxy_credentials(std::string_view username, std::string_view password) override {
        // The platform takes a mutable pointer but only reads the text.
        return set_text(INTERNET_OPTION_PROXY_USERNAME, username) &&
               set_text(INTERNET_OPTION_PROXY_PASSWORD, password);
    }

    bool ask_proxy_credentials(Window owner) override {
        return InternetErrorDlg(static_cast<HWND>(owner), request(),
                                ERROR_INTERNET_INCORRECT_PASSWORD, kDialogFlags,
                                nullptr) == ERROR_INTERNET_FORCE_RETRY;
    }

    uint32_t read_body(std::string& text) override {
        return read_all(request(), kPostReadSize, text);
    }

  private:
    // Closed in this order: the request, the connection, the session.
    Handle session_;
    Handle connection_;
    Handle request_;
    std::string headers_;
    BodySource* body_;

    HINTERNET request() const { return static_cast<HINTERNET>(request_.get()); }

    bool set_text(DWORD option, std::string_view text) {
        return InternetSetOptionA(request(), option, const_cast<char*>(text.data()),
                                  static_cast<DWORD>(text.size())) != FALSE;
    }
};

}  // namespace

PlatformInternet::PlatformInternet() = default;

std::unique_ptr<PostExchange> PlatformInternet::open_post(const PostTarget& target) {
    const Route& route = target.route;
    DWORD access_type = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy_list;
    switch (route.via) {
        case Via::kNowhere:
            return nullptr;
        case Via::kDirect:
            access_type = INTERNET_OPEN_TYPE_DIRECT;
            break;
        case Via::kNamedProxy:
            access_type = INTERNET_OPEN_TYPE_PROXY;
            proxy_list = kProxyListScheme + route.proxy_url();
            break;
        case Via::kSystemSettings:
            break;
    }
    DWORD flags = kRequestFlags;
    if (target.keep_connection)
        flags |= INTERNET_FLAG_KEEP_CONNECTION;
    if (route.https)
        flags |= INTERNET_FLAG_SECURE;

    Handle session(InternetOpenA(target.agent.c_str(), access_type,
                                 proxy_list.empty() ? nullptr : proxy_list.c_str(), "", 0));
    if (!session)
        return nullptr;
    set_timeouts(static_cast<HINTERNET>(session.get()), target.timeout_ms);

    Handle connection(InternetConnectA(static_cast<HINTERNET>(session.get()), route.host.c_str(),
                                       route.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection)
        return nullptr;
    set_timeouts(static_cast<HINTERNET>(connection.get()), target.timeout_ms);

    Handle request(HttpOpenRequestA(static_cast<HINTERNET>(connection.get()), kVerbPost,
                                    target.path.c_str(), kHttpVersion, nullptr, nullptr, flags, 0));
    if (!request)
        return nullptr;
    set_timeouts(static_cast<HINTERNET>(request.get()), target.timeout_ms);
    // A caller that asks for a persistent connection gets one (no caller in
    // the library does).
    if (!target.keep_connection &&
        HttpAddRequestHeadersA(static_cast<HINTERNET>(request.get()), kCloseHeader,
                               static_cast<DWORD>(sizeof kCloseHeader - 1),
                               HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE) == FALSE) {
        return nullptr;
    }

    return std::make_unique<WinInetPost>(std::move(session), std::move(connection),
                                         std::move(request), target);
}

namespace {

// The proxy part of the system's settings, as a session of them reports it.
class SessionProxy {
  public:
    // False when no session of the settings could be opened or asked.
    bool read() {
        Handle session(InternetOpenA("", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        DWORD size = sizeof buffer_;
        return session && InternetQueryOptionA(static_cast<HINTERNET>(session.get()),
                                               INTERNET_OPTION_PROXY, buffer_, &size) != FALSE;
    }
    const INTERNET_PROXY_INFO& info() const {
        return *reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer_);
    }

  private:
    // The proxy and bypass texts follow the structure in the same buffer.
    alignas(INTERNET_PROXY_INFO) char buffer_[sizeof(INTERNET_PROXY_INFO) + 2048] = {};
};

// The proxy of an Internet Options list ("host:port", or entries per scheme,
// "http=host:port;https=host:port", apart by ';' or ' ') for the scheme.
std::string_view proxy_for_scheme(std::string_view list, bool https) {
    const std::string_view wanted = https ? "https=" : "http=";
    std::string_view for_all;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find_first_of("; ", start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view entry = list.substr(start, end - start);
        if (entry.compare(0, wanted.size(), wanted) == 0)
            return entry.substr(wanted.size());
        if (for_all.empty() && entry.find('=') == std::string_view::npos)
            for_all = entry;
        start = end + 1;
    }
    return for_all;
}

}  // namespace

// What a session of the system's settings says: no proxy only when it names
// none and no automatic configuration (detection or a script) may pick one
// for the URL.
ProxyUse PlatformInternet::system_proxy_in_effect(const std::string& /*url*/) {
    SessionProxy proxy;
    if (!proxy.read() || proxy.info().dwAccessType != INTERNET_OPEN_TYPE_DIRECT)
        return ProxyUse::kMaybe;
    INTERNET_PER_CONN_OPTIONA option = {};
    option.dwOption = INTERNET_PER_CONN_FLAGS;
    INTERNET_PER_CONN_OPTION_LISTA list = {};
    list.dwSize = sizeof list;
    list.dwOptionCount = 1;
    list.pOptions = &option;
    DWORD list_size = sizeof list;
    if (InternetQueryOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &list_size) ==
            FALSE ||
        (option.Value.dwValue & (PROXY_TYPE_AUTO_DETECT | PROXY_TYPE_AUTO_PROXY_URL)) != 0) {
        return ProxyUse::kMaybe;
    }
    return ProxyUse::kNo;
}

// WinINet may leave the named proxy out for the host (the bypass list, and
// loopback addresses on newer Windows), so a proxy in effect is a "maybe".
SystemProxy system_proxy_for(const std::string& url) {
    SystemProxy proxy;
    proxy.use = PlatformInternet().system_proxy_in_effect(url);
    SessionProxy settings;
    if (proxy.use == ProxyUse::kNo || !settings.read() ||
        settings.info().dwAccessType != INTERNET_OPEN_TYPE_PROXY ||
        settings.info().lpszProxy == nullptr) {
        return proxy;
    }
    const bool https = url.compare(0, 8, "https://") == 0;
    proxy.name = shown_proxy(
        proxy_for_scheme(reinterpret_cast<const char*>(settings.info().lpszProxy), https));
    return proxy;
}

bool PlatformInternet::online() {
    return platform::connected_state();  // InternetGetConnectedState
}

Internet& default_internet() {
    static PlatformInternet internet;  // no state of its own: all of it is per exchange
    return internet;
}

}  // namespace qlgate::net
