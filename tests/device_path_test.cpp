// Device paths beyond ASCII, in a UTF-8 locale: the library converts the
// narrow path to UTF-16 (a character beyond the Basic Multilingual Plane as
// a surrogate pair, a byte that does not convert as U+FFFD), the device
// receives that path, and the trace prints it back whole.
#if !defined(_WIN32)
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "support/device.h"

namespace {

struct PathCase {
    const char *label;
    const char *stem;         // as the host passes it
    const char *device_stem;  // as the device receives it, in UTF-8
};

class DevicePaths : public kt::DeviceTest, public testing::WithParamInterface<PathCase> {
protected:
    void SetUp() override {
        kt::DeviceTest::SetUp();
        previous = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    }
    void TearDown() override {
        std::setlocale(LC_ALL, previous.c_str());
        kt::DeviceTest::TearDown();
    }

    std::string previous;
};

TEST_P(DevicePaths, ReachTheDeviceAndTheTraceWhole) {
    const PathCase &c = GetParam();
    const std::string device_path =
        std::string(kt::kDeviceRequestPrefix) + c.device_stem + "_0a0b0c0d_request.txt";

    const kt::DongleCall call = send(2, record, 144, kt::kDeviceRequestPrefix, c.stem);
    ASSERT_EQ(call.code, 0) << kt::log_text();
    EXPECT_NE(call.console.find("response_filepath is " + device_path + "\n"), std::string::npos)
        << call.console;
    EXPECT_EQ(kt::read_bytes(on_disk(device_path)), kt::payload_of(record));
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, DevicePaths,
    testing::Values(PathCase{"two_byte_character", "d\xC3\xA9v", "d\xC3\xA9v"},
                    PathCase{"cyrillic", "\xD0\xB4\xD0\xB5\xD0\xB2", "\xD0\xB4\xD0\xB5\xD0\xB2"},
                    PathCase{"japanese", "\xE8\xA1\xA8\xE3\x82\xBD", "\xE8\xA1\xA8\xE3\x82\xBD"},
                    PathCase{"beyond_the_bmp", "dev\xF0\x9F\x98\x80", "dev\xF0\x9F\x98\x80"},
                    PathCase{"byte_that_does_not_convert", "dev\xFF", "dev\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<PathCase> &param) { return param.param.label; });

// In the "C" locale (a host that never sets one) the high byte becomes
// U+FFFD on the way to the device, and the trace, which cannot show that
// character there, still prints its line whole.
using CLocaleDevicePaths = kt::DeviceTest;

TEST_F(CLocaleDevicePaths, TraceLineStaysWholeWhereTheLocaleCannotShowThePath) {
    const kt::DongleCall call = send(2, record, 144, kt::kDeviceRequestPrefix, "dev\xFF");
    ASSERT_EQ(call.code, 0) << kt::log_text();
    EXPECT_NE(call.console.find("response_filepath is 0:\\request\\dev?_0a0b0c0d_request.txt\n"),
              std::string::npos)
        << call.console;
    EXPECT_EQ(kt::read_bytes(on_disk("0:\\request\\dev\xEF\xBF\xBD_0a0b0c0d_request.txt")),
              kt::payload_of(record));
}

}  // namespace
#endif
