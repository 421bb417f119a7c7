// The console trace's text in the host's narrow encoding: always whole, a
// character it cannot show as '?', never past its room.
#include <clocale>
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
