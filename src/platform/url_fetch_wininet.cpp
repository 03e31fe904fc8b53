// The URL fetch over WinINet: InternetOpenUrlA under the system's proxy
// settings on a session of its own, and InternetCanonicalizeUrlA.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/http_status.h"
#include "platform/internet.h"
#include "platform/request_wininet.h"
#include "platform/url_fetch.h"

namespace qlgate::net {
namespace {

constexpr DWORD kFetchReadSize = 1024;  // bytes per InternetReadFile call

}  // namespace

PlatformUrlFetch::PlatformUrlFetch() = default;

uint32_t PlatformUrlFetch::canonicalize_url(const std::string& url, std::size_t room,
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

FetchResult PlatformUrlFetch::fetch(const std::string& url, const std::string& agent,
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
    if (fetched.status == http::kStatusOk) {
        fetched.read_error =
            read_all(static_cast<HINTERNET>(request.get()), kFetchReadSize, fetched.body);
    }
    return fetched;  // the request, then the session, are closed here
}

UrlFetch& default_url_fetch() {
    static PlatformUrlFetch fetch;  // no state of its own
    return fetch;
}

}  // namespace qlgate::net
