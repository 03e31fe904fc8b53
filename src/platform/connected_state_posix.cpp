#include "platform/connected_state.h"

#include <ifaddrs.h>
#include <net/if.h>

#include "transport/internet.h"

namespace qlgate::platform {

bool connected_state(uint32_t* flags) {
    // Online when some interface other than loopback is up and running.
    uint32_t state = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            unsigned int f = entry->ifa_flags;
            if ((f & IFF_UP) && (f & IFF_RUNNING) && !(f & IFF_LOOPBACK)) {
                state = net::kConnectionLan;
                break;
            }
        }
        freeifaddrs(list);
    }
    if (flags != nullptr)
        *flags = state;
    return state != 0;
}

}  // namespace qlgate::platform
