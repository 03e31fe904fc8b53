// The state that smsapi_initialize_defaults keeps across calls: the last
// identifier handed out. One atomic, no lock; concurrent callers each get a
// value of their own.
#include "interface/stop_dup_id.h"

#include <atomic>

#include "platform/tick_count.h"

namespace qlgate {
namespace {

// 0 until the first identifier is handed out (0 is never one).
std::atomic<uint32_t> g_last_id{0};

// True when `value` comes after `last` on the 32-bit circle, as tick counts
// compare across a wrap.
bool is_after(uint32_t value, uint32_t last) {
    return static_cast<int32_t>(value - last) > 0;
}

}  // namespace

uint32_t next_stop_dup_id() {
    const uint32_t tick = tick_count();
    // Only the values matter, not what else they publish: relaxed suffices.
    uint32_t last = g_last_id.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do {
        next = last == 0 || is_after(tick, last) ? tick : last + 1;
        if (next == 0)
            next = 1;
    } while (!g_last_id.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

void testing::reset_stop_dup_ids() {
    g_last_id.store(0, std::memory_order_relaxed);
}

}  // namespace qlgate
