#include "platform/connected_state.h"

#include <windows.h>
#include <wininet.h>

namespace qlgate::platform {

bool connected_state(uint32_t* flags) {
    DWORD state = 0;
    const bool online = InternetGetConnectedState(&state, 0) != FALSE;
    if (flags != nullptr)
        *flags = online ? static_cast<uint32_t>(state) : 0;
    return online;
}

}  // namespace qlgate::platform
