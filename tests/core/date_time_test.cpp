/*
 * Checks that DateTime turns into ISO 8601 text and back without losing a microsecond or its UTC
 * flag. The tests go from the written form through the round trip to foreign zones and bad input.
 */
#include "core/app_exception.h"
#include "core/date_time.h"

#include <gtest/gtest.h>

using namespace pagora;

TEST(DateTimeTest, WritesIsoWithMicrosecondsOnlyWhenPresent) {
    EXPECT_EQ(DateTime::local(2025, 3, 4, 7, 15, 2).toIso8601String(), "2025-03-04T07:15:02.000");
    EXPECT_EQ(DateTime::local(2025, 3, 4, 7, 15, 2, 123).toIso8601String(), "2025-03-04T07:15:02.123");
    EXPECT_EQ(DateTime::local(2025, 3, 4, 7, 15, 2, 123, 456).toIso8601String(), "2025-03-04T07:15:02.123456");
    // The fraction has three digits, or six once there are microseconds, padded with zeros: 0 ms
    // and 7 µs give .000007.
    EXPECT_EQ(DateTime::utc(2025, 3, 4, 7, 15, 2, 0, 7).toIso8601String(), "2025-03-04T07:15:02.000007Z");
    // Times before the epoch must round down, not towards zero: -1 µs is second -1 plus 999999 µs.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1, true).toIso8601String(), "1969-12-31T23:59:59.999999Z");
}

TEST(DateTimeTest, RoundTripsThroughIso) {
    const DateTime values[] = {
        DateTime::local(2024, 2, 29, 23, 59, 59, 999, 1),
        DateTime::utc(1999, 12, 31, 0, 0, 0, 5, 0),
        DateTime::fromMicrosecondsSinceEpoch(1734000000123456, false),
        DateTime::fromMicrosecondsSinceEpoch(1734000000123456, true),
    };
    for (const DateTime &value : values) {
        const DateTime back = DateTime::parse(value.toIso8601String());
        EXPECT_EQ(back.microsecondsSinceEpoch(), value.microsecondsSinceEpoch()) << value.toIso8601String().toStdString();
        EXPECT_EQ(back.isUtc(), value.isUtc());
    }
}

TEST(DateTimeTest, ReadsZonesAndRejectsGarbage) {
    const DateTime base = DateTime::utc(2025, 1, 2, 3, 4, 5);
    // 11:04:05 less the eight hours of the offset is 03:04:05 UTC.
    EXPECT_EQ(DateTime::parse("2025-01-02T11:04:05+08:00"), base);
    EXPECT_EQ(DateTime::parse("2025-01-02T03:04:05Z"), base);
    EXPECT_EQ(DateTime::parse("2025-01-02 03:04:05.000z"), base);
    // The seventh digit is dropped, not rounded: .1234567 gives 123456 µs.
    EXPECT_EQ(DateTime::parse("2025-01-02T03:04:05.1234567Z").microsecondsSinceEpoch(),
              base.microsecondsSinceEpoch() + 123456);
    // Text without a zone is read as local time.
    EXPECT_FALSE(DateTime::parse("2025-01-02").isUtc());
    for (const char *bad : {"", "yesterday", "2025-13-01", "2025-01-02T25:00", "2025-01-02T03:04:05+", "2025/01/02"}) {
        EXPECT_FALSE(DateTime::tryParse(bad).has_value()) << bad;
    }
    EXPECT_THROW(DateTime::parse("nope"), AppException);
}
