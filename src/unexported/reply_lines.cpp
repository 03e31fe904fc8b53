// Field reader and the two line parsers over it.

#include "unexported/reply_lines.h"

#include <climits>
#include <cstdlib>

#include "requests/gateway_time.h"

namespace qlgate {
namespace {

constexpr std::size_t kDateTimeLength = 19;  // YYYY-MM-DD HH:MM:SS

int32_t number_at(const std::string& text, std::size_t offset, std::size_t count) {
    return leading_number(text.substr(offset, count));
}

// The local date and time of a YYYY-MM-DD HH:MM:SS field, or nothing when it
// names no real moment the platform can represent.
std::optional<int64_t> local_date_time(const std::string& field) {
    return local_time_seconds({number_at(field, 0, 4), number_at(field, 5, 2),
                               number_at(field, 8, 2), number_at(field, 11, 2),
                               number_at(field, 14, 2), number_at(field, 17, 2)});
}

}  // namespace

int32_t leading_number(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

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
        position = end + 1 > length ? -1 : static_cast<int32_t>(end + 1);
        return true;
    }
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

bool read_status_reply(const std::string& reply, StatusReply& status) {
    int32_t position = 0;
    std::string code;
    if (!next_field(reply, kFieldSeparator, position, code))
        return false;
    std::string text;
    next_field(reply, std::nullopt, position, text);
    status.code = leading_number(code);  // 0 for an empty field
    status.text = std::move(text);
    return true;
}

StatusReply make_status_reply(const std::string& reply) {
    StatusReply status;
    read_status_reply(reply, status);
    return status;
}

bool split_status_text(const std::string& text, std::string& field, std::string& rest) {
    int32_t position = 0;
    if (!next_field(text, kFieldSeparator, position, field))
        return false;
    rest.clear();
    next_field(text, std::nullopt, position, rest);
    return true;
}

bool parse_status_line(const std::string& line, StatusLine& status) {
    StatusReply head;
    if (!read_status_reply(line, head))
        return false;
    status.number_1 = head.code;
    std::string rest;
    if (!split_status_text(head.text, status.text_2, rest))
        return false;
    if (!rest.empty())
        status.number_3 = leading_number(rest);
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
    field.clear();
    if (!next_field(line, kFieldSeparator, position, field))
        return false;
    if (field.size() == kDateTimeLength) {
        if (std::optional<int64_t> seconds = local_date_time(field))
            dated.time_4 = *seconds;
    }
    if (!next_field(line, kFieldSeparator, position, dated.text_5))
        return false;
    field.clear();
    next_field(line, std::nullopt, position, field);
    if (!field.empty())
        dated.number_6 = leading_number(field);
    return true;
}

}  // namespace qlgate
