// Narrow paths towards the device: converted whole, never cut short.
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

TEST(Widen, FullLengthPathKeepsItsLastCharacter) {
    std::string narrow(255, 'a');
    narrow.back() = 'z';
    std::u16string wide = widen(narrow);
    ASSERT_EQ(wide.size(), 255u);
    EXPECT_EQ(wide.back(), u'z');
}

#if !defined(_WIN32)
// POSIX converts from the current locale; in the "C" locale a high byte
// does not convert and becomes U+FFFD, and the rest of the path follows.
TEST(Widen, UnconvertibleByteBecomesReplacementCharacter) {
    EXPECT_EQ(widen("a\xff" "b"), u"a\uFFFD" "b");
}
#endif

}  // namespace
