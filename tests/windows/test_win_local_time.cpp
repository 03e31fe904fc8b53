// Send times in the machine's zone, through the platform's zone calls. CTest
// starts this program with TZ=Europe/London, from which Wine sets the
// Windows zone (GMT Standard Time, with its daylight rules).
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "requests/gateway_time.h"
#include "requests/send_rules.h"

namespace qlgate {
namespace {

std::optional<std::string> convert(const std::string& text) {
    char field[15] = {};
    text.copy(field, sizeof field);
    return format_send_time(field);
}

TEST(LocalTime, TheZoneIsTheOneTheTestSet) {
    TIME_ZONE_INFORMATION zone{};
    ASSERT_NE(GetTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
    EXPECT_EQ(zone.Bias, 0);
    EXPECT_EQ(zone.DaylightBias, -60);
    EXPECT_NE(zone.DaylightDate.wMonth, 0);
}

TEST(LocalTime, SendTimesInLondon) {
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        {"20250701120000", "2025-07-01 12:00:00", "summer time keeps its wall clock"},
        {"20250115120000", "2025-01-15 12:00:00", "winter time too"},
        {"20260329013000", "2026-03-29 02:30:00", "in the spring gap: moved on by the shift"},
        {"20260329020000", "2026-03-29 02:00:00", "the first second after the gap"},
        {"20500701120000", "2050-07-01 12:00:00", "past 2038, in summer time"},
        {"20380119031408", "2038-01-19 03:14:08", "past the 32-bit limit"},
        {"30001231235959", "3000-12-31 23:59:59", "the last second accepted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert(c.in), std::optional<std::string>(c.out)) << c.why;
    EXPECT_EQ(convert("30010101000000"), std::nullopt);
    EXPECT_EQ(convert("20260230120000"), std::nullopt);
}

TEST(LocalTime, SecondsOfLocalTimesInLondon) {
    const struct {
        CalendarTime local;
        int64_t utc_seconds;
    } cases[] = {
        {{2050, 7, 1, 12, 0, 0}, 2540286000},   // 11:00 UTC: daylight time
        {{2050, 1, 15, 12, 0, 0}, 2525860800},  // 12:00 UTC: standard time
        {{2026, 3, 29, 1, 30, 0}, 1774747800},  // the gap: 01:30 UTC, shown as 02:30
        {{2038, 1, 19, 3, 14, 8}, 2147483648},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_time_seconds(c.local), std::optional<int64_t>(c.utc_seconds))
            << c.local.year << "-" << c.local.month;
    }
    EXPECT_EQ(format_local_time(2540286000), std::optional<std::string>("2050-07-01 12:00:00"));
    EXPECT_EQ(format_local_time(1774747800), std::optional<std::string>("2026-03-29 02:30:00"));
}

}  // namespace
}  // namespace qlgate
