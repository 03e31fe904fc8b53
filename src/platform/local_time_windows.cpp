// Local time through the system's time-zone calls, not the CRT: the CRT
// would follow a TZ variable in its own format, while Windows programs follow
// the zone the system is set to. FILETIME spans the years 1601 to 30827, so
// times after 2038 need nothing special. XP has only the zone's current
// rules, so they apply to every year.
#include "platform/local_time.h"

#include <windows.h>

namespace qlgate::platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The last second a SYSTEMTIME holds: 30827-12-31 23:59:59.
constexpr int64_t kLastSystemTimeSecond = days_from_civil(30828, 1, 1) * kSecondsPerDay - 1;

// The fields read as if they were UTC, carrying over as mktime does.
int64_t wall_clock_seconds(const std::tm& local) {
    int64_t month = local.tm_mon;
    int64_t year = static_cast<int64_t>(local.tm_year) + 1900 + month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        year -= 1;
    }
    const int64_t days = days_from_civil(year, month + 1, 1) + local.tm_mday - 1;
    return days * kSecondsPerDay + static_cast<int64_t>(local.tm_hour) * 3600 +
           static_cast<int64_t>(local.tm_min) * 60 + local.tm_sec;
}

bool from_seconds(int64_t seconds, SYSTEMTIME& time) {
    if (seconds < -kSecondsFrom1601To1970 || seconds > kLastSystemTimeSecond)
        return false;
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
    FILETIME file{};
    file.dwLowDateTime = ticks.LowPart;
    file.dwHighDateTime = ticks.HighPart;
    return FileTimeToSystemTime(&file, &time) != FALSE;
}

int64_t to_seconds(const SYSTEMTIME& time) {
    return days_from_civil(time.wYear, time.wMonth, time.wDay) * kSecondsPerDay +
           static_cast<int64_t>(time.wHour) * 3600 + static_cast<int64_t>(time.wMinute) * 60 +
           time.wSecond;
}

// The local wall clock of an absolute time, as seconds read as if UTC.
bool local_wall_clock(const TIME_ZONE_INFORMATION& zone, int64_t seconds, SYSTEMTIME& local) {
    SYSTEMTIME utc{};
    return from_seconds(seconds, utc) &&
           SystemTimeToTzSpecificLocalTime(const_cast<TIME_ZONE_INFORMATION*>(&zone), &utc,
                                           &local) != FALSE;
}

bool has_daylight_time(const TIME_ZONE_INFORMATION& zone) {
    return zone.DaylightDate.wMonth != 0 && zone.DaylightBias != zone.StandardBias;
}

}  // namespace

std::optional<int64_t> local_tm_to_seconds(const std::tm& local) {
    TIME_ZONE_INFORMATION zone{};
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return std::nullopt;
    const int64_t wall = wall_clock_seconds(local);
    // UTC = local time + bias, in minutes.
    const int64_t standard = wall + static_cast<int64_t>(zone.Bias + zone.StandardBias) * 60;
    const int64_t daylight = wall + static_cast<int64_t>(zone.Bias + zone.DaylightBias) * 60;
    SYSTEMTIME check{};
    if (local.tm_isdst > 0 && has_daylight_time(zone))
        return daylight;
    if (local.tm_isdst == 0 || !has_daylight_time(zone)) {
        if (!local_wall_clock(zone, standard, check))
            return std::nullopt;
        return standard;
    }
    // The zone's rules decide: the reading that maps back onto the same wall
    // clock, daylight time first. A time in the spring gap matches neither and
    // is read as standard time, which moves it on by the daylight shift.
    for (int64_t candidate : {daylight, standard}) {
        if (local_wall_clock(zone, candidate, check) && to_seconds(check) == wall)
            return candidate;
    }
    if (!local_wall_clock(zone, standard, check))
        return std::nullopt;
    return standard;
}

std::optional<std::tm> seconds_to_local_tm(int64_t seconds) {
    TIME_ZONE_INFORMATION zone{};
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return std::nullopt;
    SYSTEMTIME wall{};
    if (!local_wall_clock(zone, seconds, wall))
        return std::nullopt;
    std::tm local{};
    local.tm_year = wall.wYear - 1900;
    local.tm_mon = wall.wMonth - 1;
    local.tm_mday = wall.wDay;
    local.tm_hour = wall.wHour;
    local.tm_min = wall.wMinute;
    local.tm_sec = wall.wSecond;
    local.tm_wday = wall.wDayOfWeek;
    local.tm_yday = static_cast<int>(days_from_civil(wall.wYear, wall.wMonth, wall.wDay) -
                                     days_from_civil(wall.wYear, 1, 1));
    // Daylight time when the clock runs at the daylight bias from UTC.
    const int64_t offset_minutes = (seconds - to_seconds(wall)) / 60;
    local.tm_isdst = has_daylight_time(zone) && offset_minutes == zone.Bias + zone.DaylightBias;
    return local;
}

}  // namespace qlgate::platform
