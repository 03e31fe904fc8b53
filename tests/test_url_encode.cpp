// url_encode: the worked examples, every byte value, quote escaping and the
// empty input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "transport/url_encode.h"

namespace qlgate {
namespace {

// Pins down how url_encode turns raw bytes into form text: ASCII letters and digits pass through,
// a carriage return vanishes, and other bytes become a percent sign with two lower-case hex
// digits. The table, byte and long-input tests go through encoded(), which starts from an empty
// string and also checks that the call returned true. The tests for appending, an embedded zero
// byte and refusal call url_encode directly.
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
    // Starts at 1 because a zero byte ends the input, so value 0 would be refused as empty.
    for (int value = 1; value < 256; ++value) {
        SCOPED_TRACE(value);
        const char byte = static_cast<char>(value);
        // Compares the int rather than the char, which may be negative above 127.
        bool alnum = (value >= '0' && value <= '9') || (value >= 'A' && value <= 'Z') ||
                     (value >= 'a' && value <= 'z');
        std::string expected;
        if (alnum) {
            expected = std::string(1, byte);
        } else if (value != '\r') {
            // Room for the percent sign, two digits and the terminator: 233 gives "%e9".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", value);
            expected = hex;
        }
        EXPECT_EQ(encoded(std::string(1, byte), false), expected);
        // The quote alone depends on the flag: 34 gives %22 without it and %5c%22 with it.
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
    // The explicit length keeps the zero and "cd" in the string; the bare literal would stop at
    // "ab".
    EXPECT_TRUE(url_encode(std::string("ab\0cd", 5), output, false));
    EXPECT_EQ(output, "ab");
}

TEST(UrlEncode, EmptyInputIsRefusedAndLeavesTheOutputAlone) {
    // The second string has size 4, yet counts as empty because its first byte is zero.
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
    // 5000 pairs make 20000 input bytes and 65000 encoded ones.
    for (int i = 0; i < 10000; ++i) {
        input += i % 2 == 0 ? "\"x" : " \xe9";
        expected += i % 2 == 0 ? "%5c%22x" : "%20%e9";
    }
    EXPECT_EQ(encoded(input, true), expected);
}

}  // namespace
}  // namespace qlgate
