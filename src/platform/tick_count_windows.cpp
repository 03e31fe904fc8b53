#include "platform/tick_count.h"

#include <windows.h>

namespace qlgate::platform {

uint32_t system_tick_count() {
    // Wraps after 49.7 days, as the identifiers made from it do.
    return static_cast<uint32_t>(GetTickCount());
}

}  // namespace qlgate::platform
