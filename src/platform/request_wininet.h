// What a POST and the URL fetch share of WinINet: the flags and header of
// every request, handles that close themselves, the time-outs, the last
// error in the platform's codes, and the read of a reply's body.
#ifndef QLGATE32_PLATFORM_REQUEST_WININET_H
#define QLGATE32_PLATFORM_REQUEST_WININET_H

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qlgate::net {

constexpr DWORD kQueryStatusNumber = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;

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
void set_timeouts(HINTERNET handle, uint32_t milliseconds);

// The last error, never 0 after a failure, in the platform's own codes.
uint32_t last_error();

// Appends the rest of the body to `text`, `chunk_size` bytes at a time
// straight into it; 0, or the platform's code of a failed read (an
// incomplete body and one beyond any gateway's reply among them).
uint32_t read_all(HINTERNET request, DWORD chunk_size, std::string& text);

}  // namespace qlgate::net

#endif
