#include "platform/tick_count.h"

#include <ctime>

namespace qlgate::platform {

uint32_t system_tick_count() {
    timespec now{};
    // Boot time counts time spent suspended too, like the platform's counter.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace qlgate::platform
