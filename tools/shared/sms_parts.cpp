#include "shared/sms_parts.h"

#include <algorithm>
#include <array>

namespace qltools {
namespace {

// The GSM 03.38 default alphabet as Unicode, position by position; 0x1B,
// the escape to the extension table, stands in its place and is no
// character of its own (gsm_septets refuses it).
constexpr std::array<char32_t, 128> kGsmBasic = {
    U'@',      U'\u00a3', U'$',      U'\u00a5', U'\u00e8', U'\u00e9', U'\u00f9', U'\u00ec',
    U'\u00f2', U'\u00c7', U'\n',     U'\u00d8', U'\u00f8', U'\r',     U'\u00c5', U'\u00e5',
    U'\u0394', U'_',      U'\u03a6', U'\u0393', U'\u039b', U'\u03a9', U'\u03a0', U'\u03a8',
    U'\u03a3', U'\u0398', U'\u039e', U'\x1b',   U'\u00c6', U'\u00e6', U'\u00df', U'\u00c9',
    U' ',      U'!',      U'"',      U'#',      U'\u00a4', U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'\u00a1', U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'\u00c4', U'\u00d6', U'\u00d1', U'\u00dc', U'\u00a7',
    U'\u00bf', U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'\u00e4', U'\u00f6', U'\u00f1', U'\u00fc', U'\u00e0',
};

// The extension table: each is sent as the escape and one more septet.
constexpr std::array<char32_t, 10> kGsmExtension = {
    U'\f', U'^', U'{', U'}', U'\\', U'[', U'~', U']', U'|', U'\u20ac',
};

// Windows-1252 at 0x80 to 0x9F; the five unassigned bytes keep their C1
// code points, as the platform's own conversion does.
constexpr std::array<char32_t, 32> kCp1252High = {
    U'\u20ac', U'\u0081', U'\u201a', U'\u0192', U'\u201e', U'\u2026', U'\u2020', U'\u2021',
    U'\u02c6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', U'\u008d', U'\u017d', U'\u008f',
    U'\u0090', U'\u2018', U'\u2019', U'\u201c', U'\u201d', U'\u2022', U'\u2013', U'\u2014',
    U'\u02dc', U'\u2122', U'\u0161', U'\u203a', U'\u0153', U'\u009d', U'\u017e', U'\u0178',
};

char32_t cp1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xa0 ? kCp1252High[byte - 0x80] : char32_t(byte);
}

// The length of the valid UTF-8 sequence at `at`, with its character; 0 when
// none starts there (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
        lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3f);
    }
    if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    out = value;
    return length;
}

// Septets of a character in GSM-7, 0 when the alphabet lacks it.
std::size_t gsm_septets(char32_t c) {
    if (c == 0x1b)
        return 0;
    if (std::find(kGsmBasic.begin(), kGsmBasic.end(), c) != kGsmBasic.end())
        return 1;
    if (std::find(kGsmExtension.begin(), kGsmExtension.end(), c) != kGsmExtension.end())
        return 2;
    return 0;
}

}  // namespace

std::u32string decode_text(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        std::size_t length = utf8_sequence(text, at, c);
        if (length == 0) {
            c = cp1252(static_cast<unsigned char>(text[at]));
            length = 1;
        }
        out += c;
        at += length;
    }
    return out;
}

const char* alphabet_name(SmsAlphabet alphabet) {
    return alphabet == SmsAlphabet::kGsm7 ? "GSM-7" : "UCS-2";
}

SmsParts count_sms_parts(std::string_view text) {
    std::u32string chars = decode_text(text);
    bool gsm =
        std::all_of(chars.begin(), chars.end(), [](char32_t c) { return gsm_septets(c) != 0; });
    auto units_of = [gsm](char32_t c) -> std::size_t {
        if (gsm)
            return gsm_septets(c);
        return c >= 0x10000 ? 2 : 1;
    };
    SmsParts result;
    result.alphabet = gsm ? SmsAlphabet::kGsm7 : SmsAlphabet::kUcs2;
    for (char32_t c : chars)
        result.units += units_of(c);
    if (chars.empty())
        return result;
    std::size_t single = gsm ? kGsm7SinglePart : kUcs2SinglePart;
    if (result.units <= single) {
        result.parts = 1;
        result.units_per_part = single;
        return result;
    }
    // Concatenated: filled part by part, a two-unit character moving on whole.
    result.units_per_part = gsm ? kGsm7ConcatPart : kUcs2ConcatPart;
    std::size_t used = 0;
    result.parts = 1;
    for (char32_t c : chars) {
        std::size_t units = units_of(c);
        if (used + units > result.units_per_part) {
            ++result.parts;
            used = 0;
        }
        used += units;
    }
    return result;
}

}  // namespace qltools
