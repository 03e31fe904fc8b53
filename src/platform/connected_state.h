// Whether the machine is online, as the platform sees it (one source file per
// platform).
#ifndef QLGATE32_PLATFORM_CONNECTED_STATE_H
#define QLGATE32_PLATFORM_CONNECTED_STATE_H

namespace qlgate::platform {

// True when the machine has a connection.
bool connected_state();

}  // namespace qlgate::platform

#endif
