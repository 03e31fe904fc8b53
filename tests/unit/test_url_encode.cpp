// url_encode: the worked examples, every byte value, quote escaping and the
// empty input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "transport/url_encode.h"

namespace qlgate {
namespace {

// Expects success on the caller's behalf and starts from an empty output, as url_encode appends.
// It does not suit empty input, which url_encode refuses.
std::string encoded(const std::string& input, bool escape_quotes) {
    std::string output;
    EXPECT_TRUE(url_encode(input, output, escape_quotes)) << input;
    return output;
}

TEST(UrlEncode, WorkedExamples) {
    struct Example {
        std::string input;
        bool escape_quotes;
        std::string output;
    };
    // Letters and digits alone pass unchanged; even "-_.~" is encoded, with hex digits in lower
    // case. A carriage return vanishes while a line feed becomes %0a, so "\r\n" shrinks to one
    // code. Quote escaping puts %5c before the %22.
    const Example examples[] = {
        {"Hello world", false, "Hello%20world"},
        {"Hello world", true, "Hello%20world"},
        {"50% off!", false, "50%25%20off%21"},
        {"a+b=c&d", true, "a%2bb%3dc%26d"},
        {"Line1\r\nLine2", false, "Line1%0aLine2"},
        {"Line1\r\nLine2", true, "Line1%0aLine2"},
        {"caf\xe9", false, "caf%e9"},
        {"say \"hi\"", false, "say%20%22hi%22"},
        {"say \"hi\"", true, "say%20%5c%22hi%5c%22"},
        {"\"", false, "%22"},
        {"\"", true, "%5c%22"},
        // An existing backslash is not doubled; only quotes gain one.
        {"\\\"", true, "%5c%5c%22"},
        {"-_.~", false, "%2d%5f%2e%7e"},
        {"%41", false, "%2541"},  // never decodes
        {"\r\r\r", false, ""},    // not empty, so true with nothing appended
        {"\xa3\xff\x80", false, "%a3%ff%80"},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.input);
        EXPECT_EQ(encoded(e.input, e.escape_quotes), e.output);
    }
}

TEST(UrlEncode, EveryByteValue) {
    // Starts at 1 because a zero byte ends the input, which would leave it empty and refused.
    for (int value = 1; value < 256; ++value) {
        SCOPED_TRACE(value);
        const char byte = static_cast<char>(value);
        bool alnum = (value >= '0' && value <= '9') || (value >= 'A' && value <= 'Z') ||
                     (value >= 'a' && value <= 'z');
        // Stays empty for '\r': the encoder must then return true and append nothing.
        std::string expected;
        if (alnum) {
            expected = std::string(1, byte);
        } else if (value != '\r') {
            // Room for '%', two digits and the terminating zero; 10 gives "%0a".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", value);
            expected = hex;
        }
        EXPECT_EQ(encoded(std::string(1, byte), false), expected);
        // The quote is the one byte that escape_quotes changes, so the plain expectation does not
        // fit it.
        if (value != '"') {
            EXPECT_EQ(encoded(std::string(1, byte), true), expected);
        }
    }
}

TEST(UrlEncode, AppendsToTheOutput) {
    std::string output = "text=";
    EXPECT_TRUE(url_encode("a b", output, false));
    EXPECT_EQ(output, "text=a%20b");
}

TEST(UrlEncode, InputEndsAtItsFirstZeroByte) {
    std::string output;
    // The explicit length of 5 keeps the zero byte and "cd" in the string; built from the bare
    // literal it would end at "ab".
    EXPECT_TRUE(url_encode(std::string("ab\0cd", 5), output, false));
    EXPECT_EQ(output, "ab");
}

TEST(UrlEncode, EmptyInputIsRefusedAndLeavesTheOutputAlone) {
    // A string that starts with a zero byte counts as empty, although its size is 4.
    for (const std::string& input : {std::string(), std::string("\0abc", 4)}) {
        for (bool escape_quotes : {false, true}) {
            std::string output = "untouched";
            EXPECT_FALSE(url_encode(input, output, escape_quotes));
            EXPECT_EQ(output, "untouched");
        }
    }
}

TEST(UrlEncode, LongInputIsEncodedWhole) {
    std::string input;
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        // Even turns add 2 bytes that encode to 7, odd turns 2 bytes that encode to 6. The 20000
        // bytes of input therefore become 65000.
        input += i % 2 == 0 ? "\"x" : " \xe9";
        expected += i % 2 == 0 ? "%5c%22x" : "%20%e9";
    }
    EXPECT_EQ(encoded(input, true), expected);
}

// The rule written out plainly, to hold the table encoder against.
std::string by_the_rule(const std::string& input, bool escape_quotes) {
    std::string output;
    // Unsigned, because a negative char would be widened with its sign and print as ffffffe9
    // instead of e9.
    for (unsigned char c : input) {
        // Adds only the backslash. The quote itself goes on to the hex branch below and gives %22.
        if (escape_quotes && c == '"')
            output += "%5c";
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            output += static_cast<char>(c);
        } else if (c != '\r') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            output += hex;
        }
    }
    return output;
}

// The encoder copies whole table entries while there is room and finishes
// exactly: every length around those edges, with carriage returns (which
// encode to nothing) and quotes (the longest code) mixed in, must come out
// as the rule says and write nothing past the limit it was given.
TEST(UrlEncode, RangeEncoderMatchesTheRuleAtEveryLengthAndStopsAtItsLimit) {
    // Holds no zero byte, since url_encode would stop there while by_the_rule goes on. The
    // carriage return stands twice so that it is drawn more often.
    const std::string alphabet = "aZ9 \r\r\"%\xe9\x01-";
    uint32_t seed = 12345;
    // A fixed seed gives the same inputs on every run. The upper half is returned because the low
    // bits of such a generator repeat after short periods; the unsigned overflow is well defined.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (std::size_t length = 1; length <= 80; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string input;
            for (std::size_t i = 0; i < length; ++i)
                input += alphabet[next() % alphabet.size()];
            for (bool escape_quotes : {false, true}) {
                SCOPED_TRACE(::testing::Message() << length << " " << escape_quotes);
                const std::string expected = by_the_rule(input, escape_quotes);
                // Checked first, since the buffer and the limit below are sized from the expected
                // length.
                ASSERT_EQ(url_encoded_length(input.data(), input.size(), escape_quotes),
                          expected.size());
                // The 16 extra '#' are a guard zone: a write beyond the limit changes them, and
                // the check below shows it.
                std::string room(expected.size() + 16, '#');
                char* out = &room[0];
                // The limit is exactly the encoded size, so the last codes must be written without
                // any spare room.
                char* end = url_encode_to(input.data(), input.size(), escape_quotes, out,
                                          out + expected.size());
                ASSERT_EQ(static_cast<std::size_t>(end - out), expected.size());
                EXPECT_EQ(room.substr(0, expected.size()), expected);
                EXPECT_EQ(room.substr(expected.size()), std::string(16, '#'));
                EXPECT_EQ(encoded(input, escape_quotes), expected);
            }
        }
    }
}

}  // namespace
}  // namespace qlgate
