// A backend of the internet layer that answers from the fuzz input; it keeps
// count of its handles so that a handle left open shows.
#include "fuzz/fuzz_internet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/internet.h"

namespace qlgate::fuzz {
namespace {

FuzzedDataProvider* g_input = nullptr;  // one fuzz input at a time, one thread
int g_open = 0;
uint32_t g_last_error = 0;

struct Object {
    int kind;  // 0 session, 1 connection, 2 request
    bool answered = false;
    uint32_t status = 0;
};

// Codes the backends report; the fuzzer picks among them.
constexpr uint32_t kErrors[] = {
    net::kErrorOutOfMemory,
    net::kErrorInternetTimeout,
    net::kErrorInternetNameNotResolved,
    net::kErrorInternetCannotConnect,
    net::kErrorInternetConnectionAborted,
    net::kErrorInternetConnectionReset,
    net::kErrorInternetCertDateInvalid,
    net::kErrorHttpInvalidServerResponse,
    net::kErrorInternetSecureFailure,
    1,
};
constexpr uint32_t kStatuses[] = {200, 200, 200, 407, 407, 404, 500, 302, 100, 0, 999999};

bool fail() {
    g_last_error = g_input != nullptr ? g_input->PickValueInArray(kErrors) : 12029;
    return false;
}

net::Handle give(int kind) {
    ++g_open;
    return new Object{kind};
}

bool take(uint8_t percent) {
    return g_input != nullptr && g_input->ConsumeIntegralInRange<uint8_t>(0, 99) < percent;
}

Object* as(net::Handle handle, int kind) {
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->kind != kind)
        std::abort();  // the exchange passed a handle of the wrong kind
    return object;
}

class FuzzInternet final : public net::Internet {
  public:
    net::Handle open(const char* agent, int32_t, const char*, const char*, uint32_t) override {
        if (agent == nullptr || take(3))
            return fail(), nullptr;
        return give(0);
    }
    bool set_option(net::Handle handle, uint32_t, const void* value, uint32_t length) override {
        if (handle == nullptr || (value == nullptr && length != 0))
            std::abort();
        volatile char sink = 0;
        for (uint32_t i = 0; i < length; ++i)  // every byte passed must be readable
            sink = sink + static_cast<const char*>(value)[i];
        return take(95) || fail();
    }
    net::Handle connect(net::Handle session, const char* host, uint16_t, const char*, const char*,
                        uint32_t, uint32_t, uintptr_t) override {
        as(session, 0);
        if (host == nullptr || take(3))
            return fail(), nullptr;
        return give(1);
    }
    net::Handle open_request(net::Handle connection, const char*, const char* object, const char*,
                             const char*, const char* const*, uint32_t, uintptr_t) override {
        as(connection, 1);
        if (object == nullptr || take(3))
            return fail(), nullptr;
        return give(2);
    }
    bool send_request(net::Handle request, const char* headers, uint32_t headers_length,
                      const void* body, uint32_t body_length) override {
        Object* object = as(request, 2);
        if (headers != nullptr)
            (void)std::memchr(headers, 0, headers_length);  // readable
        if (body_length != 0)
            (void)std::memchr(body, 0, body_length);
        object->answered = false;
        if (g_input == nullptr || take(10))
            return fail();
        object->answered = true;
        object->status = g_input->ConsumeBool() ? g_input->PickValueInArray(kStatuses)
                                                : g_input->ConsumeIntegral<uint32_t>();
        return true;
    }
    bool query_info(net::Handle request, uint32_t, uint32_t* value) override {
        Object* object = as(request, 2);
        if (!object->answered || take(3))
            return fail();
        *value = object->status;
        return true;
    }
    uint32_t error_dialog(net::Window, net::Handle request, uint32_t, uint32_t, void**) override {
        as(request, 2);
        return take(50) ? net::kErrorForceRetry : net::kErrorCancelled;
    }
    bool read_file(net::Handle request, void* buffer, uint32_t wanted, uint32_t* read) override {
        as(request, 2);
        *read = 0;
        if (g_input == nullptr || take(2))
            return fail();
        std::string chunk = g_input->ConsumeBytesAsString(
            g_input->ConsumeIntegralInRange<uint32_t>(0, wanted < 4096 ? wanted : 4096));
        std::memcpy(buffer, chunk.data(), chunk.size());
        std::memset(static_cast<char*>(buffer) + chunk.size(), 0xa5, wanted - chunk.size());
        *read = static_cast<uint32_t>(chunk.size());
        return true;
    }
    bool close_handle(net::Handle handle) override {
        if (handle == nullptr)
            std::abort();
        --g_open;
        delete static_cast<Object*>(handle);
        return true;
    }
    bool get_connected_state(uint32_t* flags, uint32_t) override {
        if (flags != nullptr)
            *flags = 0;
        return fail();
    }
    bool canonicalize_url(const char*, char*, uint32_t*, uint32_t) override { return fail(); }
    net::Handle open_url(net::Handle, const char*, const char*, uint32_t, uint32_t,
                         uintptr_t) override {
        return fail(), nullptr;
    }
    uint32_t last_error() override { return g_last_error; }
    net::ProxyUse proxy_in_effect(net::Handle session, const char* url) override {
        as(session, 0);
        if (url == nullptr || std::strncmp(url, "http", 4) != 0)
            std::abort();
        if (g_input == nullptr)
            return net::ProxyUse::kMaybe;
        return g_input->PickValueInArray(
            {net::ProxyUse::kNo, net::ProxyUse::kYes, net::ProxyUse::kMaybe});
    }
};

}  // namespace

void answer_from(FuzzedDataProvider* input) {
    g_input = input;
}

int open_handles() {
    return g_open;
}

}  // namespace qlgate::fuzz

namespace qlgate::net {

Internet& default_internet() {
    static fuzz::FuzzInternet internet;
    return internet;
}

}  // namespace qlgate::net
