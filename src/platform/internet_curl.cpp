// The internet layer over libcurl.
//
// libcurl performs a whole exchange in one call, so a request handle runs the
// transfer when it is sent and keeps the response: the status is queryable
// once any response arrived (a 407 included), and a body that broke off after
// the status shows up as a failing read, not as a failing send. libcurl never
// answers a 407, follows a redirect or sends credentials by itself here.
#include <curl/curl.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/secret.h"
#include "platform/connected_state.h"
#include "platform/trust_store_curl.h"
#include "transport/internet.h"
#include "transport/protocol.h"

namespace qlgate::net {
namespace {

thread_local uint32_t t_last_error = 0;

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

// More header bytes than this in one response: not a reply of any gateway.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

bool fail(uint32_t code) {
    t_last_error = code;
    return false;
}

Handle fail_handle(uint32_t code) {
    t_last_error = code;
    return nullptr;
}

enum class Kind : uint32_t { kSession = 0x51530001, kConnection, kRequest };

// Every handle points at one of these; children copy what they need from
// their parent, so the order in which handles are closed never matters.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
};

struct SessionData {
    std::string agent;
    int32_t access_type = kOpenTypeDirect;
    std::string proxy_list;
    uint32_t receive_timeout_ms = 0;
    uint32_t send_timeout_ms = 0;
};

struct Session : Object {
    Session() : Object(Kind::kSession) {}
    SessionData data;
};

struct Connection : Object {
    Connection() : Object(Kind::kConnection) {}
    SessionData session;
    std::string host;
    uint16_t port = 0;
};

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

struct Request : Object {
    Request() : Object(Kind::kRequest) {}
    SessionData session;
    std::string host;
    uint16_t port = 0;
    std::string verb;
    std::string object;
    uint32_t flags = 0;
    std::string proxy_username;
    SecretText proxy_password;
    std::string url;  // set for a request opened by URL

    // The response of the last send.
    bool answered = false;
    long status = 0;
    std::string body;
    std::size_t read_offset = 0;
    uint32_t read_error = 0;     // the transfer broke off after the status
    bool out_of_memory = false;  // the body did not fit in memory
};

template <typename T>
T* as(Handle handle, Kind kind) {
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->kind != kind)
        return nullptr;
    return static_cast<T*>(object);
}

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

// The proxy of a "scheme=url ..." list for one scheme; an entry without a
// scheme serves every scheme. Empty: go direct.
std::string proxy_for_scheme(const std::string& list, const std::string& scheme) {
    std::string fallback;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find_first_of(" ;", pos);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty())
            continue;
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (fallback.empty())
                fallback = entry;
        } else if (entry.compare(0, eq, scheme) == 0) {
            return entry.substr(eq + 1);
        }
    }
    return fallback;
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

// One transfer of a request: where its body goes, and whether the final
// response's header block arrived whole (a transfer that breaks off inside
// the headers got no response, whatever its status line said).
struct Transfer {
    CURL* easy = nullptr;
    Request* request = nullptr;
    bool complete = false;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    Request& request = *transfer->request;
    try {
        if (request.body.empty() && request.body.capacity() < CURL_MAX_WRITE_SIZE) {
            // One allocation for an announced length; a length that does not
            // fit is no reason to fail before the body shows it is real.
            curl_off_t length = -1;
            curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && static_cast<uint64_t>(length) < request.body.max_size()) {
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
CurlList header_list(const char* headers, uint32_t length, bool& complete) {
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
    if (headers != nullptr) {
        std::string text(headers, length);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            if (end > pos)
                add(text.substr(pos, end - pos));
            pos = end + 2;
        }
    }
    add("Accept:");
    add("Expect:");
    return list;
}

// The request body, handed to libcurl piece by piece from our own buffer
// (which its owner wipes) instead of letting libcurl copy it into the
// request's header buffer. libcurl reads each piece into its upload buffer
// once the one before has gone out; wiping that buffer first and keeping the
// last byte for a piece of its own leaves one byte of the body there, even
// when libcurl frees its memory without wiping it.
struct Upload {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
};

size_t supply_body(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t room = size * count;
    wipe(buffer, room);
    const std::size_t left = upload->size - upload->offset;
    std::size_t piece = left > 1 ? left - 1 : left;
    if (piece > room)
        piece = room;
    std::memcpy(buffer, upload->data + upload->offset, piece);
    upload->offset += piece;
    return piece;
}

int rewind_body(void* user, curl_off_t offset, int origin) {
    auto* upload = static_cast<Upload*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > upload->size)
        return CURL_SEEKFUNC_CANTSEEK;
    upload->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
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

long timeout_seconds(uint32_t milliseconds) {
    return milliseconds == 0 ? 0 : static_cast<long>((milliseconds + 999) / 1000);
}

// Runs one transfer of the request and keeps its response.
bool perform(Request& request, const char* headers, uint32_t headers_length, const void* body,
             uint32_t body_length) {
    request.answered = false;
    request.status = 0;
    request.body.clear();
    request.read_offset = 0;
    request.read_error = 0;
    request.out_of_memory = false;

    curl_memory::t_failed = false;
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return fail(curl_memory::ran_out() ? kErrorOutOfMemory : kErrorInternetInternal);
    CURL* e = easy.get();
    // An option libcurl found no memory to copy would leave the request
    // other than asked (another proxy, no agent): the send fails instead.
    bool options_set = true;
    auto option = [e, &options_set](CURLoption name, auto value) {
        if (curl_easy_setopt(e, name, value) == CURLE_OUT_OF_MEMORY)
            options_set = false;
    };
    bool secure = (request.flags & kFlagSecure) != 0;
    std::string scheme = secure ? "https" : "http";
    std::string url = request.url;
    if (url.empty()) {
        url = scheme + "://" + url_host(request.host);
        if (request.port != 0)
            url += ":" + std::to_string(request.port);
        if (request.object.empty() || request.object.front() != '/')
            url += "/";
        url += request.object;
    } else {
        scheme = url.compare(0, 8, "https://") == 0 ? "https" : "http";
    }
    bool headers_complete = true;
    CurlList header_lines = header_list(headers, headers_length, headers_complete);
    if (!headers_complete)
        return fail(kErrorOutOfMemory);

    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_USERAGENT, request.session.agent.c_str());
    option(CURLOPT_HTTPHEADER, header_lines.get());
    option(CURLOPT_FOLLOWLOCATION, 0L);
    option(CURLOPT_WRITEFUNCTION, collect_body);
    Transfer transfer;
    transfer.easy = e;
    transfer.request = &request;
    option(CURLOPT_WRITEDATA, &transfer);
    option(CURLOPT_HEADERFUNCTION, watch_headers);
    option(CURLOPT_HEADERDATA, &transfer);
    Upload upload;
    if (request.verb == "POST") {
        option(CURLOPT_POST, 1L);
        upload.data = static_cast<const char*>(body);
        upload.size = body != nullptr ? body_length : 0;
        option(CURLOPT_READFUNCTION, supply_body);
        option(CURLOPT_READDATA, &upload);
        option(CURLOPT_SEEKFUNCTION, rewind_body);
        option(CURLOPT_SEEKDATA, &upload);
        option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload.size));
    } else if (request.verb != "GET") {
        option(CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    }

    // Certificates are always checked, against the process's shared trust
    // anchors.
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    if (scheme == "https")
        set_trust_anchors(e);

    switch (request.session.access_type) {
        case kOpenTypeDirect:
            option(CURLOPT_PROXY, "");  // ignores proxy variables too
            break;
        case kOpenTypeProxy: {
            std::string proxy = proxy_for_scheme(request.session.proxy_list, scheme);
            option(CURLOPT_PROXY, proxy.c_str());  // copied by libcurl
            // The session's bypass list is empty: no_proxy from the environment
            // must not send a request past the named proxy.
            option(CURLOPT_NOPROXY, "");
            break;
        }
        default:
            break;  // the system's settings: the proxy variables of the environment
    }
    // libcurl percent-decodes the proxy credentials it is given; every '%'
    // is encoded, so that they reach the proxy as they stand.
    SecretText proxy_username;
    SecretText proxy_password;
    if (!request.proxy_username.empty()) {
        proxy_username = percent_escaped(request.proxy_username);
        proxy_password = percent_escaped(request.proxy_password);
        option(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
        option(CURLOPT_PROXYUSERNAME, proxy_username.c_str());
        option(CURLOPT_PROXYPASSWORD, proxy_password.c_str());
    }

    uint32_t send_ms = request.session.send_timeout_ms;
    uint32_t receive_ms = request.session.receive_timeout_ms;
    if (send_ms != 0)
        option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(send_ms));
    uint32_t idle_ms = receive_ms > send_ms ? receive_ms : send_ms;
    if (idle_ms != 0) {
        // A transfer that stalls for the whole time-out is ended.
        option(CURLOPT_LOW_SPEED_LIMIT, 1L);
        option(CURLOPT_LOW_SPEED_TIME, timeout_seconds(idle_ms));
    }

    if (!options_set)
        return fail(kErrorOutOfMemory);

    CURLcode result = curl_easy_perform(e);
    // Whatever libcurl made of an allocation that failed (a host name it could
    // not resolve, a reply it could not read), the cause is memory.
    if (result != CURLE_OK && curl_memory::t_failed)
        result = CURLE_OUT_OF_MEMORY;
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    long connect_status = 0;
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (status <= 0 && connect_status == protocol::kStatusProxyAuthRequired && transfer.complete) {
        // The proxy demands credentials for the tunnel: answered like its
        // demand for a plain request, so the exchange can supply them.
        std::string().swap(request.body);
        request.answered = true;
        request.status = connect_status;
        return true;
    }
    if (status <= 0 || !transfer.complete) {
        // libcurl may call a header block cut short by the peer's close a
        // success; without its end there is no response.
        std::string().swap(request.body);
        return fail(result != CURLE_OK ? map_header_error(result, transfer, e)
                                       : kErrorHttpInvalidServerResponse);
    }
    request.answered = true;
    request.status = status;
    if (request.out_of_memory)
        request.read_error = kErrorOutOfMemory;
    else if (result != CURLE_OK)
        request.read_error = map_curl_error(result, e);
    return true;
}

class CurlInternet final : public Internet {
  public:
    // libcurl's memory goes through wiping callbacks: its copies of the body
    // and of the proxy credentials are wiped before they are freed.
    CurlInternet() {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_memory::allocate, curl_memory::release,
                             curl_memory::reallocate, curl_memory::duplicate,
                             curl_memory::allocate_zeroed);
        const unsigned before = curl_memory::t_allocations;
        curl_easy_cleanup(curl_easy_init());
        curl_memory::g_in_use = curl_memory::t_allocations != before;
    }

    Handle open(const char* agent, int32_t access_type, const char* proxy_list,
                const char* /*proxy_bypass*/, uint32_t /*flags*/) override {
        bool named = access_type == kOpenTypeProxy;
        if (access_type != kOpenTypePreconfig && access_type != kOpenTypeDirect && !named &&
            access_type != kOpenTypePreconfigNoAutoproxy) {
            return fail_handle(kErrorInvalidParameter);
        }
        // A named-proxy session needs its proxy list.
        if (named && (proxy_list == nullptr || *proxy_list == '\0')) {
            return fail_handle(kErrorInvalidParameter);
        }
        auto session = std::make_unique<Session>();
        session->data.agent = agent != nullptr ? agent : "";
        session->data.access_type = access_type;
        if (named)
            session->data.proxy_list = proxy_list;
        return session.release();
    }

    bool set_option(Handle handle, uint32_t option, const void* value, uint32_t length) override {
        if (value == nullptr)
            return fail(kErrorInvalidParameter);
        if (option == kOptionReceiveTimeout || option == kOptionSendTimeout) {
            if (length != sizeof(uint32_t))
                return fail(kErrorInsufficientBuffer);
            uint32_t ms = 0;
            std::memcpy(&ms, value, sizeof ms);
            SessionData* data = session_data(handle);
            if (data == nullptr)
                return fail(kErrorInvalidHandle);
            (option == kOptionReceiveTimeout ? data->receive_timeout_ms : data->send_timeout_ms) =
                ms;
            return true;
        }
        if (option == kOptionProxyUsername || option == kOptionProxyPassword) {
            auto* request = as<Request>(handle, Kind::kRequest);
            if (request == nullptr)
                return fail(kErrorInvalidHandle);
            const std::string_view text(static_cast<const char*>(value), length);
            if (option == kOptionProxyUsername)
                request->proxy_username = text;
            else
                request->proxy_password = text;
            return true;
        }
        return fail(kErrorInvalidParameter);
    }

    Handle connect(Handle session, const char* host, uint16_t port, const char* /*username*/,
                   const char* /*password*/, uint32_t service, uint32_t /*flags*/,
                   uintptr_t /*context*/) override {
        auto* parent = as<Session>(session, Kind::kSession);
        if (parent == nullptr)
            return fail_handle(kErrorInvalidHandle);
        if (service != kServiceHttp || host == nullptr || *host == '\0') {
            return fail_handle(kErrorInvalidParameter);
        }
        auto connection = std::make_unique<Connection>();
        connection->session = parent->data;
        connection->host = host;
        connection->port = port;
        return connection.release();
    }

    Handle open_request(Handle connection, const char* verb, const char* object,
                        const char* /*version*/, const char* /*referrer*/,
                        const char* const* /*accept_types*/, uint32_t flags,
                        uintptr_t /*context*/) override {
        auto* parent = as<Connection>(connection, Kind::kConnection);
        if (parent == nullptr)
            return fail_handle(kErrorInvalidHandle);
        auto request = std::make_unique<Request>();
        request->session = parent->session;
        request->host = parent->host;
        request->port = parent->port;
        request->verb = verb != nullptr && *verb != '\0' ? verb : "GET";
        request->object = object != nullptr ? object : "/";
        request->flags = flags;
        return request.release();
    }

    bool send_request(Handle handle, const char* headers, uint32_t headers_length, const void* body,
                      uint32_t body_length) override {
        auto* request = as<Request>(handle, Kind::kRequest);
        if (request == nullptr)
            return fail(kErrorInvalidHandle);
        if (!valid_host(request->host))
            return fail(kErrorInternetNameNotResolved);
        return perform(*request, headers, headers_length, body, body_length);
    }

    bool query_info(Handle handle, uint32_t info_level, uint32_t* value) override {
        auto* request = as<Request>(handle, Kind::kRequest);
        if (request == nullptr)
            return fail(kErrorInvalidHandle);
        if (info_level != kQueryStatusCodeNumber || value == nullptr) {
            return fail(kErrorInvalidParameter);
        }
        if (!request->answered)
            return fail(kErrorIncorrectHandleState);
        *value = static_cast<uint32_t>(request->status);
        return true;
    }

    uint32_t error_dialog(Window, Handle, uint32_t, uint32_t, void**) override {
        return kErrorCancelled;  // no interactive dialog on this platform
    }

    bool read_file(Handle handle, void* buffer, uint32_t wanted, uint32_t* read) override {
        auto* request = as<Request>(handle, Kind::kRequest);
        if (request == nullptr)
            return fail(kErrorInvalidHandle);
        if (read == nullptr || (buffer == nullptr && wanted != 0)) {
            return fail(kErrorInvalidParameter);
        }
        *read = 0;
        if (!request->answered)
            return fail(kErrorIncorrectHandleState);
        std::size_t left = request->body.size() - request->read_offset;
        if (left == 0) {
            if (request->read_error != 0)
                return fail(request->read_error);
            return true;
        }
        std::size_t n = left < wanted ? left : wanted;
        std::memcpy(buffer, request->body.data() + request->read_offset, n);
        request->read_offset += n;
        *read = static_cast<uint32_t>(n);
        return true;
    }

    bool close_handle(Handle handle) override {
        auto* object = static_cast<Object*>(handle);
        if (object == nullptr)
            return fail(kErrorInvalidHandle);
        delete object;
        return true;
    }

    bool get_connected_state(uint32_t* flags, uint32_t /*reserved*/) override {
        if (!platform::connected_state(flags))
            return fail(kErrorInternetDisconnected);
        return true;
    }

    bool canonicalize_url(const char* url, char* buffer, uint32_t* length, uint32_t flags) override;

    Handle open_url(Handle session, const char* url, const char* headers, uint32_t headers_length,
                    uint32_t flags, uintptr_t /*context*/) override {
        auto* parent = as<Session>(session, Kind::kSession);
        if (parent == nullptr)
            return fail_handle(kErrorInvalidHandle);
        if (url == nullptr ||
            (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
            return fail_handle(kErrorInternetUnrecognizedScheme);
        }
        auto request = std::make_unique<Request>();
        request->session = parent->data;
        request->verb = "GET";
        request->url = url;
        request->flags = flags;
        if (!perform(*request, headers, headers_length, nullptr, 0))
            return nullptr;
        return request.release();
    }

    uint32_t last_error() override { return t_last_error; }

    ProxyUse proxy_in_effect(Handle session, const char* url) override;

    uint32_t read_body(Handle handle, uint32_t chunk_size, std::string& text) override {
        auto* request = as<Request>(handle, Kind::kRequest);
        // The whole body is here already: hand it over instead of copying it.
        if (request != nullptr && request->answered && request->read_offset == 0 && text.empty()) {
            text.swap(request->body);
            std::string().swap(request->body);
            request->read_offset = 0;
            return request->read_error;
        }
        return Internet::read_body(handle, chunk_size, text);
    }

  private:
    static SessionData* session_data(Handle handle) {
        if (auto* session = as<Session>(handle, Kind::kSession))
            return &session->data;
        if (auto* connection = as<Connection>(handle, Kind::kConnection)) {
            return &connection->session;
        }
        if (auto* request = as<Request>(handle, Kind::kRequest))
            return &request->session;
        return nullptr;
    }
};

// libcurl's own choice: the session's proxy list, or for the system settings
// the proxy variables it reads (http_proxy in lower case only, then
// <scheme>_proxy, ALL_PROXY). Whether no_proxy exempts a host is libcurl's
// judgement alone, so a no_proxy list makes the answer "maybe".
ProxyUse CurlInternet::proxy_in_effect(Handle session, const char* url) {
    auto* data = as<Session>(session, Kind::kSession);
    if (data == nullptr || url == nullptr)
        return ProxyUse::kMaybe;
    const std::string scheme = std::strncmp(url, "https://", 8) == 0 ? "https" : "http";
    switch (data->data.access_type) {
        case kOpenTypeDirect:
            return ProxyUse::kNo;
        case kOpenTypeProxy:
            return proxy_for_scheme(data->data.proxy_list, scheme).empty() ? ProxyUse::kNo
                                                                           : ProxyUse::kYes;
        default:
            break;
    }
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const bool proxy =
        scheme == "http" ? set("http_proxy") : set("https_proxy") || set("HTTPS_PROXY");
    if (!proxy && !set("all_proxy") && !set("ALL_PROXY"))
        return ProxyUse::kNo;
    return set("no_proxy") || set("NO_PROXY") ? ProxyUse::kMaybe : ProxyUse::kYes;
}

bool CurlInternet::canonicalize_url(const char* url, char* buffer, uint32_t* length,
                                    uint32_t flags) {
    if (url == nullptr || length == nullptr)
        return fail(kErrorInvalidParameter);
    // Bytes that cannot stand in a URL are percent-encoded after the
    // authority; '%' itself only when the caller asks for it. The host is
    // left for libcurl to judge.
    const std::string text = url;
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        return fail(kErrorInternetInvalidUrl);
    std::size_t rest = text.find_first_of("/?#", scheme_end + 3);
    if (rest == std::string::npos)
        rest = text.size();
    std::string encoded = text.substr(0, rest);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = rest; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool unsafe = c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr ||
                            (c == '%' && (flags & kCanonicalizeEncodePercent) != 0);
        if (unsafe) {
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
        return fail(kErrorOutOfMemory);
    if (curl_url_set(handle.get(), CURLUPART_URL, encoded.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return fail(kErrorInternetInvalidUrl);
    }
    char* canonical = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &canonical, 0) != CURLUE_OK ||
        canonical == nullptr) {
        return fail(kErrorInternetInvalidUrl);
    }
    std::unique_ptr<char, void (*)(void*)> owned(canonical, curl_free);
    const std::size_t needed = std::strlen(canonical) + 1;
    if (buffer == nullptr || needed > *length) {
        *length = static_cast<uint32_t>(needed);
        return fail(kErrorInsufficientBuffer);
    }
    std::memcpy(buffer, canonical, needed);
    *length = static_cast<uint32_t>(needed - 1);  // the characters written, without the zero
    return true;
}

}  // namespace

Internet& default_internet() {
    static CurlInternet internet;  // libcurl's global set-up runs once, thread-safely
    return internet;
}

}  // namespace qlgate::net
