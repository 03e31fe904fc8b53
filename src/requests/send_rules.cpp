// The send time and the sender clause.

// A 64-bit time_t for this unit alone, so send times after 2038 convert on
// i386 too; no time_t crosses its interface.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _TIME_BITS
#define _TIME_BITS 64
#endif

#include "send_rules.h"

#include <cstring>
#include <ctime>

namespace qlgate {
namespace {

constexpr std::size_t kSendTimeLength = 14;
constexpr int kEarliestYear = 1900;
// The span the gateway's scheduler takes: 1970-01-01 00:00:00 UTC up to
// 3000-12-31 23:59:59 UTC.
constexpr long long kLatestSendTime = 32535215999LL;
constexpr const char kGatewayTimeFormat[] = "%Y-%m-%d %H:%M:%S";

constexpr const char kRepliable[] = "repliable=1";
constexpr const char kNotRepliableWithSender[] = "repliable=0&sender=";

// The decimal value of `count` digits; false when any of them is not a digit.
bool read_digits(const char* text, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::string> format_send_time(const char* field, std::size_t field_size) {
    if (field == nullptr)
        return std::nullopt;
    const void* end = std::memchr(field, '\0', field_size);
    if (end == nullptr)
        return std::nullopt;
    if (static_cast<std::size_t>(static_cast<const char*>(end) - field) != kSendTimeLength) {
        return std::nullopt;
    }

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(field, 4, year) || !read_digits(field + 4, 2, month) ||
        !read_digits(field + 6, 2, day) || !read_digits(field + 8, 2, hour) ||
        !read_digits(field + 10, 2, minute) || !read_digits(field + 12, 2, second)) {
        return std::nullopt;
    }
    if (year < kEarliestYear || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    // A day past its month's end would be carried into the next month and
    // another time sent than the caller asked for.
    if (day > days_in_month(year, month))
        return std::nullopt;

    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // the zone's rules decide
    const std::time_t absolute = std::mktime(&local);
    // -1 is a failure or 1969-12-31 23:59:59 UTC: refused either way.
    if (absolute < 0 || static_cast<long long>(absolute) > kLatestSendTime)
        return std::nullopt;

    std::tm normalised{};
    if (localtime_r(&absolute, &normalised) == nullptr)
        return std::nullopt;
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, kGatewayTimeFormat, &normalised);
    if (length == 0)
        return std::nullopt;
    return std::string(text, length);
}

std::string sender_clause(const std::string& sender) {
    std::size_t first = 0;
    std::size_t last = sender.size();
    while (first < last && is_c_space(sender[first]))
        ++first;
    while (last > first && is_c_space(sender[last - 1]))
        --last;
    if (first == last)
        return kRepliable;
    std::string clause = kNotRepliableWithSender;
    clause.append(sender, first, last - first);
    return clause;
}

}  // namespace qlgate
