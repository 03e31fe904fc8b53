#include "transport/call_progress.h"

namespace qlgate {

// clang's CodeView would name the variable by a symbol that emulated TLS
// (the Windows DLLs', which XP needs) never defines: it is left out there.
#if defined(_WIN32) && defined(__clang__)
#define QLGATE32_TLS_NO_DEBUG_INFO __attribute__((nodebug))
#else
#define QLGATE32_TLS_NO_DEBUG_INFO
#endif

CallProgress& current_call() noexcept {
    QLGATE32_TLS_NO_DEBUG_INFO thread_local CallProgress progress;
    return progress;
}

}  // namespace qlgate
