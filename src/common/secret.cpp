#include "common/secret.h"

namespace qlgate {

void wipe(void* data, std::size_t size) noexcept {
    // Volatile stores are kept however dead the memory is afterwards; this
    // works alike on every platform's compiler.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

}  // namespace qlgate
