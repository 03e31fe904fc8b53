#include "requests/gateway_time.h"

#include <ctime>

#include "platform/local_time.h"

namespace qlgate {
namespace {

constexpr int kEarliestYear = 1900;
constexpr const char kGatewayTimeFormat[] = "%Y-%m-%d %H:%M:%S";

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<int64_t> local_time_seconds(const CalendarTime& time) {
    if (time.year < kEarliestYear || time.month < 1 || time.month > 12 || time.day < 1 ||
        time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
        time.second > 59) {
        return std::nullopt;
    }
    // mktime would carry a day past its month's end into the next month.
    if (time.day > days_in_month(time.year, time.month))
        return std::nullopt;
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    local.tm_isdst = -1;  // the zone's rules decide
    return platform::local_tm_to_seconds(local);
}

std::optional<std::string> format_local_time(int64_t seconds) {
    const std::optional<std::tm> local = platform::seconds_to_local_tm(seconds);
    if (!local)
        return std::nullopt;
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, kGatewayTimeFormat, &*local);
    if (length == 0)
        return std::nullopt;
    return std::string(text, length);
}

}  // namespace qlgate
