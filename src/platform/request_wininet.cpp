// The parts of a WinINet request that a POST and the URL fetch share.
#include "platform/request_wininet.h"

#include <cstdlib>
#include <new>

#include "platform/internet.h"

namespace qlgate::net {
namespace {

// Winsock's codes for a broken connection or a send that timed out, which
// Wine lets through where Windows reports its own (a reset in the middle of
// a body gives 10054; a body that a proxy stopped reading after its 407,
// 10060 once the send time-out is over).
constexpr DWORD kWsaConnectionAborted = 10053;
constexpr DWORD kWsaConnectionReset = 10054;
constexpr DWORD kWsaTimedOut = 10060;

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

}  // namespace

// The receive and send time-outs on `handle`. Set on every handle: some
// platforms honour them only on the connection or the request, not on the
// session alone. A failure is no reason to give up the exchange.
void set_timeouts(HINTERNET handle, uint32_t milliseconds) {
    DWORD value = milliseconds;
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
    InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
}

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

}  // namespace qlgate::net
