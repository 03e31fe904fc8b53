// The millisecond tick counter behind default duplicate-stop identifiers.
#ifndef QLGATE32_INTERFACE_TICK_COUNT_H
#define QLGATE32_INTERFACE_TICK_COUNT_H

#include <cstdint>

namespace qlgate {

// Milliseconds since the system started, truncated to 32 bits.
uint32_t tick_count();

namespace testing {
// Replaces the counter (null restores the system's).
void set_tick_source(uint32_t (*source)());
}  // namespace testing

}  // namespace qlgate

#endif
