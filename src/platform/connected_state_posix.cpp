#include "platform/connected_state.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace qlgate::platform {

bool connected_state() {
    // Online when some interface other than loopback is up and running.
    bool online = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            unsigned int f = entry->ifa_flags;
            if ((f & IFF_UP) && (f & IFF_RUNNING) && !(f & IFF_LOOPBACK)) {
                online = true;
                break;
            }
        }
        freeifaddrs(list);
    }
    return online;
}

}  // namespace qlgate::platform
