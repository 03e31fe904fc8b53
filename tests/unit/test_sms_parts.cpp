// The SMS part count of message texts: alphabet, units and parts, with the
// characters that cost two units and the bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "shared/sms_parts.h"

namespace {

using qltools::SmsAlphabet;

// Repeats a whole string, since the count constructor of std::string repeats a single byte and
// these characters take two to four bytes in UTF-8.
std::string times(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Sets the counts around each limit: 160 GSM units or 70 UCS-2 units in a single part, 153 or 67
// in each part once there are several.
TEST(SmsParts, AlphabetUnitsAndParts) {
    const std::string euro = "\xe2\x82\xac";
    const std::string de = "\xd0\xb4";             // Cyrillic small de, UCS-2
    const std::string smile = "\xf0\x9f\x98\x80";  // outside the BMP: two UTF-16 units
    struct Case {
        const char* name;
        std::string text;
        SmsAlphabet alphabet;
        std::size_t units;
        std::size_t parts;
    };
    // The totals can be worked out by hand. In the extension case eight characters and the euro
    // sign cost two each and the x one: 16 + 2 + 1 = 19. In "a surrogate pair is not split" the
    // pair does not fit behind 66 units, so part one ends there, part two takes 2 + 65 and the
    // last unit needs a third part, although 134 is exactly 2 * 67.
    const Case cases[] = {
        {"empty", "", SmsAlphabet::kGsm7, 0, 0},
        {"ascii", "Hello", SmsAlphabet::kGsm7, 5, 1},
        {"one full part", std::string(160, 'a'), SmsAlphabet::kGsm7, 160, 1},
        {"one over", std::string(161, 'a'), SmsAlphabet::kGsm7, 161, 2},
        {"two concatenated parts", std::string(306, 'a'), SmsAlphabet::kGsm7, 306, 2},
        {"three", std::string(307, 'a'), SmsAlphabet::kGsm7, 307, 3},
        {"accents of the basic table",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xc3\xa9\xc3\xa0\xc3\x91",
         SmsAlphabet::kGsm7, 9, 1},
        {"greek capitals, CR and LF", "\xce\x94\xce\xa9\r\n", SmsAlphabet::kGsm7, 4, 1},
        {"extension characters take two septets", "[x]{}^~|\\" + euro, SmsAlphabet::kGsm7, 19, 1},
        {"80 euro signs fill one part", times(euro, 80), SmsAlphabet::kGsm7, 160, 1},
        {"81 do not", times(euro, 81), SmsAlphabet::kGsm7, 162, 2},
        // 306 septets, but the sign does not fit the 153rd septet of part one.
        {"an escape is not split", std::string(152, 'a') + euro + std::string(152, 'a'),
         SmsAlphabet::kGsm7, 306, 3},
        {"small c cedilla is not GSM", "\xc3\xa7", SmsAlphabet::kUcs2, 1, 1},
        {"backtick is not GSM", "`", SmsAlphabet::kUcs2, 1, 1},
        {"cyrillic", times(de, 70), SmsAlphabet::kUcs2, 70, 1},
        {"cyrillic over one part", times(de, 71), SmsAlphabet::kUcs2, 71, 2},
        {"UCS-2 concatenated", times(de, 134), SmsAlphabet::kUcs2, 134, 2},
        {"a surrogate pair counts two", "ok " + smile, SmsAlphabet::kUcs2, 5, 1},
        {"a surrogate pair is not split", times(de, 66) + smile + times(de, 66), SmsAlphabet::kUcs2,
         134, 3},
        // Not UTF-8: each byte is its Windows-1252 character.
        {"latin-1 accents", "\xe9t\xe9", SmsAlphabet::kGsm7, 3, 1},
        {"windows-1252 euro", "\x80", SmsAlphabet::kGsm7, 2, 1},
        {"windows-1252 oe", "\x9c", SmsAlphabet::kUcs2, 1, 1},
        {"overlong form is two bytes", "\xc0\xaf", SmsAlphabet::kUcs2, 2, 1},
        {"encoded surrogate is three bytes", "\xed\xa0\x80", SmsAlphabet::kUcs2, 3, 1},
        {"truncated sequence", "a\xe2\x82", SmsAlphabet::kUcs2, 3, 1},
    };
    for (const Case& c : cases) {
        qltools::SmsParts parts = qltools::count_sms_parts(c.text);
        EXPECT_EQ(parts.alphabet, c.alphabet) << c.name;
        EXPECT_EQ(parts.units, c.units) << c.name;
        EXPECT_EQ(parts.parts, c.parts) << c.name;
    }
    // The size of a part depends on the whole text: one character over the single part lowers it
    // for every part, from 160 to 153 or from 70 to 67.
    EXPECT_EQ(qltools::count_sms_parts(std::string(161, 'a')).units_per_part, 153u);
    EXPECT_EQ(qltools::count_sms_parts(times(de, 71)).units_per_part, 67u);
    EXPECT_EQ(qltools::count_sms_parts("hi").units_per_part, 160u);
}

TEST(SmsParts, TextsDecodeAsUtf8OrWindows1252) {
    // The literals are broken before the 'e' because a hex escape takes every hex digit that
    // follows: "\x9fe" would be read as one escape.
    EXPECT_EQ(qltools::decode_text("Gr\xc3\xbc\xc3\x9f"
                                   "e \xe2\x82\xac"),
              U"Gr\u00fc\u00dfe \u20ac");
    // The byte 81 has no character in Windows-1252 and comes through as U+0081, so no byte is
    // lost.
    EXPECT_EQ(qltools::decode_text("Gr\xfc\xdf"
                                   "e \x80\x81"),
              U"Gr\u00fc\u00dfe \u20ac\u0081");
    // The fallback works byte by byte, not for the text as a whole: the valid sequence stays one
    // character though a stray byte follows it.
    EXPECT_EQ(qltools::decode_text("\xf0\x9f\x98\x80\xf5"), U"\U0001f600\u00f5");
}

}  // namespace
