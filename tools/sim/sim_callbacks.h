// Delivery receipts and inbound messages pushed to a callback URL
// (--callback): one form POST per state change of a recipient and per
// inbound message, from a thread of its own, in the order they happen.
#ifndef QLGATE_SIM_CALLBACKS_H
#define QLGATE_SIM_CALLBACKS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "sim/sim_model.h"
#include "sim/sim_server.h"

namespace qlsim {

class CallbackNotifier : public Observer {
  public:
    using Log = std::function<void(const std::string&)>;
    // `log` (may be empty) receives one line per POST.
    CallbackNotifier(HttpUrl url, std::string url_text, Log log);
    ~CallbackNotifier() override;
    CallbackNotifier(const CallbackNotifier&) = delete;
    CallbackNotifier& operator=(const CallbackNotifier&) = delete;

    void submitted(const Submission& submission) override;
    void received(const InboundMessage& message) override;
    void reset() override;

  private:
    void run();
    void post(const std::string& body, const std::string& what);

    const HttpUrl url_;
    const std::string url_text_;
    const Log log_;
    const Clock::time_point started_;  // changes before it (from a state file) are not posted
    std::mutex mutex_;
    std::condition_variable wake_;
    // Form bodies by the time they are due; the sequence keeps equal times in order.
    std::map<std::tuple<Clock::time_point, std::uint64_t>, std::pair<std::string, std::string>>
        due_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qlsim

#endif
