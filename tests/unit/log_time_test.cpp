// A log time in seconds (explain.h's seconds_of, which doctor's count of
// recent failures compares with the time now), from <chrono>'s calendar.
#include <cstdint>

#include <gtest/gtest.h>

#include "explain.h"

namespace {

using kelmora::send::LogTime;
using kelmora::send::seconds_of;

TEST(LogTime, CountsSecondsSince1970) {
    EXPECT_EQ(seconds_of(LogTime{1970, 1, 1, 0, 0, 0}), 0);
    EXPECT_EQ(seconds_of(LogTime{1970, 1, 2, 0, 0, 1}), 86401);
    EXPECT_EQ(seconds_of(LogTime{1969, 12, 31, 23, 59, 59}), -1);
    // date -u -d '2026-02-03 09:05:07' +%s; a leap day; a leap second's 60.
    EXPECT_EQ(seconds_of(LogTime{2026, 2, 3, 9, 5, 7}), 1770109507);
    EXPECT_EQ(seconds_of(LogTime{2024, 2, 29, 0, 0, 0}), 1709164800);
    EXPECT_EQ(seconds_of(LogTime{2016, 12, 31, 23, 59, 60}), 1483228800);
    // Year 0 and the year 2100, which is no leap year.
    EXPECT_EQ(seconds_of(LogTime{0, 3, 1, 0, 0, 0}), -62162035200);
    EXPECT_EQ(seconds_of(LogTime{2100, 3, 1, 0, 0, 0}) - seconds_of(LogTime{2100, 2, 28, 0, 0, 0}),
              86400);
}

TEST(LogTime, TakesWhatALogLineMayHold) {
    // The parser takes a day up to 31 in any month: it counts on.
    EXPECT_EQ(seconds_of(LogTime{2026, 2, 31, 0, 0, 0}), seconds_of(LogTime{2026, 3, 3, 0, 0, 0}));
    // and a year of up to nine digits: later than any other time.
    EXPECT_EQ(seconds_of(LogTime{999'999'999, 1, 1, 0, 0, 0}), INT64_MAX);
    EXPECT_EQ(seconds_of(LogTime{32768, 1, 1, 0, 0, 0}), INT64_MAX);
    EXPECT_LT(seconds_of(LogTime{32767, 12, 31, 23, 59, 59}), INT64_MAX);
}

}  // namespace
