// Field reader and the two line parsers over it.

// A 64-bit time_t for this unit alone, so dates after 2038 convert on i386 too;
// no time_t crosses its interface.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _TIME_BITS
#define _TIME_BITS 64
#endif

#include "reply_lines.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace qlgate {
namespace {

constexpr std::size_t kDateTimeLength = 19;  // YYYY-MM-DD HH:MM:SS

// The offset must not exceed the text's size, or substr throws std::out_of_range; parse_dated_line
// checks the length before it gets here.
int32_t number_at(const std::string& text, std::size_t offset, std::size_t count) {
    return leading_number(text.substr(offset, count));
}

// The local date and time of a YYYY-MM-DD HH:MM:SS field, or nothing when it
// names no real moment the platform can represent.
std::optional<int64_t> local_date_time(const std::string& field) {
    std::tm parts{};
    const int32_t year = number_at(field, 0, 4);
    const int32_t month = number_at(field, 5, 2);
    const int32_t day = number_at(field, 8, 2);
    const int32_t hour = number_at(field, 11, 2);
    const int32_t minute = number_at(field, 14, 2);
    const int32_t second = number_at(field, 17, 2);
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;  // the platform decides daylight saving for that date
    errno = 0;
    const std::time_t seconds = std::mktime(&parts);
    // -1 is also one real second, so only errno tells a failure apart.
    if (seconds == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    // mktime rolls 30 February over into March; such a date is not valid.
    if (parts.tm_year != year - 1900 || parts.tm_mon != month - 1 || parts.tm_mday != day) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds);
}

}  // namespace

int32_t leading_number(const std::string& text) {
    // strtoll stops at the limits of long long itself, so even a longer run of digits ends up
    // clamped: 99999999999 becomes 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Traced on "7||x" with '|': position 0 yields "7" and moves to 2; there the field is empty, so
// the position becomes 3 and `field` keeps "7"; the last read finds no separator, yields "x", sets
// the position to 4 and returns false.
bool next_field(const std::string& line, std::optional<char> separator, int32_t& position,
                std::string& field) {
    const int64_t length = static_cast<int64_t>(line.size());
    const int64_t start = position;
    const bool inside = start >= 0 && start < length;
    int64_t end = -1;
    if (!separator) {
        end = length;
    } else if (inside) {
        const std::size_t found = line.find(*separator, static_cast<std::size_t>(start));
        if (found != std::string::npos)
            end = static_cast<int64_t>(found);
    }
    // A position left outside the line (before its start or past its end)
    // reads nothing from it.
    const bool outside = start < 0 || start > length;
    if (!outside && end > 0 && end > start) {
        field.assign(line, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        // Only a read to the end of the line gives -1. After a closing separator, as in "7|", the
        // position is 2, the line's length, and a read without separator then finds an empty
        // field.
        position = end + 1 > length ? -1 : static_cast<int32_t>(end + 1);
        return true;
    }
    // `end` is -1 when no separator was found, so without the outside check a position of -1 would
    // pass for an empty field.
    if (!outside && end == start) {
        position = static_cast<int32_t>(start + 1);
        return true;
    }
    position = static_cast<int32_t>(length);
    if (inside) {
        field.assign(line, static_cast<std::size_t>(start), std::string::npos);
    } else {
        field.clear();
    }
    return false;
}

bool parse_status_line(const std::string& line, StatusLine& status) {
    int32_t position = 0;
    std::string field;
    if (!next_field(line, kFieldSeparator, position, field))
        return false;
    status.number_1 = leading_number(field);  // 0 for an empty field
    if (!next_field(line, kFieldSeparator, position, status.text_2))
        return false;
    field.clear();
    next_field(line, std::nullopt, position, field);
    if (!field.empty())
        status.number_3 = leading_number(field);
    return true;
}

bool parse_dated_line(const std::string& line, DatedLine& dated) {
    int32_t position = 0;
    std::string field;
    if (!next_field(line, kFieldSeparator, position, field))
        return false;
    if (!field.empty())
        dated.number_1 = leading_number(field);
    if (!next_field(line, kFieldSeparator, position, dated.text_2))
        return false;
    // A missing separator here leaves the position at the line's end, so the
    // next field fails.
    next_field(line, kFieldSeparator, position, dated.text_3);
    // `field` still holds the first number, which an empty date field would leave in place.
    field.clear();
    if (!next_field(line, kFieldSeparator, position, field))
        return false;
    // This length check is also what keeps the fixed offsets in local_date_time within the text.
    if (field.size() == kDateTimeLength) {
        if (std::optional<int64_t> seconds = local_date_time(field))
            dated.time_4 = *seconds;
    }
    if (!next_field(line, kFieldSeparator, position, dated.text_5))
        return false;
    // Without this, an empty last field would leave the date in `field`, and "2024-03-05 14:07:09"
    // would be read as the number 2024.
    field.clear();
    next_field(line, std::nullopt, position, field);
    if (!field.empty())
        dated.number_6 = leading_number(field);
    return true;
}

}  // namespace qlgate
