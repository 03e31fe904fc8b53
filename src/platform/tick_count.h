// The millisecond tick counter behind default duplicate-stop identifiers.
#ifndef QLGATE32_PLATFORM_TICK_COUNT_H
#define QLGATE32_PLATFORM_TICK_COUNT_H

#include <cstdint>

namespace qlgate {

// Milliseconds since the system started, truncated to 32 bits; the system's
// counter unless a test replaced it.
uint32_t tick_count();

namespace platform {
// The system's counter (one source file per platform).
uint32_t system_tick_count();
}  // namespace platform

namespace testing {
// Replaces the counter (null restores the system's).
void set_tick_source(uint32_t (*source)());
}  // namespace testing

}  // namespace qlgate

#endif
