// Names beyond ASCII in the host's narrow encoding, through both exports:
// on Windows (under Wine) in the ANSI code pages 932, where 0x5C is also
// the trail byte of many double-byte characters, and 1251; on POSIX in a
// Shift_JIS locale. The files get exactly the names the host meant, the
// 255-character limit counts the narrow string's bytes, and the trace
// prints the device path whole, in the host's own encoding.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "kelmora_vedorur.h"
#include "support/device.h"

namespace {

namespace fs = std::filesystem;

struct Encoding {
    const char *name;
    const char *stem;  // in the encoding
    std::u16string wide_stem;
    const char *folder;  // a folder name in the encoding
    std::u16string wide_folder;
    const char *character;  // one character beyond ASCII: two bytes in 932, one in 1251
};

// "表" (0x95 0x5C) and "ソ" (0x83 0x5C) end in the byte of a backslash.
const Encoding kShiftJis = {"932", "\x95\x5C\x83\x5C", u"\u8868\u30BD", "\x95\x5C",
                            u"\u8868", "\x95\x5C"};
const Encoding kCyrillic = {"1251", "\xE4\xE5\xE2", u"\u0434\u0435\u0432", "\xEF\xE0\xEF",
                            u"\u043F\u0430\u043F", "\xE4"};

class CodePage : public kt::DeviceTest {
protected:
    void SetUp() override {
        kt::DeviceTest::SetUp();
#if defined(_WIN32)
        const char *expected = std::getenv("KELMORA_TEST_CODE_PAGE");
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)))
            << "the program does not run in the code page it was started for";
        encoding = GetACP() == 932 ? &kShiftJis : &kCyrillic;
#else
        previous = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, "ja_JP.SJIS"), nullptr) << "no ja_JP.SJIS locale";
        encoding = &kShiftJis;
#endif
    }
    void TearDown() override {
#if !defined(_WIN32)
        std::setlocale(LC_ALL, previous.c_str());
#endif
        kt::DeviceTest::TearDown();
    }

    // A file name as this platform's file system holds it: converted from
    // the code page on Windows, the same bytes on POSIX.
    static fs::path native(const std::string &narrow, const std::u16string &wide) {
#if defined(_WIN32)
        (void)narrow;
        return fs::path(wide);
#else
        (void)wide;
        return fs::path(narrow);
#endif
    }

    int32_t to_disk(const std::string &stem, const std::string &folder) {
        kt::write_bytes(pc_file, record);
        return write_file_to_disk(stem.c_str(), record.data(), 144, pc_file.string().c_str(),
                                  folder.c_str());
    }

    const Encoding *encoding = nullptr;
    std::string previous;
};

TEST_F(CodePage, DongleWriteReachesTheDeviceWithTheNameAndTheTraceWhole) {
    const kt::DongleCall call = send(2, record, 144, kt::kDeviceRequestPrefix, encoding->stem);
    ASSERT_EQ(call.code, 0) << kt::log_text();

    const std::u16string device_file = encoding->wide_stem + u"_0a0b0c0d_request.txt";
    EXPECT_EQ(kt::read_bytes(disk / "request" / fs::path(device_file)), kt::payload_of(record))
        << "not on the virtual disk under its name";
    EXPECT_EQ(disk_files("request").size(), 1u);
    const std::string trace = std::string("response_filepath is ") + kt::kDeviceRequestPrefix +
                              encoding->stem + "_0a0b0c0d_request.txt\n";
    EXPECT_NE(call.console.find(trace), std::string::npos) << call.console;
}

TEST_F(CodePage, DiskWriteCreatesTheFolderAndTheFileByTheirNames) {
    const std::string folder = kt::as_prefix(dir) + encoding->folder + kt::kSeparator;
    ASSERT_EQ(to_disk(encoding->stem, folder), 0) << kt::log_text();

    const fs::path created = dir / native(encoding->folder, encoding->wide_folder);
    EXPECT_TRUE(fs::is_directory(created));
    const fs::path file = created / native(std::string(encoding->stem) + "_0a0b0c0d_response.txt",
                                           encoding->wide_stem + u"_0a0b0c0d_response.txt");
    EXPECT_EQ(kt::read_bytes(file), kt::payload_of(record));
    EXPECT_EQ(kt::file_names(created).size(), 1u);
}

// A composed name holds at most 255 bytes of the narrow string: a
// double-byte character counts twice, a single-byte one once.
TEST_F(CodePage, NameLimitCountsBytesOfTheNarrowString) {
    // Five characters beyond ASCII, then ASCII up to `bytes` (the device's
    // file name, kept in UTF-8 by a POSIX simulator, must fit one folder
    // entry of the host there).
    const auto stem_of = [this](size_t bytes) {
        std::string stem;
        for (int i = 0; i < 5; ++i) stem += encoding->character;
        stem.resize(bytes, 'a');
        return stem;
    };
    const std::string device_prefix = kt::kDeviceRequestPrefix;
    const std::string disk_prefix = kt::as_prefix(dir);
    const size_t dongle_fits = 255 - device_prefix.size() - 21;
    const size_t disk_fits = 255 - disk_prefix.size() - 22;

    const kt::DongleCall fits = send(2, record, 144, device_prefix, stem_of(dongle_fits));
    EXPECT_EQ(fits.code, 0) << kt::log_text();
    EXPECT_EQ(to_disk(stem_of(disk_fits), disk_prefix), 0) << kt::log_text();
    EXPECT_EQ(disk_files("request").size(), 1u);

    kt::reset_log();
    EXPECT_EQ(send(2, record, 144, device_prefix, stem_of(dongle_fits + 1)).code, -1);
    kt::expect_only_log_line(kt::kDongleExport, 167, "input parameters not match", 0);
    kt::reset_log();
    EXPECT_EQ(to_disk(stem_of(disk_fits + 1), disk_prefix), -1);
    kt::expect_only_log_line(kt::kDiskExport, 72, "input parameters not match", 0);
}

}  // namespace
