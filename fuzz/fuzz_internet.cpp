// A backend of the internet seam that answers from the fuzz input (and one
// of the URL fetch's that refuses every URL); it keeps count of its
// exchanges so that one left open shows, and reads every byte it is handed
// so that a bad pointer or size shows too.
#include "fuzz/fuzz_internet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/internet.h"
#include "platform/url_fetch.h"

namespace qlgate::fuzz {
namespace {

FuzzedDataProvider* g_input = nullptr;  // one fuzz input at a time, one thread
int g_open = 0;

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
constexpr int32_t kStatuses[] = {200, 200, 200, 407, 407, 404, 500, 302, 100, 0, 999999};

uint32_t error() {
    return g_input != nullptr ? g_input->PickValueInArray(kErrors) : 12029;
}

bool take(uint8_t percent) {
    return g_input != nullptr && g_input->ConsumeIntegralInRange<uint8_t>(0, 99) < percent;
}

// Every byte of a text handed over must be readable.
void touch(std::string_view text) {
    volatile char sink = 0;
    for (char c : text)
        sink = sink + c;
}

class FuzzPost final : public net::PostExchange {
  public:
    explicit FuzzPost(net::BodySource* body) : body_(body) { ++g_open; }
    ~FuzzPost() override { --g_open; }

    net::SendResult send() override {
        if (body_ != nullptr) {
            body_->rewind();
            std::string bytes;
            char buffer[512];
            for (std::size_t n; (n = body_->read(buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, n);
            if (bytes.size() != body_->size())
                std::abort();  // a body whose size is not its bytes
        }
        net::SendResult result;
        if (g_input == nullptr || take(10)) {
            result.error = error();
            return result;
        }
        result.sent = true;
        if (take(3))
            return result;  // no status could be read
        result.has_status = true;
        result.status = g_input->ConsumeBool() ? g_input->PickValueInArray(kStatuses)
                                               : g_input->ConsumeIntegral<int32_t>();
        return result;
    }
    bool set_proxy_credentials(std::string_view username, std::string_view password) override {
        touch(username);
        touch(password);
        return take(95);
    }
    bool ask_proxy_credentials(net::Window) override { return take(50); }
    uint32_t read_body(std::string& text) override {
        while (g_input != nullptr && !take(30)) {
            if (take(2))
                return error();
            text +=
                g_input->ConsumeBytesAsString(g_input->ConsumeIntegralInRange<uint32_t>(0, 4096));
        }
        return g_input == nullptr ? error() : 0;
    }

  private:
    net::BodySource* body_;
};

class FuzzInternet final : public net::Internet {
  public:
    std::unique_ptr<net::PostExchange> open_post(const net::PostTarget& target) override {
        touch(target.route.proxy_host);
        touch(target.route.host);
        touch(target.path);
        touch(target.headers);
        if (target.agent.empty() || take(3))
            return nullptr;
        return std::make_unique<FuzzPost>(target.body);
    }
    net::ProxyUse system_proxy_in_effect(const std::string& url) override {
        if (url.compare(0, 4, "http") != 0)
            std::abort();
        if (g_input == nullptr)
            return net::ProxyUse::kMaybe;
        return g_input->PickValueInArray(
            {net::ProxyUse::kNo, net::ProxyUse::kYes, net::ProxyUse::kMaybe});
    }
    bool online() override { return false; }
};

// No fuzz target fetches by URL; a fetch fails as one the platform refused.
class FuzzUrlFetch final : public net::UrlFetch {
  public:
    uint32_t canonicalize_url(const std::string&, std::size_t, std::string&,
                              std::size_t&) override {
        return error();
    }
    net::FetchResult fetch(const std::string&, const std::string&, uint32_t) override { return {}; }
};

}  // namespace

void answer_from(FuzzedDataProvider* input) {
    g_input = input;
}

int open_exchanges() {
    return g_open;
}

}  // namespace qlgate::fuzz

namespace qlgate::net {

Internet& default_internet() {
    static fuzz::FuzzInternet internet;
    return internet;
}

UrlFetch& default_url_fetch() {
    static fuzz::FuzzUrlFetch fetch;
    return fetch;
}

}  // namespace qlgate::net
