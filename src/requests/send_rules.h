// The rules the single and the batch submission share: the scheduled send
// time and the sender clause.
#ifndef QLGATE32_REQUESTS_SEND_RULES_H
#define QLGATE32_REQUESTS_SEND_RULES_H

#include <cstddef>
#include <optional>
#include <string>

namespace qlgate {

// The gateway's form "YYYY-MM-DD HH:MM:SS" of a record's send_time field
// (14 digits YYYYMMDDHHMMSS, local time), normalised through the machine's
// time zone; nothing when the field holds no such time. Only the field's
// `field_size` bytes are read.
std::optional<std::string> format_send_time(const char* field, std::size_t field_size);

template <std::size_t N>
std::optional<std::string> format_send_time(const char (&field)[N]) {
    return format_send_time(field, N);
}

// "repliable=1" for a sender that is empty once trimmed of white space,
// else "repliable=0&sender=" and the trimmed sender as it stands.
std::string sender_clause(const std::string& sender);

}  // namespace qlgate

#endif
