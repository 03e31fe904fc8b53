// The send time and the sender clause, without any exchange.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "requests/send_rules.h"

namespace qlgate {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old != nullptr)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

// A record's send_time field holding `text` (at most 15 bytes, the rest zero).
struct SendTimeField {
    char bytes[15] = {};
    explicit SendTimeField(const std::string& text) {
        std::memcpy(bytes, text.data(), text.size() < sizeof bytes ? text.size() : sizeof bytes);
    }
};

std::optional<std::string> convert(const std::string& text) {
    SendTimeField field(text);
    return format_send_time(field.bytes);
}

TEST(SendTime, ValidTimesInTheGatewaysForm) {
    ScopedTimeZone utc("UTC");
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"20250315143025", "2025-03-15 14:30:25"},
        {"20240229000000", "2024-02-29 00:00:00"},  // leap year
        {"20000229235959", "2000-02-29 23:59:59"},  // century divisible by 400
        {"20250430000000", "2025-04-30 00:00:00"},
        {"20251231235959", "2025-12-31 23:59:59"},
        {"19700101000000", "1970-01-01 00:00:00"},  // first representable second
        {"20380119031408", "2038-01-19 03:14:08"},  // past the 32-bit time limit
        {"30001231235959", "3000-12-31 23:59:59"},  // last representable second
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.in), std::optional<std::string>(c.out)) << c.in;
    }
}

TEST(SendTime, RefusedTimes) {
    ScopedTimeZone utc("UTC");
    const struct {
        const char* in;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"2025031514302", "13 characters"},
        {"20250315143025"
         "1",
         "15 characters: no room for the zero"},
        {"2025031514xx25", "letters in the minute"},
        {" 0250315143025", "a blank"},
        {"+0250315143025", "a sign"},
        {"2025-315143025", "a hyphen"},
        {"20251301000000", "month 13"},
        {"20250001000000", "month 0"},
        {"20250100000000", "day 0"},
        {"20250132000000", "day 32"},
        {"20250230120000", "30 February"},
        {"20240230120000", "30 February of a leap year"},
        {"20250229120000", "29 February outside a leap year"},
        {"21000229120000", "29 February of a century year"},
        {"20250431000000", "31 April"},
        {"20250931000000", "31 September"},
        {"20250315240000", "hour 24"},
        {"20250315236000", "minute 60"},
        {"20250315235960", "second 60"},
        {"18991231000000", "year before 1900"},
        {"19600101000000", "before 1970"},
        {"19691231235959", "the second before 1970"},
        {"30010101000000", "after 3000"},
        {"99991231235959", "far after 3000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.in), std::nullopt) << c.why << ": " << c.in;
    }
}

TEST(SendTime, ReadsOnlyUpToTheFirstZeroInsideTheField) {
    ScopedTimeZone utc("UTC");
    // Bytes after the zero do not count; a field without a zero is refused
    // without reading past its 15 bytes.
    char with_tail[15];
    std::memcpy(with_tail, "20250315143025", 14);
    with_tail[14] = '\0';
    EXPECT_EQ(format_send_time(with_tail), std::optional<std::string>("2025-03-15 14:30:25"));

    char short_with_tail[15];
    std::memset(short_with_tail, '9', sizeof short_with_tail);
    std::memcpy(short_with_tail, "2025031514302", 13);
    short_with_tail[13] = '\0';
    EXPECT_EQ(format_send_time(short_with_tail), std::nullopt);

    char no_zero[15];
    std::memset(no_zero, '1', sizeof no_zero);
    EXPECT_EQ(format_send_time(no_zero), std::nullopt);

    EXPECT_EQ(format_send_time(nullptr, 15), std::nullopt);
}

TEST(SendTime, LocalTimeOfTheMachinesZone) {
    if (access("/usr/share/zoneinfo/Europe/London", R_OK) != 0) {
        GTEST_SKIP() << "no time zone data for Europe/London";
    }
    ScopedTimeZone london("Europe/London");
    // Summer and winter times keep their wall-clock value.
    EXPECT_EQ(convert("20250701120000"), std::optional<std::string>("2025-07-01 12:00:00"));
    EXPECT_EQ(convert("20250115120000"), std::optional<std::string>("2025-01-15 12:00:00"));
    // 01:30 on 30 March 2025 does not exist there (clocks go from 01:00 to
    // 02:00): it is accepted and sent as the time the zone's rules give.
    EXPECT_EQ(convert("20250330013000"), std::optional<std::string>("2025-03-30 02:30:00"));
    // In London 1970-01-01 00:00 local was 1969-12-31 23:00 UTC (British Standard Time).
    EXPECT_EQ(convert("19700101000000"), std::nullopt);
}

TEST(SenderClause, TrimmedAndSentAsItStands) {
    const struct {
        const char* sender;
        const char* clause;
    } cases[] = {
        {"", "repliable=1"},
        {" \t\n\v\f\r", "repliable=1"},
        {"  4477 ", "repliable=0&sender=4477"},
        {"\t4477\r\n", "repliable=0&sender=4477"},
        {"My Shop", "repliable=0&sender=My Shop"},            // inner blanks kept
        {"a&b=c%41", "repliable=0&sender=a&b=c%41"},          // not encoded
        {"\xa0name\xa0", "repliable=0&sender=\xa0name\xa0"},  // only C white space is trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sender_clause(c.sender), c.clause) << '"' << c.sender << '"';
    }
}

}  // namespace
}  // namespace qlgate
