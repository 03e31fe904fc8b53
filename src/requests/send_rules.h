// The rules the single and the batch submission share: the scheduled send
// time, the sender clause and the fields both send first.
#ifndef QLGATE32_REQUESTS_SEND_RULES_H
#define QLGATE32_REQUESTS_SEND_RULES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/secret.h"

namespace qlgate {

// The digits of a record's send_time, YYYYMMDDHHMMSS.
constexpr std::size_t kSendTimeLength = 14;

// The gateway's form "YYYY-MM-DD HH:MM:SS" of a record's send_time field
// (14 digits YYYYMMDDHHMMSS, local time), normalised through the machine's
// time zone; nothing when the field holds no such time. Only the field's
// `field_size` bytes are read.
std::optional<std::string> format_send_time(const char* field, std::size_t field_size);

template <std::size_t N>
std::optional<std::string> format_send_time(const char (&field)[N]) {
    return format_send_time(field, N);
}

// What the single and the batch submission both send.
struct SubmissionOptions {
    std::string username;
    SecretText password;
    std::string sender;                    // untrimmed
    std::optional<std::string> send_time;  // converted; set only when scheduled
    int32_t msg_class = 0;
    uint32_t stop_dup_id = 0;
};

// Appends the fields both submissions send, in the gateway's order: the
// client identifier, the sender clause, want_report=1, the send time when
// set, the message class, the duplicate-stop identifier and the account.
void append_submission_fields(const SubmissionOptions& options, SecretText& body);

// "repliable=1" for a sender that is empty once trimmed of white space,
// else "repliable=0&sender=" and the trimmed sender as it stands.
std::string sender_clause(const std::string& sender);

}  // namespace qlgate

#endif
