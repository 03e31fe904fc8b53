// What every backend of the internet layer shares.
#include "transport/internet.h"

#include <new>

namespace qlgate::net {

// Gives backends a default answer about proxies and a body reader built on their own read_file,
// appending chunk by chunk until a read yields nothing.
ProxyUse Internet::proxy_in_effect(Handle /*session*/, const char* /*url*/) {
    return ProxyUse::kMaybe;
}

uint32_t Internet::read_body(Handle request, uint32_t chunk_size, std::string& text) {
    for (;;) {
        const std::size_t before = text.size();
        try {
            text.resize(before + chunk_size);
        } catch (const std::bad_alloc&) {
            return kErrorOutOfMemory;
        }
        uint32_t read = 0;
        const bool ok = read_file(request, &text[before], chunk_size, &read);
        // Drops the unfilled tail: 300 bytes read into a 1024-byte chunk leave before + 300, a
        // failed read just before.
        text.resize(before + (ok ? read : 0));
        if (!ok)
            return last_error();
        if (read == 0)
            return 0;
    }
}

}  // namespace qlgate::net
