/*
 * Backs libcurl's allocations with malloc and wipes a block before freeing it. New blocks pass
 * through noted(), which keeps a count and a failure flag per thread. install() reads the count to
 * learn whether libcurl took the callbacks; start_transfer() clears the flag, which must be read
 * on the same thread.
 */
#include "platform/wiping_memory_curl.h"

#include <curl/curl.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "common/secret.h"

namespace qlgate::net::curl_memory {
namespace {

// Found once, while the library sets libcurl up, and only read after that.
bool g_in_use = false;
thread_local unsigned t_allocations = 0;
thread_local bool t_failed = false;

void* noted(void* block) {
    ++t_allocations;
    if (block == nullptr)
        t_failed = true;
    return block;
}

void* allocate(size_t size) {
    return noted(std::malloc(size));
}

void release(void* block) {
    if (block == nullptr)
        return;
    // Wipes the usable size, since reallocate() may have let libcurl fill the slack past the size
    // first asked for.
    wipe(block, malloc_usable_size(block));
    std::free(block);
}

void* reallocate(void* block, size_t size) {
    if (block == nullptr)
        return noted(std::malloc(size));
    const size_t held = malloc_usable_size(block);
    // With 24 usable bytes, a request for 20 stays put and one for 40 moves; std::realloc could
    // free the old place unwiped.
    if (size <= held && size != 0)
        return block;
    void* moved = noted(std::malloc(size != 0 ? size : 1));
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, size < held ? size : held);
    release(block);
    return moved;
}

char* duplicate(const char* text) {
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(noted(std::malloc(size)));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

void* allocate_zeroed(size_t count, size_t size) {
    return noted(std::calloc(count, size));
}

}  // namespace

void install() {
    static const bool initialised = [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocate, release, reallocate, duplicate,
                             allocate_zeroed);
        const unsigned before = t_allocations;
        curl_easy_cleanup(curl_easy_init());
        // If libcurl was already set up, it ignores the callbacks and making a handle leaves the
        // count unchanged.
        g_in_use = t_allocations != before;
        return true;
    }();
    (void)initialised;
}

bool in_use() {
    return g_in_use;
}

void start_transfer() {
    t_failed = false;
}

bool failed() {
    return t_failed;
}

bool ran_out() {
    return t_failed || !g_in_use;
}

}  // namespace qlgate::net::curl_memory
