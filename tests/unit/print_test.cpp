// The console trace's text in the host's narrow encoding: always whole, a
// character it cannot show as '?', never past its room.
#include <algorithm>
#include <clocale>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/support.h"

namespace {

// The text between brackets, so that what follows it shows.
std::string printed(const std::u16string &text) {
    char out[kelmora::platform::kConsoleTextRoom] = {};
    const size_t size = kelmora::platform::console_text(text.c_str(), out, sizeof out);
    EXPECT_EQ(out[size], 0) << "the text is terminated";
    std::string bracketed = "[";
    bracketed.append(out, size);
    bracketed += ']';
    return bracketed;
}

// Far longer than any path: the text is cut short, what follows it stays.
TEST(ConsoleText, TextLongerThanItsRoomIsCutAndTheLineEnds) {
    const std::string line = printed(std::u16string(5000, u'a'));
    ASSERT_GE(line.size(), 2u + 256u);
    EXPECT_LT(line.size(), 2u + 5000u);
    std::string expected(line.size(), 'a');
    expected.front() = '[';
    expected.back() = ']';
    EXPECT_EQ(line, expected);
}

// A room smaller than the text's: what is written stays within room - 1
// bytes (none for no room), and the bytes after them are not touched.
TEST(ConsoleText, NeverWritesPastASmallerRoom) {
    for (const size_t room : {size_t{0}, size_t{1}, size_t{8}, size_t{40}}) {
        char out[64] = {};
        std::fill(std::begin(out), std::end(out), '#');
        const size_t size = kelmora::platform::console_text(u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ", out, room);
        EXPECT_LT(size, room == 0 ? 1 : room) << "room " << room;
        EXPECT_EQ(std::string(out, size), std::string("abcdefghijklmnopqrstuvwxyz0123456789").substr(0, size))
            << "room " << room;
        for (size_t i = room == 0 ? 0 : room - 1; i < sizeof out; ++i)
            EXPECT_EQ(out[i], '#') << "room " << room << ", byte " << i;
    }
}

// A lone half of a surrogate pair is no character: '?', and what follows
// it is kept.
TEST(ConsoleText, LoneSurrogatesBecomeQuestionMarks) {
    EXPECT_EQ(printed(u"a\xD800" "b"), "[a?b]");
    EXPECT_EQ(printed(u"a\xDC00" "b"), "[a?b]");
    EXPECT_EQ(printed(u"a\xD800"), "[a?]");
}

#if !defined(_WIN32)
// In a UTF-8 locale every character shows, also one beyond the Basic
// Multilingual Plane; in the "C" locale none beyond ASCII does.
TEST(ConsoleText, ShowsWhatTheLocaleCan) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(printed(u"a\u00E9\u8868\U0001F600b"), "[a\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80" "b]");
    EXPECT_EQ(printed(u"\xD800" "a"), "[?a]");
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(printed(u"a\u00E9\U0001F600b"), "[a??b]");
    std::setlocale(LC_ALL, previous.c_str());
}
#endif

}  // namespace
