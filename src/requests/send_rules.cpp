// The send time and the sender clause.

#include "requests/send_rules.h"

#include <cstring>

#include "common/text.h"
#include "requests/gateway_time.h"
#include "transport/protocol.h"
#include "transport/request_step.h"

namespace qlgate {
namespace {

// The span the gateway's scheduler takes: 1970-01-01 00:00:00 UTC up to
// 3000-12-31 23:59:59 UTC.
constexpr long long kLatestSendTime = 32535215999LL;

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

}  // namespace

std::optional<std::string> format_send_time(const char* field, std::size_t field_size) {
    if (field == nullptr)
        return std::nullopt;
    // The 14 digits and a zero after them, within the field.
    if (field_length(field, field_size) != kSendTimeLength || field_size <= kSendTimeLength)
        return std::nullopt;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(field, 4, year) || !read_digits(field + 4, 2, month) ||
        !read_digits(field + 6, 2, day) || !read_digits(field + 8, 2, hour) ||
        !read_digits(field + 10, 2, minute) || !read_digits(field + 12, 2, second)) {
        return std::nullopt;
    }
    std::optional<int64_t> absolute = local_time_seconds({year, month, day, hour, minute, second});
    // Before 1970 (mktime's -1 included) or past the scheduler's span: refused.
    if (!absolute || *absolute < 0 || *absolute > kLatestSendTime)
        return std::nullopt;
    return format_local_time(*absolute);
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

void append_submission_fields(const SubmissionOptions& options, SecretText& body) {
    body += protocol::kClientId;
    body += '&';
    body += sender_clause(options.sender);
    body += "&want_report=1";
    if (options.send_time) {
        body += "&send_time=";
        body += *options.send_time;
    }
    body += "&msg_class=";
    body += std::to_string(options.msg_class);
    // The gateway has always read the identifier as a signed number.
    body += "&stop_dup_id=";
    body += std::to_string(static_cast<int32_t>(options.stop_dup_id));
    body += '&';
    body += account_form(options.username, options.password);
}

}  // namespace qlgate
