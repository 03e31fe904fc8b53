// The internet seam over WinINet. A POST is the platform's own sequence:
// InternetOpenA, InternetConnectA and HttpOpenRequestA (the time-outs set on
// each), HttpSendRequestA and HttpQueryInfoA for every send, the proxy
// credential options or InternetErrorDlg after a 407, InternetReadFile for
// the body, and InternetCloseHandle for the request, the connection and the
// session. So the exchange gets the platform's own proxy handling,
// certificate checks and error codes.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "platform/connected_state.h"
#include "platform/internet.h"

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
constexpr DWORD kPostReadSize = 2048;   // bytes per InternetReadFile call
constexpr DWORD kFetchReadSize = 1024;  // the same for a fetch by URL
constexpr int32_t kStatusOk = 200;
constexpr DWORD kLowestStatus = 100;

// The named proxy serves requests of the http scheme only.
constexpr const char kProxyListScheme[] = "http=";
constexpr DWORD kQueryStatusNumber = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;
constexpr DWORD kDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                               FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                               FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
// Replies hold message texts, numbers and balances: never from a cache,
// never into the platform's disk cache, and no dialog of the platform's own.
constexpr DWORD kRequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_CACHE_WRITE;
// The platform keeps a connection for the whole process after its request
// handle is closed, by the host and port it was made to, and a request of
// another session may take it: under Wine a call set for a proxy went
// straight to the gateway over the connection a direct call had left. A
// session per call does not help (the pool is the process's), nor does
// leaving INTERNET_FLAG_KEEP_CONNECTION out (keep-alive is the default). So
// the server is asked to close each connection after its answer: nothing is
// left for another call to take.
constexpr char kCloseHeader[] = "Connection: close";

// A handle closed when it goes out of scope.
struct HandleCloser {
    void operator()(void* handle) const { InternetCloseHandle(static_cast<HINTERNET>(handle)); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The receive and send time-outs on `handle`. Set on every handle: some
// platforms honour them only on the connection or the request, not on the
// session alone. A failure is no reason to give up the exchange.
void set_timeouts(HINTERNET handle, uint32_t milliseconds) {
    DWORD value = milliseconds;
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
    InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
}

// Winsock's codes for a broken connection or a send that timed out, which
// Wine lets through where Windows reports its own (a reset in the middle of
// a body gives 10054; a body that a proxy stopped reading after its 407,
// 10060 once the send time-out is over).
constexpr DWORD kWsaConnectionAborted = 10053;
constexpr DWORD kWsaConnectionReset = 10054;
constexpr DWORD kWsaTimedOut = 10060;

// The last error, never 0 after a failure, in the platform's own codes.
uint32_t last_error() {
    const DWORD error = GetLastError();
    switch (error) {
        case 0:
            return ERROR_INTERNET_INTERNAL_ERROR;
        case kWsaConnectionAborted:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        case kWsaConnectionReset:
            return ERROR_INTERNET_CONNECTION_RESET;
        case kWsaTimedOut:
            return ERROR_INTERNET_TIMEOUT;
        case ERROR_NOT_ENOUGH_MEMORY:
            // The platform's two out-of-memory codes are one to callers: 14,
            // whose text says whether the request had gone out.
            return ERROR_OUTOFMEMORY;
        default:
            return error;
    }
}

// The reply's Content-Length, when it has one.
bool content_length(HINTERNET request, uint64_t& length) {
    char text[32] = {};
    DWORD size = sizeof text - 1;
    if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr) == FALSE)
        return false;
    char* end = nullptr;
    length = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

// Appends the rest of the body to `text`, `chunk_size` bytes at a time
// straight into it. WinINet ends a body that breaks off before its
// Content-Length like a complete one (a read that succeeds with 0 bytes), so
// the bytes are counted to tell the two apart, and a body beyond any
// gateway's is refused before it fills the memory.
uint32_t read_all(HINTERNET request, DWORD chunk_size, std::string& text) {
    uint64_t promised = 0;
    if (content_length(request, promised) && promised > kMaxReplyBytes)
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    uint64_t received = 0;
    for (;;) {
        const std::size_t before = text.size();
        try {
            text.resize(before + chunk_size);
        } catch (const std::bad_alloc&) {
            return kErrorOutOfMemory;
        }
        DWORD count = 0;
        const bool ok = InternetReadFile(request, &text[before], chunk_size, &count) != FALSE;
        const uint32_t error = ok ? 0 : last_error();
        text.resize(before + (ok ? count : 0));
        if (!ok)
            return error;
        if (count == 0) {
            if (content_length(request, promised) && received < promised)
                return ERROR_INTERNET_CONNECTION_ABORTED;
            return 0;
        }
        received += count;
        if (received > kMaxReplyBytes) {
            std::string().swap(text);
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        }
    }
}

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

uint32_t PlatformInternet::canonicalize_url(const std::string& url, std::size_t room,
                                            std::string& canonical, std::size_t& needed) {
    std::vector<char> buffer;
    try {
        buffer.assign(std::max<std::size_t>(room, 1), '\0');
    } catch (const std::bad_alloc&) {
        return kErrorOutOfMemory;
    }
    DWORD size = static_cast<DWORD>(buffer.size());
    if (InternetCanonicalizeUrlA(url.c_str(), buffer.data(), &size, ICU_ENCODE_PERCENT) == FALSE) {
        const uint32_t error = last_error();
        if (error == ERROR_INSUFFICIENT_BUFFER)
            needed = size;
        return error;
    }
    // The platform reports the characters written; never trust it past the buffer.
    canonical.assign(buffer.data(), std::min<std::size_t>(size, buffer.size()));
    const std::size_t zero = canonical.find('\0');
    if (zero != std::string::npos)
        canonical.resize(zero);
    return 0;
}

FetchResult PlatformInternet::fetch(const std::string& url, const std::string& agent,
                                    uint32_t timeout_ms) {
    FetchResult fetched;
    Handle session(InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session)
        return fetched;
    set_timeouts(static_cast<HINTERNET>(session.get()), timeout_ms);
    // Like a POST, it leaves no connection behind for a call on another route.
    Handle request(InternetOpenUrlA(static_cast<HINTERNET>(session.get()), url.c_str(),
                                    kCloseHeader, static_cast<DWORD>(sizeof kCloseHeader - 1),
                                    kRequestFlags, 0));
    if (!request)
        return fetched;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (HttpQueryInfoA(static_cast<HINTERNET>(request.get()), kQueryStatusNumber, &status, &size,
                       nullptr) == FALSE) {
        return fetched;
    }
    fetched.status = static_cast<int32_t>(status);
    if (fetched.status == kStatusOk) {
        fetched.read_error =
            read_all(static_cast<HINTERNET>(request.get()), kFetchReadSize, fetched.body);
    }
    return fetched;  // the request, then the session, are closed here
}

Internet& default_internet() {
    static PlatformInternet internet;  // no state of its own: all of it is per exchange
    return internet;
}

}  // namespace qlgate::net
