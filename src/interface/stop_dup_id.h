// Default duplicate-stop identifiers: a per-process value that always rises.
#ifndef QLGATE32_INTERFACE_STOP_DUP_ID_H
#define QLGATE32_INTERFACE_STOP_DUP_ID_H

#include <cstdint>

namespace qlgate {

// The tick count, or the last identifier handed out plus one when the tick
// count is not past it (records initialised within one millisecond, or from
// several threads at once). Compared the way the 32-bit tick count wraps;
// never 0, which the submissions refuse.
uint32_t next_stop_dup_id();

namespace testing {
// Forgets the last identifier handed out, so that the next is the tick count.
void reset_stop_dup_ids();
}  // namespace testing

}  // namespace qlgate

#endif
