// The internet layer over WinINet: every operation is the platform call of
// the same name, with the arguments passed through unchanged, so the exchange
// gets the platform's own proxy handling, certificate checks and error codes.
#include <windows.h>
#include <wininet.h>

#include <cstdlib>
#include <new>

#include "platform/connected_state.h"
#include "transport/internet.h"

namespace qlgate::net {

// Our constants are the platform's values; the scripted tests and the libcurl
// backend rely on them being the same on both builds.
static_assert(kOpenTypePreconfig == INTERNET_OPEN_TYPE_PRECONFIG);
static_assert(kOpenTypeDirect == INTERNET_OPEN_TYPE_DIRECT);
static_assert(kOpenTypeProxy == INTERNET_OPEN_TYPE_PROXY);
static_assert(kOpenTypePreconfigNoAutoproxy == INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY);
static_assert(kFlagReload == INTERNET_FLAG_RELOAD);
static_assert(kFlagNoUi == INTERNET_FLAG_NO_UI);
static_assert(kFlagNoCacheWrite == INTERNET_FLAG_NO_CACHE_WRITE);
static_assert(kFlagKeepConnection == INTERNET_FLAG_KEEP_CONNECTION);
static_assert(kFlagSecure == INTERNET_FLAG_SECURE);
static_assert(kServiceHttp == INTERNET_SERVICE_HTTP);
static_assert(kOptionSendTimeout == INTERNET_OPTION_SEND_TIMEOUT);
static_assert(kOptionReceiveTimeout == INTERNET_OPTION_RECEIVE_TIMEOUT);
static_assert(kOptionProxyUsername == INTERNET_OPTION_PROXY_USERNAME);
static_assert(kOptionProxyPassword == INTERNET_OPTION_PROXY_PASSWORD);
static_assert(kQueryStatusCodeNumber == (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER));
static_assert(kErrorIncorrectPassword == ERROR_INTERNET_INCORRECT_PASSWORD);
static_assert(kErrorForceRetry == ERROR_INTERNET_FORCE_RETRY);
static_assert(kDialogFlags ==
              (FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
               FLAGS_ERROR_UI_FLAGS_GENERATE_DATA));
static_assert(kCanonicalizeEncodePercent == ICU_ENCODE_PERCENT);
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(kErrorOutOfMemory == ERROR_OUTOFMEMORY);
static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(kErrorCancelled == ERROR_CANCELLED);
static_assert(kErrorInternetTimeout == ERROR_INTERNET_TIMEOUT);
static_assert(kErrorInternetInternal == ERROR_INTERNET_INTERNAL_ERROR);
static_assert(kErrorInternetInvalidUrl == ERROR_INTERNET_INVALID_URL);
static_assert(kErrorInternetUnrecognizedScheme == ERROR_INTERNET_UNRECOGNIZED_SCHEME);
static_assert(kErrorInternetNameNotResolved == ERROR_INTERNET_NAME_NOT_RESOLVED);
static_assert(kErrorIncorrectHandleState == ERROR_INTERNET_INCORRECT_HANDLE_STATE);
static_assert(kErrorInternetCannotConnect == ERROR_INTERNET_CANNOT_CONNECT);
static_assert(kErrorInternetConnectionAborted == ERROR_INTERNET_CONNECTION_ABORTED);
static_assert(kErrorInternetConnectionReset == ERROR_INTERNET_CONNECTION_RESET);
static_assert(kErrorInternetCertDateInvalid == ERROR_INTERNET_SEC_CERT_DATE_INVALID);
static_assert(kErrorInternetCertNameInvalid == ERROR_INTERNET_SEC_CERT_CN_INVALID);
static_assert(kErrorInternetInvalidCa == ERROR_INTERNET_INVALID_CA);
static_assert(kErrorHttpInvalidServerResponse == ERROR_HTTP_INVALID_SERVER_RESPONSE);
static_assert(kErrorInternetDisconnected == ERROR_INTERNET_DISCONNECTED);
// mingw's wininet.h has no name for this code.
static_assert(kErrorInternetSecureFailure == INTERNET_ERROR_BASE + 175);
static_assert(kConnectionLan == INTERNET_CONNECTION_LAN);
static_assert(sizeof(Window) == sizeof(HWND));
static_assert(sizeof(uint32_t) == sizeof(DWORD));

namespace {

// What this layer hands out for a platform handle. WinINet ends a body that
// breaks off before its Content-Length like a complete one (a read that
// succeeds with 0 bytes), so a request's handle counts the bytes read to
// tell the two apart.
struct Native {
    HINTERNET handle;
    uint64_t received = 0;
};

// Takes over `handle`; none (and the handle closed) when out of memory.
Handle wrap(HINTERNET handle) {
    if (handle == nullptr)
        return nullptr;
    auto* own = new (std::nothrow) Native{handle};
    if (own == nullptr) {
        InternetCloseHandle(handle);
        SetLastError(ERROR_OUTOFMEMORY);
    }
    return own;
}

Native* own(Handle handle) {
    return static_cast<Native*>(handle);
}

HINTERNET native(Handle handle) {
    return handle != nullptr ? own(handle)->handle : nullptr;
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

class WinInet final : public Internet {
  public:
    Handle open(const char* agent, int32_t access_type, const char* proxy_list,
                const char* proxy_bypass, uint32_t flags) override {
        return wrap(
            InternetOpenA(agent, static_cast<DWORD>(access_type), proxy_list, proxy_bypass, flags));
    }

    bool set_option(Handle handle, uint32_t option, const void* value, uint32_t length) override {
        // A null handle would set the option for the whole process.
        if (handle == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // The platform takes a mutable pointer but only reads the value.
        return InternetSetOptionA(native(handle), option, const_cast<void*>(value), length) !=
               FALSE;
    }

    Handle connect(Handle session, const char* host, uint16_t port, const char* username,
                   const char* password, uint32_t service, uint32_t flags,
                   uintptr_t context) override {
        return wrap(InternetConnectA(native(session), host, port, username, password, service,
                                     flags, context));
    }

    Handle open_request(Handle connection, const char* verb, const char* object,
                        const char* version, const char* referrer, const char* const* accept_types,
                        uint32_t flags, uintptr_t context) override {
        return wrap(HttpOpenRequestA(native(connection), verb, object, version, referrer,
                                     const_cast<LPCSTR*>(accept_types), flags, context));
    }

    bool send_request(Handle request, const char* headers, uint32_t headers_length,
                      const void* body, uint32_t body_length) override {
        return HttpSendRequestA(native(request), headers, headers_length, const_cast<void*>(body),
                                body_length) != FALSE;
    }

    bool query_info(Handle request, uint32_t info_level, uint32_t* value) override {
        if (value == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        DWORD number = 0;
        DWORD size = sizeof number;
        if (HttpQueryInfoA(native(request), info_level, &number, &size, nullptr) == FALSE)
            return false;
        *value = number;
        return true;
    }

    uint32_t error_dialog(Window owner, Handle request, uint32_t error, uint32_t flags,
                          void** data) override {
        return InternetErrorDlg(static_cast<HWND>(owner), native(request), error, flags, data);
    }

    bool read_file(Handle request, void* buffer, uint32_t wanted, uint32_t* read) override {
        if (read == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        *read = 0;
        if (request == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        DWORD count = 0;
        if (InternetReadFile(native(request), buffer, wanted, &count) == FALSE)
            return false;
        uint64_t promised = 0;
        if (count == 0 && content_length(native(request), promised) &&
            own(request)->received < promised) {
            SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
            return false;
        }
        own(request)->received += count;
        *read = count;
        return true;
    }

    bool close_handle(Handle handle) override {
        if (handle == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        const bool closed = InternetCloseHandle(native(handle)) != FALSE;
        delete own(handle);
        return closed;
    }

    bool get_connected_state(uint32_t* flags, uint32_t /*reserved*/) override {
        return platform::connected_state(flags);  // InternetGetConnectedState
    }

    bool canonicalize_url(const char* url, char* buffer, uint32_t* length,
                          uint32_t flags) override {
        if (length == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        DWORD size = *length;
        const bool done = InternetCanonicalizeUrlA(url, buffer, &size, flags) != FALSE;
        *length = size;
        return done;
    }

    Handle open_url(Handle session, const char* url, const char* headers, uint32_t headers_length,
                    uint32_t flags, uintptr_t context) override {
        return wrap(
            InternetOpenUrlA(native(session), url, headers, headers_length, flags, context));
    }

    // The platform's two out-of-memory codes are one to callers: 14, whose
    // text says whether the request had gone out.
    uint32_t last_error() override {
        const DWORD error = GetLastError();
        return error == ERROR_NOT_ENOUGH_MEMORY ? ERROR_OUTOFMEMORY : error;
    }
};

}  // namespace

Internet& default_internet() {
    static WinInet internet;  // no state of its own: all of it is per handle
    return internet;
}

}  // namespace qlgate::net
