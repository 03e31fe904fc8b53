/*
 * Reads ticks through a replaceable atomic function pointer, where null means the system's
 * counter.
 */
#include "platform/tick_count.h"

#include <atomic>

namespace qlgate {
namespace {

std::atomic<uint32_t (*)()> g_tick_source{nullptr};

}  // namespace

uint32_t tick_count() {
    // One load, so a concurrent reset to null cannot slip between the test and the call.
    uint32_t (*source)() = g_tick_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : platform::system_tick_count();
}

void testing::set_tick_source(uint32_t (*source)()) {
    g_tick_source.store(source, std::memory_order_release);
}

}  // namespace qlgate
