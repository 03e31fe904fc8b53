// The gateway's calendar times: it takes and gives wall-clock times of the
// machine's zone, "YYYY-MM-DD HH:MM:SS", with no zone of their own.
#ifndef QLGATE32_REQUESTS_GATEWAY_TIME_H
#define QLGATE32_REQUESTS_GATEWAY_TIME_H

#include <cstdint>
#include <optional>
#include <string>

namespace qlgate {

struct CalendarTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC of a local time (daylight saving as
// the zone's rules decide; a time in a gap moves on as mktime moves it).
// Nothing for a date that does not exist (30 February, 31 April), a field out
// of its range, a year before 1900, or a time the platform cannot represent.
std::optional<int64_t> local_time_seconds(const CalendarTime& time);

// "YYYY-MM-DD HH:MM:SS" of an absolute time in the machine's zone.
std::optional<std::string> format_local_time(int64_t seconds);

}  // namespace qlgate

#endif
