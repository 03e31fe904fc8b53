/*
 * Serves a 32-bit millisecond count from the system clock, or from a replacement function when one
 * is set, looked up afresh on each call.
 */
#include "interface/tick_count.h"

#include <atomic>
#include <ctime>

namespace qlgate {
namespace {

uint32_t system_tick_count() {
    timespec now{};
    // Boot time counts time spent suspended too, like the platform's counter.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count starts again at 0 after 4294967296 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
}

std::atomic<uint32_t (*)()> g_tick_source{nullptr};

}  // namespace

uint32_t tick_count() {
    uint32_t (*source)() = g_tick_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : system_tick_count();
}

void testing::set_tick_source(uint32_t (*source)()) {
    g_tick_source.store(source, std::memory_order_release);
}

}  // namespace qlgate
