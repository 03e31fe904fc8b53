// What the library knows about the export that runs on this thread while it
// runs: its name (for the trace's line), whether its request has been handed
// to the network yet (so that an allocation failure can say whether the
// gateway may have it), and the passwords its request puts into the body (so
// that the trace can mask each exactly, whatever bytes it holds).
// Nothing outlives the call: the scope puts back what was there before.
#ifndef QLGATE32_INTERNAL_CALL_PROGRESS_H
#define QLGATE32_INTERNAL_CALL_PROGRESS_H

#include <string_view>

namespace qlgate {

struct CallProgress {
    std::string_view export_name;  // empty outside an export
    bool request_sent = false;
    std::string_view account_password;  // the form's "password", valid during the call
    std::string_view login_password;    // the form's "login_password", likewise
};

// The progress of the call on this thread (empty outside an export).
CallProgress& current_call() noexcept;

// One call: starts empty but for the export's name (none for a request no
// export makes), restores the thread's state on the way out.
class CallScope {
  public:
    explicit CallScope(std::string_view export_name = {}) noexcept : saved_(current_call()) {
        current_call() = CallProgress{};
        current_call().export_name = export_name;
    }
    ~CallScope() { current_call() = saved_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    CallProgress saved_;
};

}  // namespace qlgate

#endif
