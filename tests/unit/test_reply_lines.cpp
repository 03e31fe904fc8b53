// The vertical-bar field reader and the two line parsers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "unexported/reply_lines.h"

namespace qlgate {
namespace {

// Central European time with its summer rule, spelled out so that no time
// zone database is needed.
class ReplyLines : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

constexpr std::optional<char> kBar = '|';
constexpr std::optional<char> kNone = std::nullopt;

struct FieldCase {
    const char* line;
    std::optional<char> separator;
    int32_t position;
    bool result;
    int32_t new_position;
    const char* field;  // what the output holds afterwards; it starts as "keep"
};

TEST_F(ReplyLines, NextField) {
    const FieldCase cases[] = {
        {"ab|cd", kBar, 0, true, 3, "ab"},
        {"ab|cd", kBar, 3, false, 5, "cd"},  // no separator left: the rest
        {"|x", kBar, 0, true, 1, "keep"},    // empty field leaves the output
        {"ab||", kBar, 3, true, 4, "keep"},
        {"ab|", kBar, 0, true, 3, "ab"},
        {"ab|", kBar, 3, false, 3, ""},  // at the end: nothing is left
        {"", kBar, 0, false, 0, ""},
        {"abc", kNone, 0, true, -1, "abc"},  // past the end afterwards
        {"abc", kNone, 1, true, -1, "bc"},
        {"abc", kNone, 3, true, 4, "keep"},
        {"", kNone, 0, true, 1, "keep"},
        // Positions outside the line read nothing from it.
        {"abc", kBar, -1, false, 3, ""},
        {"abc", kBar, 9, false, 3, ""},
        {"abc", kNone, -1, false, 3, ""},
        {"abc", kNone, 9, false, 3, ""},
    };
    for (const FieldCase& c : cases) {
        int32_t position = c.position;
        std::string field = "keep";
        EXPECT_EQ(next_field(c.line, c.separator, position, field), c.result)
            << '"' << c.line << "\" at " << c.position;
        EXPECT_EQ(position, c.new_position) << '"' << c.line << "\" at " << c.position;
        EXPECT_EQ(field, c.field) << '"' << c.line << "\" at " << c.position;
    }
}

TEST_F(ReplyLines, LeadingNumberReadsLikeAtoi) {
    EXPECT_EQ(leading_number("42"), 42);
    EXPECT_EQ(leading_number("  -17abc"), -17);
    EXPECT_EQ(leading_number("+5"), 5);
    EXPECT_EQ(leading_number("x12"), 0);
    EXPECT_EQ(leading_number(""), 0);
    // Held to the 32-bit range rather than overflowing.
    EXPECT_EQ(leading_number("99999999999"), INT32_MAX);
    EXPECT_EQ(leading_number("-99999999999"), INT32_MIN);
}

struct StatusLineCase {
    const char* line;
    bool result;
    StatusLine expected;
};

TEST_F(ReplyLines, ParseStatusLine) {
    // Every record starts as {77, "before", 88}.
    const StatusLineCase cases[] = {
        {"12|Sent|34", true, {12, "Sent", 34}},
        {"0|OK|", true, {0, "OK", 88}},  // empty third field: number_3 stays
        {"|x|9", true, {0, "x", 9}},     // empty first field gives 0
        {" -3abc|t|  42xyz", true, {-3, "t", 42}},
        {"1||2", true, {1, "before", 2}},
        {"1|a|b|c", true, {1, "a", 0}},        // the rest of the line is field 3
        {"5|hello", false, {5, "hello", 88}},  // one bar: the rest went into text_2
        {"nobar", false, {77, "before", 88}},
        {"", false, {77, "before", 88}},
    };
    for (const StatusLineCase& c : cases) {
        StatusLine status{77, "before", 88};
        EXPECT_EQ(parse_status_line(c.line, status), c.result) << c.line;
        EXPECT_EQ(status.number_1, c.expected.number_1) << c.line;
        EXPECT_EQ(status.text_2, c.expected.text_2) << c.line;
        EXPECT_EQ(status.number_3, c.expected.number_3) << c.line;
    }
}

constexpr int64_t kUnset = -12345;
// 2008-02-29 13:05:09 in winter time (UTC+1).
constexpr int64_t kLeapDayAfternoon = 1204286709;

DatedLine preset() {
    DatedLine dated;
    dated.text_3 = "t3";
    dated.number_1 = 11;
    dated.text_2 = "t2";
    dated.time_4 = kUnset;
    dated.text_5 = "t5";
    dated.number_6 = 66;
    return dated;
}

struct DatedLineCase {
    const char* line;
    bool result;
    int32_t number_1;
    const char* text_2;
    const char* text_3;
    int64_t time_4;
    const char* text_5;
    int32_t number_6;
};

TEST(StatusReply, FromReplyText) {
    struct Case {
        const char* reply;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"23|Authentication failure", 23, "Authentication failure"},
        {"0|a|b", 0, "a|b"},
        {"  -4x|t", -4, "t"},
        {"abc|t", 0, "t"},
        {"23|", 23, ""},
        {"|", 0, ""},
        {"23", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        const StatusReply status = make_status_reply(c.reply);
        EXPECT_EQ(status.code, c.code) << c.reply;
        EXPECT_EQ(status.text, c.text) << c.reply;
    }
}

TEST_F(ReplyLines, ParseDatedLine) {
    const DatedLineCase cases[] = {
        {"7|a|b|2008-02-29 13:05:09|e|9", true, 7, "a", "b", kLeapDayAfternoon, "e", 9},
        // Summer time applies to a summer date: 12:00 is 10:00 UTC.
        {"7|a|b|2008-07-01 12:00:00|e|9", true, 7, "a", "b", 1214906400, "e", 9},
        // Past 2038 on a 32-bit platform too.
        {"7|a|b|2040-01-01 00:00:00|e|9", true, 7, "a", "b", 2208985200, "e", 9},
        // The characters between the numbers are not looked at.
        {"7|a|b|2008x02x29x13x05x09|e|9", true, 7, "a", "b", kLeapDayAfternoon, "e", 9},
        {"7|a|b||e|", true, 7, "a", "b", kUnset, "e", 66},
        {"|||||", true, 11, "t2", "t3", kUnset, "t5", 66},
        {"7|a|b|2008-2-29 13:05:09|e|1", true, 7, "a", "b", kUnset, "e", 1},    // 18 characters
        {"7|a|b|2008-02-29 13:05:09 |e|1", true, 7, "a", "b", kUnset, "e", 1},  // 20
        // Too few bars: false, with what was read until then.
        {"7|a|b|2008-02-29 13:05:09|e", false, 7, "a", "b", kLeapDayAfternoon, "e", 66},
        {"7|a|b|2008-02-29 13:05:09", false, 7, "a", "b", kUnset, "t5", 66},
        {"7|a|b", false, 7, "a", "b", kUnset, "t5", 66},
        {"7|a", false, 7, "a", "t3", kUnset, "t5", 66},
        {"7", false, 11, "t2", "t3", kUnset, "t5", 66},
    };
    for (const DatedLineCase& c : cases) {
        DatedLine dated = preset();
        EXPECT_EQ(parse_dated_line(c.line, dated), c.result) << c.line;
        EXPECT_EQ(dated.number_1, c.number_1) << c.line;
        EXPECT_EQ(dated.text_2, c.text_2) << c.line;
        EXPECT_EQ(dated.text_3, c.text_3) << c.line;
        EXPECT_EQ(dated.time_4, c.time_4) << c.line;
        EXPECT_EQ(dated.text_5, c.text_5) << c.line;
        EXPECT_EQ(dated.number_6, c.number_6) << c.line;
    }
}

TEST_F(ReplyLines, InvalidDateLeavesTimeAndParsingGoesOn) {
    const char* fields[] = {
        "2008-13-01 00:00:00", "2008-00-10 00:00:00", "2008-01-32 00:00:00", "2008-01-00 00:00:00",
        "2008-02-30 00:00:00", "2007-02-29 00:00:00", "2008-01-01 24:00:00", "2008-01-01 23:60:00",
        "2008-01-01 23:59:60", "1899-12-31 23:59:59", "abcd-ef-gh ij:kl:mn", "2008-01-01 -1:00:00",
    };
    for (const char* field : fields) {
        const std::string line = std::string("3|x|y|") + field + "|z|4";
        DatedLine dated = preset();
        EXPECT_TRUE(parse_dated_line(line, dated)) << field;
        EXPECT_EQ(dated.time_4, kUnset) << field;
        EXPECT_EQ(dated.text_5, "z") << field;
        EXPECT_EQ(dated.number_6, 4) << field;
    }
}

}  // namespace
}  // namespace qlgate
