// What the library knows about the export that runs on this thread while it
// runs: whether its request has been handed to the network yet (so that an
// allocation failure can say whether the gateway may have it), and the
// account password of its record (so that the trace can mask it exactly).
// Nothing outlives the call: the scope puts back what was there before.
#ifndef QLGATE32_INTERNAL_CALL_PROGRESS_H
#define QLGATE32_INTERNAL_CALL_PROGRESS_H

#include <string_view>

namespace qlgate {

struct CallProgress {
    bool request_sent = false;
    std::string_view account_password;  // the caller's record field, valid during the call
};

// The progress of the call on this thread (empty outside an export).
CallProgress& current_call() noexcept;

// One export's call: starts empty, restores the thread's state on the way out.
class CallScope {
  public:
    CallScope() noexcept : saved_(current_call()) { current_call() = CallProgress{}; }
    ~CallScope() { current_call() = saved_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    CallProgress saved_;
};

}  // namespace qlgate

#endif
