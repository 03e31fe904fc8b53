#include "common/secret.h"

#include <cstring>

namespace qlgate {

void wipe(void* data, std::size_t size) noexcept {
    if (size == 0)
        return;
    std::memset(data, 0, size);
#if defined(__GNUC__) || defined(__clang__)
    // The compiler must take the zeroed memory as still read, so the memset
    // is never dropped as a dead store; a byte-wise volatile loop would cost
    // several times as much on a batch body of megabytes.
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
#endif
}

}  // namespace qlgate
