#include "transport/call_progress.h"

namespace qlgate {

CallProgress& current_call() noexcept {
    thread_local CallProgress progress;
    return progress;
}

}  // namespace qlgate
