/*
 * Reports WinINet's cached view of connectivity, discarding the flags that describe it.
 */
#include "platform/connected_state.h"

#include <windows.h>
#include <wininet.h>

namespace qlgate::platform {

bool connected_state() {
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) != FALSE;
}

}  // namespace qlgate::platform
