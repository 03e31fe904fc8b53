#include "platform/transfer_curl.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/http_status.h"
#include "common/secret.h"
#include "platform/connection_pool_curl.h"
#include "platform/error_map_curl.h"
#include "platform/request_body_curl.h"
#include "platform/wiping_memory_curl.h"

namespace qlgate::net {
namespace {

// More header bytes than this in one response: not a reply of any gateway.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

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
    Response& response = *transfer->response;
    if (size * count > kMaxReplyBytes - response.body.size()) {
        response.too_large = true;
        std::string().swap(response.body);
        return 0;
    }
    try {
        if (response.body.empty() && response.body.capacity() < CURL_MAX_WRITE_SIZE) {
            // One allocation for an announced length (one beyond any
            // gateway's reply is refused at once); a length that does not fit
            // in memory is no reason to fail before the body shows it is real.
            curl_off_t length = -1;
            curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && static_cast<uint64_t>(length) > kMaxReplyBytes) {
                response.too_large = true;
                return 0;
            }
            if (length > 0) {
                try {
                    response.body.reserve(static_cast<std::size_t>(length));
                } catch (const std::bad_alloc&) {
                }
            }
        }
        response.body.append(data, size * count);
    } catch (...) {
        response.out_of_memory = true;
        std::string().swap(response.body);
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

// Sets libcurl's options on one handle, noting whether each was taken. An
// option libcurl found no memory to copy would leave the request other than
// asked (another proxy, no agent): the send fails instead.
class EasyOptions {
  public:
    explicit EasyOptions(CURL* easy) : easy_(easy) {}

    template <typename Value>
    void set(CURLoption name, Value value) {
        if (curl_easy_setopt(easy_, name, value) == CURLE_OUT_OF_MEMORY)
            all_set_ = false;
    }
    CURL* easy() const { return easy_; }
    bool all_set() const { return all_set_; }

  private:
    CURL* easy_;
    bool all_set_ = true;
};

// What every request asks of libcurl, and the callbacks that see its
// response arrive.
void set_request_options(EasyOptions& option, const TransferRequest& request,
                         const curl_slist* header_lines, Transfer& transfer) {
    option.set(CURLOPT_URL, request.url.c_str());
    option.set(CURLOPT_PROTOCOLS_STR, "http,https");
    option.set(CURLOPT_NOSIGNAL, 1L);
    option.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option.set(CURLOPT_USERAGENT, request.agent.c_str());
    option.set(CURLOPT_HTTPHEADER, header_lines);
    option.set(CURLOPT_FOLLOWLOCATION, 0L);
    // A kept handle keeps no host name answer: a new connection looks it up.
    option.set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    option.set(CURLOPT_WRITEFUNCTION, collect_body);
    option.set(CURLOPT_WRITEDATA, &transfer);
    option.set(CURLOPT_HEADERFUNCTION, watch_headers);
    option.set(CURLOPT_HEADERDATA, &transfer);
    option.set(CURLOPT_OPENSOCKETFUNCTION, open_socket);
    option.set(CURLOPT_OPENSOCKETDATA, &transfer);
}

// A POST's body goes from its first byte on every send; its size goes out as
// the Content-Length. False when no memory was left for it.
bool set_body(EasyOptions& option, const TransferRequest& request,
              std::optional<RequestBody>& upload, Transfer& transfer) {
    if (!request.post)
        return true;
    option.set(CURLOPT_POST, 1L);
    if (request.body == nullptr) {
        option.set(CURLOPT_POSTFIELDS, "");
        option.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        return true;
    }
    upload.emplace(*request.body);
    // The body's guard opens the sockets through open_socket.
    return upload->attach(option.easy(), curl_memory::in_use(), open_socket, &transfer);
}

// Certificates are always checked, against the process's shared trust
// anchors; the proxy is the route's.
void set_route_options(EasyOptions& option, const TransferRequest& request) {
    option.set(CURLOPT_SSL_VERIFYPEER, 1L);
    option.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.route.https)
        set_trust_anchors(option.easy(), request.trust ? *request.trust : TrustAnchors::current());

    switch (request.route.via) {
        case Via::kNowhere:
        case Via::kDirect:
            option.set(CURLOPT_PROXY, "");  // ignores proxy variables too
            break;
        case Via::kNamedProxy:
            option.set(CURLOPT_PROXY, request.route.proxy_url().c_str());
            // There is no bypass list: no_proxy from the environment must not
            // send a request past the named proxy.
            option.set(CURLOPT_NOPROXY, "");
            break;
        case Via::kSystemSettings:
            break;  // the proxy variables of the environment
    }
    // libcurl percent-decodes the proxy credentials it is given; every '%'
    // is encoded, so that they reach the proxy as they stand.
    if (!request.route.proxy_username.empty()) {
        option.set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
        option.set(CURLOPT_PROXYUSERNAME, percent_escaped(request.route.proxy_username).c_str());
        option.set(CURLOPT_PROXYPASSWORD, percent_escaped(request.route.proxy_password).c_str());
    }
}

void set_stall_watch(EasyOptions& option, uint32_t timeout_ms, Transfer& transfer) {
    if (timeout_ms == 0)
        return;
    option.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
    transfer.timeout_ms = timeout_ms;
    option.set(CURLOPT_XFERINFOFUNCTION, watch_stall);
    option.set(CURLOPT_XFERINFODATA, &transfer);
    option.set(CURLOPT_NOPROGRESS, 0L);
}

// What came of a transfer that libcurl ended with `result`.
uint32_t outcome(CURLcode result, const Transfer& transfer, const RequestBody* upload,
                 Response& response, bool& whole) {
    CURL* easy = transfer.easy;
    if (transfer.stalled)
        result = CURLE_OPERATION_TIMEDOUT;
    // Whatever libcurl made of an allocation that failed (a host name it could
    // not resolve, a reply it could not read), the cause is memory.
    if (result != CURLE_OK && curl_memory::failed())
        result = CURLE_OUT_OF_MEMORY;
    if (result != CURLE_OK && transfer.out_of_descriptors)
        return kErrorTooManyOpenFiles;
    // A kept connection died under a request that was written, at least in
    // part: not sent again, since the gateway may have taken it.
    if (upload != nullptr && upload->resend_refused())
        return kErrorInternetConnectionReset;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long connect_status = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (status <= 0 && connect_status == http::kStatusProxyAuthRequired && transfer.complete) {
        // The proxy demands credentials for the tunnel: answered like its
        // demand for a plain request, so the exchange can supply them.
        std::string().swap(response.body);
        response.status = connect_status;
        return 0;
    }
    if (status <= 0 || !transfer.complete) {
        // libcurl may call a header block cut short by the peer's close a
        // success; without its end there is no response. A header block
        // beyond any real gateway's is not HTTP.
        std::string().swap(response.body);
        if (result == CURLE_OK || transfer.headers_too_large)
            return kErrorHttpInvalidServerResponse;
        return platform_error(result, easy, false);
    }
    response.status = status;
    if (response.too_large)
        response.read_error = kErrorHttpInvalidServerResponse;
    else if (response.out_of_memory)
        response.read_error = kErrorOutOfMemory;
    else if (result != CURLE_OK)
        response.read_error = platform_error(result, easy, true);
    whole = result == CURLE_OK;
    return 0;
}

}  // namespace

uint32_t no_handle() {
    return curl_memory::ran_out() ? kErrorOutOfMemory : kErrorInternetInternal;
}

uint32_t perform(const TransferRequest& request, CURL* easy, Response& response, bool& whole) {
    whole = false;
    bool headers_complete = true;
    CurlList header_lines = header_list(request.headers, headers_complete);
    if (!headers_complete)
        return kErrorOutOfMemory;
    EasyOptions option(easy);
    Transfer transfer;
    transfer.easy = easy;
    transfer.response = &response;
    set_request_options(option, request, header_lines.get(), transfer);
    std::optional<RequestBody> upload;
    if (!set_body(option, request, upload, transfer))
        return kErrorOutOfMemory;
    set_route_options(option, request);
    set_stall_watch(option, request.timeout_ms, transfer);
    if (!option.all_set())
        return kErrorOutOfMemory;
    const CURLcode result = curl_easy_perform(easy);
    return outcome(result, transfer, upload ? &*upload : nullptr, response, whole);
}

uint32_t perform_once(const TransferRequest& request, Response& response) {
    response = Response{};
    curl_memory::start_transfer();
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return no_handle();
    seal_descriptors(easy.get());
    bool whole = false;
    return perform(request, easy.get(), response, whole);
}

uint32_t take_body(Response& response, std::string& text) {
    if (text.empty())
        text.swap(response.body);
    else
        text.append(response.body);
    std::string().swap(response.body);
    return response.read_error;
}

}  // namespace qlgate::net
