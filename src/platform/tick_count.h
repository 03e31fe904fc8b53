// The platform's millisecond tick counter (one source file per platform).
#ifndef QLGATE32_PLATFORM_TICK_COUNT_H
#define QLGATE32_PLATFORM_TICK_COUNT_H

#include <cstdint>

namespace qlgate::platform {

// Milliseconds since the system started, truncated to 32 bits.
uint32_t system_tick_count();

}  // namespace qlgate::platform

#endif
