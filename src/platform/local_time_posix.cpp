// A 64-bit time_t for this unit alone, so times after 2038 convert on i386
// too; no time_t crosses its interface.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _TIME_BITS
#define _TIME_BITS 64
#endif

#include "platform/local_time.h"

#include <cerrno>

namespace qlgate::platform {

std::optional<int64_t> local_tm_to_seconds(const std::tm& local) {
    std::tm copy = local;
    errno = 0;
    const std::time_t seconds = std::mktime(&copy);
    // -1 is also one real second, so only errno tells a failure apart.
    if (seconds == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    return static_cast<int64_t>(seconds);
}

std::optional<std::tm> seconds_to_local_tm(int64_t seconds) {
    const auto absolute = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&absolute, &local) == nullptr)
        return std::nullopt;
    return local;
}

}  // namespace qlgate::platform
