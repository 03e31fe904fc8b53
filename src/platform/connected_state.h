// Whether the machine is online, as the platform sees it (one source file per
// platform).
#ifndef QLGATE32_PLATFORM_CONNECTED_STATE_H
#define QLGATE32_PLATFORM_CONNECTED_STATE_H

#include <cstdint>

namespace qlgate::platform {

// True when the machine has a connection; *flags gets the connection flags
// of the internet layer (net::kConnectionLan, ...), 0 when offline.
bool connected_state(uint32_t* flags);

}  // namespace qlgate::platform

#endif
