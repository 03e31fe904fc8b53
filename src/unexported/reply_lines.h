// Readers for the gateway's vertical-bar reply lines.
#ifndef QLGATE32_INTERNAL_REPLY_LINES_H
#define QLGATE32_INTERNAL_REPLY_LINES_H

#include <cstdint>
#include <optional>
#include <string>

namespace qlgate {

constexpr char kFieldSeparator = '|';

// Code and text of a reply in the gateway's status form code|text.
struct StatusReply {
    std::string text;   // everything after the first '|'
    int32_t code = -1;  // -1 when the reply carries no code
};

// A three-field line: number|text|number.
struct StatusLine {
    int32_t number_1 = 0;
    std::string text_2;
    int32_t number_3 = 0;
};

// A six-field line: number|text|text|YYYY-MM-DD HH:MM:SS|text|number.
struct DatedLine {
    std::string text_3;
    int32_t number_1 = 0;
    std::string text_2;
    int64_t time_4 = 0;  // seconds since 1970-01-01 00:00:00 UTC
    std::string text_5;
    int32_t number_6 = 0;
};

// The number at the start of a text, read the way atoi reads it (leading
// blanks and a sign, up to the first non-digit, 0 when there is none), but
// held to the 32-bit range instead of overflowing.
int32_t leading_number(const std::string& text);

// Reads the field at `position` up to `separator` (or, with none, to the end
// of the line). A non-empty field goes into `field` and the position moves
// past its separator (-1 once past the end of the line); an empty field
// leaves `field` alone. True unless the separator was missing, in which case
// the rest of the line is in `field` and the position is the line's length.
bool next_field(const std::string& line, std::optional<char> separator, int32_t& position,
                std::string& field);

// The status form: the code is the number before the first '|' (as
// leading_number reads it, 0 for none), the text all that follows the '|'.
// False, with `status` untouched, when the reply holds no '|'.
bool read_status_reply(const std::string& reply, StatusReply& status);

// The same, with code -1 and no text for a reply without a '|'.
StatusReply make_status_reply(const std::string& reply);

// The text of a status reply read on as text|rest: true with the part up to
// the next '|' in `field` (left alone when that part is empty) and what
// follows that '|' in `rest`; false when there is no further '|', with all
// of the text in `field`.
bool split_status_text(const std::string& text, std::string& field, std::string& rest);

// number|text|number: the status form with its text split once more. False
// when a separator is missing; fields read until then keep what they got.
bool parse_status_line(const std::string& line, StatusLine& status);

// The six-field line. A fourth field that is not 19 characters, or not a
// valid local date and time, leaves time_4 as it was.
bool parse_dated_line(const std::string& line, DatedLine& dated);

}  // namespace qlgate

#endif
