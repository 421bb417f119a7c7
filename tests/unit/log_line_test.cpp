// The log line's exact text, with the time fixed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "diag/failures.h"
#include "diag/log.h"
#include "unit/log_line.h"

namespace {

using kt::formatted_line;

TEST(LogLine, UnpaddedDateAndPaddedTime) {
    EXPECT_EQ(
        formatted_line({2026, 2, 3, 9, 5, 7}, "write_file_to_disk", 91, "read PC file failed", 143),
        "[2026/2/3 09:05:07] kelmora_log: Fs dll version is v1.0.1, write_file_to_disk() "
        "line number:91 read PC file failed;\treturn value=143\n");
    EXPECT_EQ(formatted_line({2027, 12, 31, 23, 59, 58}, "write_file_to_dongle", 440,
                             "SHClose: Close Virtual Disk Fail", -1, "\r\n"),
              "[2027/12/31 23:59:58] kelmora_log: Fs dll version is v1.0.1, write_file_to_dongle() "
              "line number:440 SHClose: Close Virtual Disk Fail;\treturn value=-1\r\n");
}

// Every field as printf's conversions write it, also at the ends of their
// ranges and for times outside a day's.
TEST(LogLine, FieldsMatchPrintfConversions) {
    const int32_t values[] = {0, 1, -1, 9, 10, 99, 100, 143, -143, 2147483647, -2147483647 - 1};
    for (int32_t v : values) {
        const kelmora::platform::LocalTime time = {v, v, v, v, v, v};
        char expected[kelmora::kLogLineSize] = {};
        std::snprintf(expected, sizeof expected,
                      "[%d/%d/%d %02d:%02d:%02d] kelmora_log: Fs dll version is v1.0.1, f() line "
                      "number:%d m;\treturn value=%d\n",
                      v, v, v, v, v, v, v, v);
        EXPECT_EQ(formatted_line(time, "f", v, "m", v), expected) << v;
    }
}

// The library's own lines, written from each failure row's piece built
// when compiling, are the bytes format_log_line writes for the row's
// fields, with every time and value, also at the ends of their ranges and
// outside a day's.
TEST(LogLine, EveryFailureRowsLineIsTheFormattedOne) {
    const int32_t values[] = {0, 1, -1, 9, 10, 59, 60, 99, 100, 143, -143, 2147483647,
                              -2147483647 - 1};
    for (const kelmora::FailureSite &row : kelmora::kFailureSites) {
        for (int32_t v : values) {
            SCOPED_TRACE(std::string(row.function) + " " + std::to_string(row.site) + ", " +
                         std::to_string(v));
            const kelmora::platform::LocalTime times[] = {
                {v, v, v, v, v, v}, {2026, 12, 24, v, v, v}, {v, 1, 31, 9, 0, 59}};
            for (const kelmora::platform::LocalTime &time : times) {
                char out[kelmora::kLogLineSize + 1];
                std::memset(out, '#', sizeof out);
                const size_t size = kelmora::format_failure_line(out, time, row.failure, v);
                ASSERT_LT(size, kelmora::kLogLineSize);
                EXPECT_EQ(std::string(out, size),
                          formatted_line(time, row.function, row.site, row.message, v,
                                         kelmora::platform::kLineEnding));
                EXPECT_EQ(std::string(out + size, out + sizeof out),
                          std::string(sizeof out - size, '#'));
            }
        }
    }
}

TEST(LogLine, TooLongStillEndsTheLine) {
    std::string message(700, 'm');
    std::string line = formatted_line({2026, 1, 1, 0, 0, 0}, "f", 1, message.c_str(), 0, "\r\n");
    EXPECT_EQ(line.size(), kelmora::kLogLineSize - 1);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

// Any room, however small, is written within its bounds and terminated, and
// keeps as much of the line ending as fits.
TEST(LogLine, CutShortWithinAnyRoom) {
    const char *const endings[] = {"", "", "\n", "\r\n", "[\r\n"};
    for (size_t room = 0; room < std::size(endings); ++room) {
        char out[8] = {};
        std::fill(std::begin(out) + static_cast<long>(room), std::end(out), '#');
        const size_t size = kelmora::format_log_line(out, room, {2026, 1, 1, 0, 0, 0}, "f", 1, "m",
                                                     0, "\r\n");
        EXPECT_EQ(size, room == 0 ? 0 : room - 1) << room;
        EXPECT_EQ(std::string(out, size), endings[room]) << room;
        EXPECT_EQ(std::string(out + room, std::end(out)), std::string(8 - room, '#')) << room;
    }
}

// Cut at every room from nothing to more than the whole line: always the
// line's first bytes, terminated, ending with as much of the line ending as
// fits, and nothing written past the room.
TEST(LogLine, CutAtEveryRoomKeepsTheLinesStart) {
    const kelmora::platform::LocalTime time = {2026, 12, 24, 9, 5, 7};
    const std::string whole =
        formatted_line(time, "write_file_to_dongle", -440, "SHClose: Close Virtual Disk Fail",
                       -2147483647 - 1, "\r\n");
    for (size_t room = 0; room <= whole.size() + 2; ++room) {
        std::string out(whole.size() + 8, '#');
        const size_t size = kelmora::format_log_line(out.data(), room, time, "write_file_to_dongle",
                                                     -440, "SHClose: Close Virtual Disk Fail",
                                                     -2147483647 - 1, "\r\n");
        if (room > whole.size()) {
            EXPECT_EQ(out.substr(0, size), whole) << room;
            EXPECT_EQ(out[size], '\0') << room;
            continue;
        }
        const size_t kept = room == 0 ? 0 : room - 1;
        ASSERT_EQ(size, kept) << room;
        std::string expected = whole.substr(0, kept);
        const size_t ending = std::min<size_t>(2, kept);
        expected.replace(kept - ending, ending, std::string("\r\n").substr(2 - ending));
        EXPECT_EQ(out.substr(0, size), expected) << room;
        if (room > 0) {
            EXPECT_EQ(out[size], '\0') << room;
        }
        EXPECT_EQ(out.substr(room), std::string(out.size() - room, '#')) << room;
    }
}

}  // namespace
