// Posts a generated body of SIZE bytes through an HTTP proxy that demands
// Basic credentials, streamed: HttpSendRequestEx with the total size,
// InternetWriteFile in pieces, HttpEndRequest, then the status. On a 407 the
// proxy credentials are set and the request is sent again, as the platform
// documents for HttpSendRequestEx (a failed HttpEndRequest with
// ERROR_INTERNET_FORCE_RETRY also sends again). Every call and its error code
// is printed, so a run shows what the platform did.
//
//   stream_post.exe PROXY_PORT SIZE [piece=BYTES] [requests=N] [drain] [preset] [whole]
//                   [end-after-failure] [host=ADDRESS:PORT]
//
// requests=N posts are made one after another on one session and connection
// handle (the later ones show whether the platform reuses the connection and
// the credentials). "drain" reads a 407's body before sending again; "preset"
// sets the credentials before the first send; "whole" sends the body with
// HttpSendRequest instead, for comparison; "end-after-failure" calls
// HttpEndRequest after a failed write, to see whether an early answer is read.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kUser[] = "proxy-user";
constexpr char kPassword[] = "proxy-secret";
// Never resolved: the proxy answers itself (host=ADDRESS:PORT names an origin
// behind a real proxy).
std::string host = "gateway.invalid";
INTERNET_PORT host_port = 80;
constexpr int kMaxSends = 5;
bool end_after_failure = false;

// The body the proxy expects: the same rule on both ends.
char body_byte(std::size_t i) {
    return static_cast<char>('a' + (i * 7 + i / 1000) % 26);
}

double now_ms() {
    return static_cast<double>(GetTickCount());
}

double start_ms = 0;

// Set on every handle, as the library does: some platforms honour them only
// on the request.
void set_timeouts(HINTERNET handle) {
    DWORD timeout = 15000;
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
}

void say(const char* call, BOOL ok, const char* extra = "") {
    const DWORD error = ok ? 0 : GetLastError();
    std::printf("%8.0f ms  %-22s %s  error=%lu %s\n", now_ms() - start_ms, call,
                ok ? "ok    " : "FAILED", static_cast<unsigned long>(error), extra);
    std::fflush(stdout);
}

DWORD status_of(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    BOOL ok = HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                             &size, nullptr);
    char extra[64];
    std::snprintf(extra, sizeof extra, "status=%lu", static_cast<unsigned long>(status));
    say("HttpQueryInfo(status)", ok, extra);
    return ok ? status : 0;
}

std::string read_reply(HINTERNET request) {
    std::string text;
    char piece[4096];
    for (;;) {
        DWORD count = 0;
        BOOL ok = InternetReadFile(request, piece, sizeof piece, &count);
        if (!ok) {
            say("InternetReadFile", ok);
            break;
        }
        if (count == 0)
            break;
        text.append(piece, count);
    }
    return text;
}

bool set_credentials(HINTERNET request) {
    BOOL ok = InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(kUser),
                                 sizeof kUser - 1);
    say("SetOption(user)", ok);
    BOOL ok2 = InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD,
                                  const_cast<char*>(kPassword), sizeof kPassword - 1);
    say("SetOption(password)", ok2);
    return ok && ok2;
}

// One send of the streamed body; false when a call failed without asking to
// send again. `retry` is set on ERROR_INTERNET_FORCE_RETRY.
bool send_streamed(HINTERNET request, std::size_t size, std::size_t piece, bool& retry) {
    retry = false;
    INTERNET_BUFFERSA buffers = {};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = static_cast<DWORD>(size);
    BOOL ok = HttpSendRequestExA(request, &buffers, nullptr, 0, 0);
    say("HttpSendRequestEx", ok);
    if (!ok)
        return false;
    std::string chunk(piece, '\0');
    std::size_t written = 0;
    int writes = 0;
    while (written < size) {
        const std::size_t n = size - written < piece ? size - written : piece;
        for (std::size_t i = 0; i < n; ++i)
            chunk[i] = body_byte(written + i);
        DWORD count = 0;
        ok = InternetWriteFile(request, chunk.data(), static_cast<DWORD>(n), &count);
        ++writes;
        if (!ok || count != n) {
            char extra[96];
            std::snprintf(extra, sizeof extra, "at byte %zu, wrote %lu of %zu", written,
                          static_cast<unsigned long>(count), n);
            say("InternetWriteFile", ok, extra);
            if (!ok) {
                // Whether the platform still reads the answer that came
                // while the body was refused.
                if (end_after_failure) {
                    say("HttpEndRequest", HttpEndRequestA(request, nullptr, 0, 0));
                    status_of(request);
                }
                return false;
            }
        }
        written += count;
    }
    char extra[64];
    std::snprintf(extra, sizeof extra, "%zu bytes in %d writes", written, writes);
    say("InternetWriteFile(all)", TRUE, extra);
    ok = HttpEndRequestA(request, nullptr, 0, 0);
    say("HttpEndRequest", ok);
    if (!ok) {
        retry = GetLastError() == ERROR_INTERNET_FORCE_RETRY;
        return retry;
    }
    return true;
}

bool send_whole(HINTERNET request, const std::string& body) {
    BOOL ok = HttpSendRequestA(request, nullptr, 0, const_cast<char*>(body.data()),
                               static_cast<DWORD>(body.size()));
    say("HttpSendRequest", ok);
    return ok != FALSE;
}

// One POST with the documented 407 loop; returns the final status.
DWORD post(HINTERNET connection, int index, std::size_t size, std::size_t piece, bool drain,
           bool preset, bool whole) {
    std::printf("--- request %d\n", index);
    char path[64];
    std::snprintf(path, sizeof path, "/batch?n=%d", index);
    HINTERNET request =
        HttpOpenRequestA(connection, "POST", path, "HTTP/1.1", nullptr, nullptr,
                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_CACHE_WRITE |
                             INTERNET_FLAG_KEEP_CONNECTION,
                         0);
    say("HttpOpenRequest", request != nullptr);
    if (request == nullptr)
        return 0;
    set_timeouts(request);
    const char type[] = "Content-Type: application/x-www-form-urlencoded";
    HttpAddRequestHeadersA(request, type, sizeof type - 1, HTTP_ADDREQ_FLAG_ADD);
    std::string body;
    if (whole) {
        body.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            body[i] = body_byte(i);
    }
    DWORD status = 0;
    bool credentials_set = preset && set_credentials(request);
    for (int send = 1; send <= kMaxSends; ++send) {
        std::printf("  send %d\n", send);
        bool retry = false;
        bool ok = whole ? send_whole(request, body) : send_streamed(request, size, piece, retry);
        if (!ok)
            break;
        if (retry)
            continue;
        status = status_of(request);
        if (status == HTTP_STATUS_PROXY_AUTH_REQ && !credentials_set) {
            if (drain) {
                std::string reply = read_reply(request);
                std::printf("  407 body drained: %zu bytes\n", reply.size());
            }
            credentials_set = set_credentials(request);
            continue;
        }
        std::string reply = read_reply(request);
        std::printf("  reply: %s\n", reply.c_str());
        break;
    }
    InternetCloseHandle(request);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: stream_post PROXY_PORT SIZE [piece=BYTES] [requests=N] "
                     "[drain] [preset] [whole]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::size_t size = std::strtoul(argv[2], nullptr, 10);
    std::size_t piece = 65536;
    int requests = 1;
    bool drain = false, preset = false, whole = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strncmp(argv[i], "piece=", 6) == 0)
            piece = std::strtoul(argv[i] + 6, nullptr, 10);
        else if (std::strncmp(argv[i], "requests=", 9) == 0)
            requests = std::atoi(argv[i] + 9);
        drain = drain || std::strcmp(argv[i], "drain") == 0;
        preset = preset || std::strcmp(argv[i], "preset") == 0;
        whole = whole || std::strcmp(argv[i], "whole") == 0;
        end_after_failure = end_after_failure || std::strcmp(argv[i], "end-after-failure") == 0;
        if (std::strncmp(argv[i], "host=", 5) == 0) {
            host = argv[i] + 5;
            const std::size_t colon = host.find(':');
            if (colon != std::string::npos) {
                host_port = static_cast<INTERNET_PORT>(std::atoi(host.c_str() + colon + 1));
                host.resize(colon);
            }
        }
    }
    start_ms = now_ms();

    char proxy[64];
    std::snprintf(proxy, sizeof proxy, "http=127.0.0.1:%d", port);
    HINTERNET session = InternetOpenA("probe", INTERNET_OPEN_TYPE_PROXY, proxy, "", 0);
    say("InternetOpen", session != nullptr);
    set_timeouts(session);
    HINTERNET connection = InternetConnectA(session, host.c_str(), host_port, nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    say("InternetConnect", connection != nullptr);
    set_timeouts(connection);
    DWORD last = 0;
    for (int i = 1; i <= requests; ++i)
        last = post(connection, i, size, piece, drain, preset, whole);
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
    std::printf("final status %lu\n", static_cast<unsigned long>(last));
    return last == HTTP_STATUS_OK ? 0 : 1;
}
