// The internet seam over libcurl.
//
// libcurl performs a whole exchange in one call, so a send runs the transfer
// and keeps the response: the status is there once any response arrived (a
// 407 included), and a body that broke off after the status shows up as a
// failing read, not as a failing send. libcurl never answers a 407, follows a
// redirect or sends credentials by itself here.
#include <curl/curl.h>
#include <malloc.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/secret.h"
#include "platform/connected_state.h"
#include "platform/connection_pool_curl.h"
#include "platform/internet.h"
#include "platform/trust_store_curl.h"

namespace qlgate::net {
namespace {

// libcurl's allocations, wiped when released (a block that must grow moves,
// and its old place is wiped too). They also tell a real allocation failure
// from what libcurl reports as one (a header line over its limit).
namespace curl_memory {

// Whether libcurl allocates through these at all (a host program that set up
// libcurl first keeps its own allocator): found once, while the library sets
// libcurl up, and only read after that.
bool g_in_use = false;
thread_local unsigned t_allocations = 0;
thread_local bool t_failed = false;

void* noted(void* block) {
    ++t_allocations;
    if (block == nullptr)
        t_failed = true;
    return block;
}

void* allocate(size_t size) {
    return noted(std::malloc(size));
}

void release(void* block) {
    if (block == nullptr)
        return;
    wipe(block, malloc_usable_size(block));
    std::free(block);
}

void* reallocate(void* block, size_t size) {
    if (block == nullptr)
        return noted(std::malloc(size));
    const size_t held = malloc_usable_size(block);
    if (size <= held && size != 0)
        return block;
    void* moved = noted(std::malloc(size != 0 ? size : 1));
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, size < held ? size : held);
    release(block);
    return moved;
}

char* duplicate(const char* text) {
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(noted(std::malloc(size)));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

void* allocate_zeroed(size_t count, size_t size) {
    return noted(std::calloc(count, size));
}

// libcurl ran out of memory in this transfer, as far as can be told: with
// our allocator a failed allocation was seen; without it there is no telling.
bool ran_out() {
    return t_failed || !g_in_use;
}

}  // namespace curl_memory

constexpr long kStatusOk = 200;
constexpr long kStatusProxyAuthRequired = 407;

// More header bytes than this in one response: not a reply of any gateway.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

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

uint32_t map_curl_error(CURLcode code, CURL* easy) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kErrorInternetNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kErrorInternetCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return kErrorInternetTimeout;
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_ERROR:
            return kErrorInternetConnectionAborted;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_FAIL_REWIND:  // a re-send that the body refused
            return kErrorInternetConnectionReset;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return kErrorHttpInvalidServerResponse;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kErrorInternetUnrecognizedScheme;
        case CURLE_URL_MALFORMAT:
            return kErrorInternetInvalidUrl;
        case CURLE_OUT_OF_MEMORY:
            return kErrorOutOfMemory;
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verify = 0;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
            // OpenSSL: 9 not yet valid, 10 expired, 62 and 64 a name or address
            // mismatch; 0 or 1 (as libcurl records it) when the chain was fine
            // and libcurl's own name check failed.
            if (verify == 9 || verify == 10)
                return kErrorInternetCertDateInvalid;
            if (verify == 0 || verify == 1 || verify == 62 || verify == 64) {
                return kErrorInternetCertNameInvalid;
            }
            return kErrorInternetInvalidCa;
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return kErrorInternetSecureFailure;
        default:
            return kErrorInternetInternal;
    }
}

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// The response of one transfer.
struct Response {
    long status = 0;
    std::string body;
    uint32_t read_error = 0;     // the transfer broke off after the status
    bool out_of_memory = false;  // the body did not fit in memory
    bool too_large = false;      // the body went past any gateway's reply
};

// One transfer of a request: where its body goes, and whether the final
// response's header block arrived whole (a transfer that breaks off inside
// the headers got no response, whatever its status line said).
struct Transfer {
    CURL* easy = nullptr;
    Response* response = nullptr;
    bool complete = false;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
    // The stall watch: bytes moved either way, and when that last changed.
    uint32_t timeout_ms = 0;
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point last_moved;
    bool stalled = false;
    bool out_of_descriptors = false;  // no socket could be opened
};

// Opens libcurl's sockets, to tell a process without a free descriptor from
// a host that cannot be reached (libcurl reports both as a failed connect).
curl_socket_t open_socket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    // Close-on-exec: a child the host starts must not keep the connection.
    const curl_socket_t opened =
        socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (opened == CURL_SOCKET_BAD && (errno == EMFILE || errno == ENFILE))
        transfer->out_of_descriptors = true;
    return opened;
}

// The time-out bounds each wait for data, as the platform's send and receive
// time-outs do: the transfer ends once no byte has moved either way for the
// whole time-out. libcurl's low-speed check averages over a window of
// seconds, so it ended a stall seconds late and a slow but steady reply
// early. libcurl calls this about once a second while nothing moves.
int watch_stall(void* user, curl_off_t /*download_total*/, curl_off_t downloaded,
                curl_off_t /*upload_total*/, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t moved =
        downloaded + uploaded + static_cast<curl_off_t>(transfer->header_bytes);
    if (moved != transfer->moved) {
        transfer->moved = moved;
        transfer->last_moved = now;
        return 0;
    }
    if (now - transfer->last_moved < std::chrono::milliseconds(transfer->timeout_ms))
        return 0;
    transfer->stalled = true;
    return 1;  // ends the transfer
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    Response& request = *transfer->response;
    if (size * count > kMaxReplyBytes - request.body.size()) {
        request.too_large = true;
        std::string().swap(request.body);
        return 0;
    }
    try {
        if (request.body.empty() && request.body.capacity() < CURL_MAX_WRITE_SIZE) {
            // One allocation for an announced length (one beyond any
            // gateway's reply is refused at once); a length that does not fit
            // in memory is no reason to fail before the body shows it is real.
            curl_off_t length = -1;
            curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && static_cast<uint64_t>(length) > kMaxReplyBytes) {
                request.too_large = true;
                return 0;
            }
            if (length > 0) {
                try {
                    request.body.reserve(static_cast<std::size_t>(length));
                } catch (const std::bad_alloc&) {
                }
            }
        }
        request.body.append(data, size * count);
    } catch (...) {
        request.out_of_memory = true;
        std::string().swap(request.body);
        return 0;  // makes the transfer fail instead of throwing through C
    }
    return size * count;
}

size_t watch_headers(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // A header block beyond any real gateway's is refused as not HTTP, before
    // libcurl's own limit reports it as a broken connection.
    transfer->header_bytes += length;
    if (transfer->header_bytes > kMaxHeaderBytes) {
        transfer->headers_too_large = true;
        return 0;
    }
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0)
        transfer->complete = false;  // a new block: after a 1xx or a proxy's CONNECT answer
    const bool blank_line =
        (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (blank_line) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0)  // the proxy's answer to CONNECT
            curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_CONNECTCODE, &status);
        if (status >= 200)  // a 1xx block is followed by the real response
            transfer->complete = true;
    }
    return length;
}

// A transfer that failed before its response was whole. What libcurl reports
// there as an unknown protocol (no status line, HTTP/0.9, a status that is no
// number of three digits), as out of memory without an allocation having
// failed (one header line over its limit) or as a write error (our own header
// limit) is a reply that is not HTTP. Memory that really ran out stays that.
uint32_t map_header_error(CURLcode code, const Transfer& transfer, CURL* easy) {
    if (transfer.headers_too_large)
        return kErrorHttpInvalidServerResponse;
    if (code == CURLE_OUT_OF_MEMORY && curl_memory::ran_out())
        return kErrorOutOfMemory;
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_OUT_OF_MEMORY) {
        long connects = 0;
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
        char* address = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address);
        if (connects > 0 || (address != nullptr && *address != '\0'))
            return kErrorHttpInvalidServerResponse;
    }
    return map_curl_error(code, easy);
}

// Header lines of the caller ("Name: value", CR LF between them); libcurl's
// own Accept and Expect headers are taken out so the request carries only
// what the exchange asks for. `complete` is false when a line found no memory.
CurlList header_list(const std::string& text, bool& complete) {
    CurlList list;
    complete = true;
    auto add = [&list, &complete](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown != nullptr) {
            list.release();
            list.reset(grown);
        } else {
            complete = false;
        }
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            add(text.substr(pos, end - pos));
        pos = end + 2;
    }
    add("Accept:");
    add("Expect:");
    return list;
}

SecretText percent_escaped(std::string_view text) {
    SecretText escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '%')
            escaped += "%25";
        else
            escaped += c;
    }
    return escaped;
}

// Everything one transfer is made of.
struct Call {
    std::string url;
    // Its credentials are the ones offered so far; a fetch's has no host.
    Route route;
    std::string agent;
    std::string headers;
    bool post = false;
    BodySource* body = nullptr;  // a POST's, none for an empty one
    uint32_t timeout_ms = 0;
    std::optional<TrustAnchors> trust;  // an HTTPS call's, once looked up
};

// A handle that libcurl found no memory for.
uint32_t no_handle() {
    return curl_memory::ran_out() ? kErrorOutOfMemory : kErrorInternetInternal;
}

// Runs one transfer on `e` (a fresh handle, or one of the pool). 0 with the
// response kept, or the code of a transfer that got no whole response.
// `whole` tells whether the reply was read to its end, which leaves the
// connection fit for another request.
uint32_t perform(const Call& call, CURL* e, Response& response, bool& whole) {
    whole = false;
    // An option libcurl found no memory to copy would leave the request
    // other than asked (another proxy, no agent): the send fails instead.
    bool options_set = true;
    auto option = [e, &options_set](CURLoption name, auto value) {
        if (curl_easy_setopt(e, name, value) == CURLE_OUT_OF_MEMORY)
            options_set = false;
    };
    bool headers_complete = true;
    CurlList header_lines = header_list(call.headers, headers_complete);
    if (!headers_complete)
        return kErrorOutOfMemory;

    option(CURLOPT_URL, call.url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_USERAGENT, call.agent.c_str());
    option(CURLOPT_HTTPHEADER, header_lines.get());
    option(CURLOPT_FOLLOWLOCATION, 0L);
    // A kept handle keeps no host name answer: a new connection looks it up.
    option(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    option(CURLOPT_WRITEFUNCTION, collect_body);
    Transfer transfer;
    transfer.easy = e;
    transfer.response = &response;
    option(CURLOPT_WRITEDATA, &transfer);
    option(CURLOPT_HEADERFUNCTION, watch_headers);
    option(CURLOPT_HEADERDATA, &transfer);
    option(CURLOPT_OPENSOCKETFUNCTION, open_socket);
    option(CURLOPT_OPENSOCKETDATA, &transfer);
    std::optional<RequestBody> upload;
    if (call.post) {
        // The body goes from its first byte on every send; its size goes out
        // as the Content-Length.
        option(CURLOPT_POST, 1L);
        if (call.body != nullptr) {
            upload.emplace(*call.body);
            // The body's guard opens the sockets through open_socket.
            if (!upload->attach(e, curl_memory::g_in_use, open_socket, &transfer))
                return kErrorOutOfMemory;
        } else {
            option(CURLOPT_POSTFIELDS, "");
            option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        }
    }

    // Certificates are always checked, against the process's shared trust
    // anchors.
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    if (call.route.https)
        set_trust_anchors(e, call.trust ? *call.trust : TrustAnchors::current());

    const std::string proxy_url =
        call.route.via == Via::kNamedProxy ? call.route.proxy_url() : std::string();
    switch (call.route.via) {
        case Via::kNowhere:
        case Via::kDirect:
            option(CURLOPT_PROXY, "");  // ignores proxy variables too
            break;
        case Via::kNamedProxy:
            option(CURLOPT_PROXY, proxy_url.c_str());
            // There is no bypass list: no_proxy from the environment must not
            // send a request past the named proxy.
            option(CURLOPT_NOPROXY, "");
            break;
        case Via::kSystemSettings:
            break;  // the proxy variables of the environment
    }
    // libcurl percent-decodes the proxy credentials it is given; every '%'
    // is encoded, so that they reach the proxy as they stand.
    SecretText proxy_username;
    SecretText proxy_password;
    if (!call.route.proxy_username.empty()) {
        proxy_username = percent_escaped(call.route.proxy_username);
        proxy_password = percent_escaped(call.route.proxy_password);
        option(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
        option(CURLOPT_PROXYUSERNAME, proxy_username.c_str());
        option(CURLOPT_PROXYPASSWORD, proxy_password.c_str());
    }

    if (call.timeout_ms != 0) {
        option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.timeout_ms));
        transfer.timeout_ms = call.timeout_ms;
        option(CURLOPT_XFERINFOFUNCTION, watch_stall);
        option(CURLOPT_XFERINFODATA, &transfer);
        option(CURLOPT_NOPROGRESS, 0L);
    }

    if (!options_set)
        return kErrorOutOfMemory;

    CURLcode result = curl_easy_perform(e);
    if (transfer.stalled)
        result = CURLE_OPERATION_TIMEDOUT;
    // Whatever libcurl made of an allocation that failed (a host name it could
    // not resolve, a reply it could not read), the cause is memory.
    if (result != CURLE_OK && curl_memory::t_failed)
        result = CURLE_OUT_OF_MEMORY;
    if (result != CURLE_OK && transfer.out_of_descriptors)
        return kErrorTooManyOpenFiles;
    // A kept connection died under a request that was written, at least in
    // part: not sent again, since the gateway may have taken it.
    if (upload && upload->resend_refused())
        return kErrorInternetConnectionReset;
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    long connect_status = 0;
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (status <= 0 && connect_status == kStatusProxyAuthRequired && transfer.complete) {
        // The proxy demands credentials for the tunnel: answered like its
        // demand for a plain request, so the exchange can supply them.
        std::string().swap(response.body);
        response.status = connect_status;
        return 0;
    }
    if (status <= 0 || !transfer.complete) {
        // libcurl may call a header block cut short by the peer's close a
        // success; without its end there is no response.
        std::string().swap(response.body);
        return result != CURLE_OK ? map_header_error(result, transfer, e)
                                  : kErrorHttpInvalidServerResponse;
    }
    response.status = status;
    if (response.too_large)
        response.read_error = kErrorHttpInvalidServerResponse;
    else if (response.out_of_memory)
        response.read_error = kErrorOutOfMemory;
    else if (result != CURLE_OK)
        response.read_error = map_curl_error(result, e);
    whole = result == CURLE_OK;
    return 0;
}

// One transfer on a handle of its own, closed with its connection.
uint32_t perform_once(const Call& call, Response& response) {
    response = Response{};
    curl_memory::t_failed = false;
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return no_handle();
    seal_descriptors(easy.get());
    bool whole = false;
    return perform(call, easy.get(), response, whole);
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
std::string proxy_of(const Call& call) {
    switch (call.route.via) {
        case Via::kNowhere:
        case Via::kDirect:
            return {};
        case Via::kNamedProxy:
            return call.route.proxy_url();
        case Via::kSystemSettings:
            break;
    }
    const bool https = call.route.https;
    std::string variables = "environment\n";
    for (const char* name : {https ? "https_proxy" : "http_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        if (name[0] == 'H' && !https)
            continue;  // HTTPS_PROXY serves https only
        append_variable(variables, name);
    }
    return variables;
}

ConnectionRoute route_of(const Call& call) {
    ConnectionRoute route;
    route.scheme = call.route.scheme();
    route.host = call.route.host;
    route.port = call.route.port;
    route.proxy = proxy_of(call);
    route.proxy_username = call.route.proxy_username;
    route.proxy_password = call.route.proxy_password;
    // Certificates are always checked, as perform() sets it.
    route.verify_peer = true;
    route.verify_host = 2;
    if (call.trust)
        route.trust = call.trust->identity();
    return route;
}

// Hands the kept body over instead of copying it.
uint32_t take_body(Response& response, std::string& text) {
    if (text.empty())
        text.swap(response.body);
    else
        text.append(response.body);
    std::string().swap(response.body);
    return response.read_error;
}

// A POST runs on a handle of the process's pool, which keeps its connection
// (and TLS session) for the next call on the same route. A POST without a
// body (no request sends one) gets a handle of its own.
class CurlPost final : public PostExchange {
  public:
    CurlPost(Call call, bool valid_host) : call_(std::move(call)), valid_host_(valid_host) {}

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
        call_.route.proxy_username = username;
        call_.route.proxy_password = password;
        return true;
    }

    bool ask_proxy_credentials(Window /*owner*/) override {
        return false;  // no interactive dialog on this platform
    }

    uint32_t read_body(std::string& text) override { return take_body(response_, text); }

  private:
    uint32_t perform_on_route() {
        if (call_.body == nullptr || call_.body->size() == 0)
            return perform_once(call_, response_);
        response_ = Response{};
        curl_memory::t_failed = false;
        // Each send takes a handle of its route: after a 407 that is the
        // one just given back, unless the credentials now offered make
        // another route.
        lease_ = ConnectionPool::Lease();
        if (call_.route.https)
            call_.trust = TrustAnchors::current();
        lease_ = ConnectionPool::process().take(route_of(call_));
        if (lease_.easy() == nullptr)
            return no_handle();
        bool whole = false;
        const uint32_t error = perform(call_, lease_.easy(), response_, whole);
        lease_.complete(error == 0 && whole);
        return error;
    }

    Call call_;
    bool valid_host_;
    Response response_;
    ConnectionPool::Lease lease_;
};

}  // namespace

// libcurl's memory goes through wiping callbacks: its copies of the body and
// of the proxy credentials are wiped before they are freed. The set-up runs
// once, before the first backend is used.
PlatformInternet::PlatformInternet() {
    static const bool initialised = [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_memory::allocate, curl_memory::release,
                             curl_memory::reallocate, curl_memory::duplicate,
                             curl_memory::allocate_zeroed);
        const unsigned before = curl_memory::t_allocations;
        curl_easy_cleanup(curl_easy_init());
        curl_memory::g_in_use = curl_memory::t_allocations != before;
        return true;
    }();
    (void)initialised;
}

std::unique_ptr<PostExchange> PlatformInternet::open_post(const PostTarget& target) {
    const Route& route = target.route;
    if (route.via == Via::kNowhere || route.host.empty())
        return nullptr;  // nothing to connect to
    Call call;
    call.route = route;
    // The route's credentials go out only once the exchange offers them, in
    // answer to a 407 (set_proxy_credentials).
    call.route.proxy_username.clear();
    call.route.proxy_password.clear();
    call.url = std::string(route.scheme()) + "://" + url_host(route.host);
    if (route.port != 0)
        call.url += ":" + std::to_string(route.port);
    if (target.path.empty() || target.path.front() != '/')
        call.url += "/";
    call.url += target.path;
    call.agent = target.agent;
    call.headers = target.headers;
    call.post = true;
    call.body = target.body;
    call.timeout_ms = target.timeout_ms;
    return std::make_unique<CurlPost>(std::move(call), valid_host(route.host));
}

// libcurl's own choice for the system settings: the proxy variables it reads
// (http_proxy in lower case only, then <scheme>_proxy, ALL_PROXY). Whether
// no_proxy exempts a host is libcurl's judgement alone, so a no_proxy list
// makes the answer "maybe".
ProxyUse PlatformInternet::system_proxy_in_effect(const std::string& url) {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const bool https = url.compare(0, 8, "https://") == 0;
    const bool proxy = !https ? set("http_proxy") : set("https_proxy") || set("HTTPS_PROXY");
    if (!proxy && !set("all_proxy") && !set("ALL_PROXY"))
        return ProxyUse::kNo;
    return set("no_proxy") || set("NO_PROXY") ? ProxyUse::kMaybe : ProxyUse::kYes;
}

bool PlatformInternet::online() {
    return platform::connected_state();
}

uint32_t PlatformInternet::canonicalize_url(const std::string& text, std::size_t room,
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

FetchResult PlatformInternet::fetch(const std::string& url, const std::string& agent,
                                    uint32_t timeout_ms) {
    FetchResult fetched;
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
        return fetched;
    Call call;
    call.url = url;
    call.route.https = url.compare(0, 8, "https://") == 0;
    call.route.via = Via::kSystemSettings;
    call.agent = agent;
    call.timeout_ms = timeout_ms;
    Response response;
    if (perform_once(call, response) != 0)
        return fetched;
    fetched.status = static_cast<int32_t>(response.status);
    if (fetched.status == kStatusOk)
        fetched.read_error = take_body(response, fetched.body);
    return fetched;
}

Internet& default_internet() {
    static PlatformInternet internet;
    return internet;
}

}  // namespace qlgate::net
