// The internet layer: the platform internet operations the library relies on,
// behind an interface so that the exchange is written once and a backend can
// be swapped (libcurl here, the platform's own API elsewhere).
//
// Every operation reports failure by its result alone (a null handle or
// false) and leaves a nonzero error code for last_error() on the calling
// thread.
#ifndef QLGATE32_TRANSPORT_INTERNET_H
#define QLGATE32_TRANSPORT_INTERNET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlgate::net {

using Handle = void*;
using Window = void*;

// Session access types.
constexpr int32_t kOpenTypePreconfig = 0;  // the system's proxy settings
constexpr int32_t kOpenTypeDirect = 1;
constexpr int32_t kOpenTypeProxy = 3;  // the proxy list given to open()
constexpr int32_t kOpenTypePreconfigNoAutoproxy = 4;

// Request flags.
constexpr uint32_t kFlagReload = 0x80000000u;
constexpr uint32_t kFlagNoUi = 0x00000200u;
constexpr uint32_t kFlagNoCacheWrite = 0x04000000u;  // the reply stays out of the disk cache
constexpr uint32_t kFlagKeepConnection = 0x00400000u;
constexpr uint32_t kFlagSecure = 0x00800000u;

constexpr uint32_t kServiceHttp = 3;

// Options of set_option().
constexpr uint32_t kOptionSendTimeout = 5;
constexpr uint32_t kOptionReceiveTimeout = 6;
constexpr uint32_t kOptionProxyUsername = 43;
constexpr uint32_t kOptionProxyPassword = 44;

constexpr uint32_t kQueryStatusCodeNumber = 0x00000013u | 0x20000000u;

// The credential dialog.
constexpr uint32_t kErrorIncorrectPassword = 12014;
constexpr uint32_t kErrorForceRetry = 12032;
constexpr uint32_t kDialogFlags = 1u | 2u | 4u;

constexpr uint32_t kCanonicalizeEncodePercent = 0x1000u;

// Error codes this layer reports.
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorCancelled = 1223;
constexpr uint32_t kErrorInternetTimeout = 12002;
constexpr uint32_t kErrorInternetInternal = 12004;
constexpr uint32_t kErrorInternetInvalidUrl = 12005;
constexpr uint32_t kErrorInternetUnrecognizedScheme = 12006;
constexpr uint32_t kErrorInternetNameNotResolved = 12007;
constexpr uint32_t kErrorIncorrectHandleState = 12019;
constexpr uint32_t kErrorInternetCannotConnect = 12029;
constexpr uint32_t kErrorInternetConnectionAborted = 12030;
constexpr uint32_t kErrorInternetConnectionReset = 12031;
constexpr uint32_t kErrorInternetCertDateInvalid = 12037;
constexpr uint32_t kErrorInternetCertNameInvalid = 12038;
constexpr uint32_t kErrorInternetInvalidCa = 12045;
constexpr uint32_t kErrorHttpInvalidServerResponse = 12152;
constexpr uint32_t kErrorInternetDisconnected = 12163;
constexpr uint32_t kErrorInternetSecureFailure = 12175;

// Whether a session's requests for a URL go through a proxy.
enum class ProxyUse { kNo, kYes, kMaybe };

// Flags of get_connected_state().
constexpr uint32_t kConnectionLan = 0x02;

class Internet {
  public:
    virtual ~Internet() = default;

    // A session; proxy_list is "scheme=url ..." or null, used with kOpenTypeProxy.
    virtual Handle open(const char* agent, int32_t access_type, const char* proxy_list,
                        const char* proxy_bypass, uint32_t flags) = 0;
    virtual bool set_option(Handle handle, uint32_t option, const void* value, uint32_t length) = 0;
    virtual Handle connect(Handle session, const char* host, uint16_t port, const char* username,
                           const char* password, uint32_t service, uint32_t flags,
                           uintptr_t context) = 0;
    virtual Handle open_request(Handle connection, const char* verb, const char* object,
                                const char* version, const char* referrer,
                                const char* const* accept_types, uint32_t flags,
                                uintptr_t context) = 0;
    // Sends the request and waits for the response's status and headers.
    virtual bool send_request(Handle request, const char* headers, uint32_t headers_length,
                              const void* body, uint32_t body_length) = 0;
    virtual bool query_info(Handle request, uint32_t info_level, uint32_t* value) = 0;
    virtual uint32_t error_dialog(Window owner, Handle request, uint32_t error, uint32_t flags,
                                  void** data) = 0;
    // Reads up to `wanted` bytes of the body; *read is 0 at its end.
    virtual bool read_file(Handle request, void* buffer, uint32_t wanted, uint32_t* read) = 0;
    virtual bool close_handle(Handle handle) = 0;
    virtual bool get_connected_state(uint32_t* flags, uint32_t reserved) = 0;
    // On a buffer that is too small: false, error 122 and *length the size needed.
    virtual bool canonicalize_url(const char* url, char* buffer, uint32_t* length,
                                  uint32_t flags) = 0;
    virtual Handle open_url(Handle session, const char* url, const char* headers,
                            uint32_t headers_length, uint32_t flags, uintptr_t context) = 0;
    // The error code of the operation that last failed on this thread.
    virtual uint32_t last_error() = 0;

    // Whether requests of `session` for `url` go through a proxy; a backend
    // that cannot tell answers kMaybe.
    virtual ProxyUse proxy_in_effect(Handle session, const char* url);
    // Appends the rest of the body to `text`, reading `chunk_size` bytes at a
    // time straight into it (a backend that holds the body may hand it over
    // instead). Returns 0, or the error code of a failed read (an allocation
    // failure gives kErrorOutOfMemory); `text` may then hold part of the body.
    virtual uint32_t read_body(Handle request, uint32_t chunk_size, std::string& text);
};

// The backend of this platform (libcurl or WinINet); stateless, shared by every call.
Internet& default_internet();

// Closes a handle of one internet layer when it goes out of scope.
class ScopedHandle {
  public:
    ScopedHandle(Internet& internet, Handle handle) : internet_(internet), handle_(handle) {}
    ~ScopedHandle() {
        if (handle_ != nullptr)
            internet_.close_handle(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    Internet& internet_;
    Handle handle_;
};

}  // namespace qlgate::net

#endif
