// How many SMS parts a message text takes: GSM-7 when every character is in
// the GSM 03.38 default alphabet (or its extension table), UCS-2 otherwise.
// Shared by qlgate-sim (its credit charge) and qlgate (send --dry-run).
#ifndef QLGATE_TOOLS_SMS_PARTS_H
#define QLGATE_TOOLS_SMS_PARTS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qltools {

enum class SmsAlphabet { kGsm7, kUcs2 };

// Units one part holds: a single message, or each part of a concatenated one
// (the rest carries the concatenation header).
constexpr std::size_t kGsm7SinglePart = 160;
constexpr std::size_t kGsm7ConcatPart = 153;
constexpr std::size_t kUcs2SinglePart = 70;
constexpr std::size_t kUcs2ConcatPart = 67;

struct SmsParts {
    SmsAlphabet alphabet = SmsAlphabet::kGsm7;
    std::size_t units = 0;  // septets (GSM-7) or UTF-16 code units (UCS-2)
    std::size_t parts = 0;  // 0 for an empty text
    std::size_t units_per_part = kGsm7SinglePart;
};

// The text is read as UTF-8; a byte that does not start a valid UTF-8
// sequence is taken as its Windows-1252 character. A character of the
// extension table takes two septets, one outside the Basic Multilingual
// Plane two UTF-16 units; neither is split across two parts.
SmsParts count_sms_parts(std::string_view text);

// "GSM-7" or "UCS-2".
const char* alphabet_name(SmsAlphabet alphabet);

// The text's characters by the same rule: valid UTF-8 as it stands, any
// other byte as its Windows-1252 character.
std::u32string decode_text(std::string_view text);

}  // namespace qltools

#endif
