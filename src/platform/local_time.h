// The platform's local-time conversions (one source file per platform). The
// seconds are 64-bit on every platform, so times after 2038 convert on 32-bit
// builds too; no time_t crosses this interface.
#ifndef QLGATE32_PLATFORM_LOCAL_TIME_H
#define QLGATE32_PLATFORM_LOCAL_TIME_H

#include <cstdint>
#include <ctime>
#include <optional>

namespace qlgate::platform {

// Seconds since 1970-01-01 00:00:00 UTC of a broken-down local time, as
// mktime reads it (tm_isdst -1: the zone's rules decide; out-of-range fields
// carry over). Nothing for a time the platform cannot represent.
std::optional<int64_t> local_tm_to_seconds(const std::tm& local);

// The broken-down local time of an absolute time in the machine's zone;
// nothing for a time the platform cannot represent.
std::optional<std::tm> seconds_to_local_tm(int64_t seconds);

}  // namespace qlgate::platform

#endif
