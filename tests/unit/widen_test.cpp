// Narrow paths towards the device: converted whole, never cut short.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

std::u16string widen(const std::string &narrow) {
    char16_t out[256] = {};
    kelmora::platform::widen(narrow.data(), narrow.size(), out, narrow.size() + 1);
    return out;
}

TEST(Widen, AsciiPathsConvertUnitForUnit) {
    EXPECT_EQ(widen("0:\\request"), u"0:\\request");
    EXPECT_EQ(widen("0:\\request\\dev1_0a0b0c0d_request.txt"),
              u"0:\\request\\dev1_0a0b0c0d_request.txt");
}

// The count, not a terminator, ends the text: a NUL converts as itself.
TEST(Widen, EmbeddedNulConvertsAsItself) {
    char16_t out[4] = {u'#', u'#', u'#', u'#'};
    kelmora::platform::widen("a\0b", 3, out, 3);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"a\0b#", 4));
}

TEST(Widen, FullLengthPathKeepsItsLastCharacter) {
    std::string narrow(255, 'a');
    narrow.back() = 'z';
    std::u16string wide = widen(narrow);
    ASSERT_EQ(wide.size(), 255u);
    EXPECT_EQ(wide.back(), u'z');
}

TEST(Widen, WritesNoMoreThanItsRoom) {
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    kelmora::platform::widen("abcdef", 6, out, 3);
    EXPECT_EQ(std::u16string(out + 3, std::end(out)), u"#####");
}

#if !defined(_WIN32)
// POSIX converts from the current locale; in the "C" locale a high byte
// does not convert and becomes U+FFFD, and the rest of the path follows.
TEST(Widen, UnconvertibleByteBecomesReplacementCharacter) {
    EXPECT_EQ(widen("a\xff" "b"), u"a\uFFFD" "b");
}

// In a UTF-8 locale a character beyond the Basic Multilingual Plane takes
// two units, and a character cut short at the end of the text leaves one
// U+FFFD per byte.
TEST(Widen, Utf8LocaleGivesSurrogatePairsAndReplacesACutCharacter) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(widen("a\xF0\x9F\x98\x80" "b"), u"a\U0001F600b");
    EXPECT_EQ(widen("a\xE2\x82"), u"a\uFFFD\uFFFD");
    std::setlocale(LC_ALL, previous.c_str());
}

// In a Shift_JIS locale a byte below 0x80 is the ASCII character, as in the
// Windows code pages, also the backslash the locale's own table maps to
// U+00A5; as a trail byte it stays part of its double-byte character.
TEST(Widen, ShiftJisLocaleKeepsAsciiAndTrailBytes) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "ja_JP.SJIS") == nullptr) {
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_FAIL() << "no ja_JP.SJIS locale (LOCPATH=" << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "") << ")";
    }
    EXPECT_EQ(widen("0:\\request\\~\x95\x5C\x83\x5C"), u"0:\\request\\~\u8868\u30BD");
    std::setlocale(LC_ALL, previous.c_str());
}
#endif

}  // namespace
