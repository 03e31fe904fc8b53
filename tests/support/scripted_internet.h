// A test double of the internet seam for the exchange's order of calls: its
// POSTs answer from a script and log every call, and it counts the
// exchanges it opened that are not closed yet.
#ifndef QLGATE32_TESTS_SUPPORT_SCRIPTED_INTERNET_H
#define QLGATE32_TESTS_SUPPORT_SCRIPTED_INTERNET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/internet.h"

namespace qlgate::test {

// One answer of the script to a send.
struct SendStep {
    bool sent = true;
    uint32_t send_error = 0;
    bool has_status = true;
    int32_t status = 200;
};

class ScriptedInternet final : public net::PlatformInternet {
  public:
    // The script.
    bool fail_open = false;
    std::vector<SendStep> sends{SendStep{}};  // the last one repeats
    std::vector<std::string> chunks;          // the body of a 200, in pieces
    bool fail_read_after_chunks = false;
    uint32_t read_error = 12030;
    bool dialog_retries = false;
    bool fail_credentials = false;
    net::ProxyUse proxy_answer = net::ProxyUse::kMaybe;

    // What happened: "open", "send", "credentials USER PASSWORD",
    // "dialog window", "read", "close", "system_proxy_in_effect URL".
    std::vector<std::string> log;
    net::PostTarget target;           // of the last open_post
    std::vector<std::string> bodies;  // the body as each send read it

    std::unique_ptr<net::PostExchange> open_post(const net::PostTarget& post) override;
    net::ProxyUse system_proxy_in_effect(const std::string& url) override;

    std::size_t exchanges_open() const { return opened_ - closed_; }
    std::size_t exchanges_opened() const { return opened_; }

    // The owner window the settings of a scripted exchange name.
    static inline int window_object = 0;
    static inline net::Window const kWindow = &window_object;

  private:
    class Exchange;
    std::size_t opened_ = 0;
    std::size_t closed_ = 0;
    std::size_t sends_done_ = 0;
};

}  // namespace qlgate::test

#endif
