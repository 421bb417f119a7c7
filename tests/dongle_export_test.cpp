// write_file_to_dongle end to end: modes, file names and bytes on the
// virtual disk, last_tag across calls, argument and PC-file failures.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelmora_vedorur.h"
#include "support/device.h"

namespace {

using kt::Bytes;
namespace fs = std::filesystem;

// Fixture for the tests of write_file_to_dongle. A test hands send() a mode, the bytes of the PC
// file, a length and sometimes a prefix, stem, open argument and separate buffer, then checks the
// returned code against the virtual disk, the log or the journal of device calls. Modes 1 and 2
// take a full record of 144 bytes, mode 0 a follow-up of 128.
class DongleExport : public kt::DeviceTest {
protected:
    // Google Test builds a new fixture object for each test, so a test may change this record
    // without affecting the next one.
    Bytes follow_up = kt::follow_up_record();
};

struct ModeCase {
    // Becomes the last part of the test's name, where Google Test accepts letters, digits and
    // underscores and wants no duplicates; hence "minus_1" for -1.
    const char *label;
    int32_t mode;
    const char *prefix;
    const char *file;  // on the virtual disk
};

class DongleModes : public DongleExport, public testing::WithParamInterface<ModeCase> {};

// Compares the file with payload_of(record), not with the record itself, and checks that the
// folder of the other direction stayed empty, so a write to both would fail too.
TEST_P(DongleModes, FullRecordsGoOutAsTheirModeSays) {
    const ModeCase &c = GetParam();
    ASSERT_EQ(send(c.mode, record, 144, c.prefix).code, 0) << kt::log_text();
    EXPECT_EQ(kt::read_bytes(on_disk(c.file)), kt::payload_of(record));
    const std::string other = c.mode == 1 ? "request" : "response";
    EXPECT_TRUE(disk_files(other).empty());
}

// Mode 1 gives a response; 2, 7 and -1 give a request alike, which pins that the choice is "1 or
// not" for these full records. The 0a0b0c0d in each name is the tag of the fixture's record.
INSTANTIATE_TEST_SUITE_P(
    Modes, DongleModes,
    testing::Values(
        ModeCase{"response_1", 1, "0:\\response\\", "0:\\response\\dev1_0a0b0c0d_response.txt"},
        ModeCase{"request_2", 2, "0:\\request\\", "0:\\request\\dev1_0a0b0c0d_request.txt"},
        ModeCase{"request_7", 7, "0:\\request\\", "0:\\request\\dev1_0a0b0c0d_request.txt"},
        ModeCase{"request_minus_1", -1, "0:\\request\\",
                 "0:\\request\\dev1_0a0b0c0d_request.txt"}),
    [](const testing::TestParamInfo<ModeCase> &param) { return param.param.label; });

// The tag comes from a response sent in mode 1, yet the follow-up lands in the request folder: the
// tag carries over between calls, the direction does not. The follow-up's bytes arrive unchanged,
// with no payload_of step.
TEST_F(DongleExport, FollowUpGoesOutUnderTheLastAcceptedTag) {
    ASSERT_EQ(send(1, record, 144, kt::kDeviceResponsePrefix).code, 0);
    ASSERT_EQ(send(0, follow_up, 128).code, 0) << kt::log_text();
    EXPECT_EQ(kt::read_bytes(on_disk("0:\\request\\dev1_0a0b0c0d_request.txt")), follow_up);
}

// Each check of last_tag's history runs in a fresh process, where it
// starts as four zero bytes.
class LastTag : public DongleExport {
protected:
    // In the threadsafe style the child runs the test program anew up to the death test, instead
    // of going on from a fork of the parent, which would inherit whatever last_tag earlier tests
    // had left.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Sends a follow-up and returns the tag text its request file carries.
    std::string follow_up_tag() {
        // The stem "next" tells this file from the "dev1" files that a test's full records leave
        // in the same folder.
        if (send(0, follow_up, 128, kt::kDeviceRequestPrefix, "next").code != 0) return "(failed)";
        for (const std::string &name : disk_files("request")) {
            if (name.rfind("next_", 0) != 0) continue;
            // Removed so that a second call in the same test cannot pick up the file of the first,
            // whose name carries the older tag.
            fs::remove(disk / "request" / name);
            // Skips the five characters of "next_" and takes eight hex digits:
            // next_01020304_request.txt gives 01020304.
            return name.substr(5, 8);
        }
        return "(no file)";
    }
};

// A fresh process shows its failures on standard error, which the parent
// prints when the process exits with a failure.
struct FailuresToStderr : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult &result) override {
        if (result.failed())
            std::fprintf(stderr, "%s:%d: %s\n", result.file_name(), result.line_number(),
                         result.summary());
    }
};

// Runs body in the child and turns its failures into exit code 1, which the parent reports. The
// listener list takes ownership of the new listener. A failing ASSERT in body returns before
// std::exit, which Google Test also counts as a failed death test. Body is a single macro
// argument: a comma outside parentheses would split it, and braces do not prevent that.
#define EXPECT_IN_FRESH_PROCESS(body)                                                       \
    EXPECT_EXIT(                                                                            \
        {                                                                                   \
            testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);    \
            body;                                                                           \
            std::exit(testing::Test::HasFailure() ? 1 : 0);                                 \
        },                                                                                  \
        testing::ExitedWithCode(0), "")

TEST_F(LastTag, StartsAsZeros) {
    EXPECT_IN_FRESH_PROCESS({ EXPECT_EQ(follow_up_tag(), "00000000"); });
}

// The tag is stored before the device is written: after 01020304 is accepted, the record tagged
// 05060708 fails with -6, and the next follow-up still goes out as 05060708.
TEST_F(LastTag, IsSetByFullRecordsAndKeptAfterAFailedDeviceWrite) {
    EXPECT_IN_FRESH_PROCESS({
        ASSERT_EQ(send(2, kt::transfer_record({1, 2, 3, 4}), 144).code, 0);
        EXPECT_EQ(follow_up_tag(), "01020304");
        sim("FAIL", "create");
        EXPECT_EQ(send(1, kt::transfer_record({5, 6, 7, 8}), 144).code, -6);
        sim("FAIL", "");
        EXPECT_EQ(follow_up_tag(), "05060708") << "set before the device write failed";
    });
}

// After 01020304 is stored, the record tagged 09090909 is tried three ways: with one bit changed
// in the buffer (-4), with a PC file of 100 bytes (-3), and through write_file_to_disk, which
// succeeds. None of them may replace the tag.
TEST_F(LastTag, IsNotSetByAFailedCheckOrByTheDiskExport) {
    EXPECT_IN_FRESH_PROCESS({
        ASSERT_EQ(send(2, kt::transfer_record({1, 2, 3, 4}), 144).code, 0);
        Bytes other = kt::transfer_record({9, 9, 9, 9});
        Bytes differs = other;
        differs[60] ^= 1;
        EXPECT_EQ(send(2, other, 144, kt::kDeviceRequestPrefix, "dev1", 305, differs).code, -4);
        EXPECT_EQ(send(2, Bytes(other.begin(), other.begin() + 100), 144, kt::kDeviceRequestPrefix,
                       "dev1", 305, other)
                      .code,
                  -3);
        kt::write_bytes(pc_file, other);
        EXPECT_EQ(write_file_to_disk("dev1", other.data(), 144, pc_file.string().c_str(),
                                     kt::as_prefix(dir / "out").c_str()),
                  0);
        EXPECT_EQ(follow_up_tag(), "01020304");
    });
}

TEST_F(DongleExport, FollowUpOf128BytesWritesExactlyThem) {
    ASSERT_EQ(send(0, follow_up, 128).code, 0);
    const std::vector<std::string> files = disk_files("request");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(kt::read_bytes(disk / "request" / files[0]), follow_up);
}

// A 144-byte follow-up sends the 128 record bytes and 16 zero bytes; the
// device measures 144, which fails the size check, and everything is
// still closed.
TEST_F(DongleExport, FollowUpOf144BytesFailsTheSizeCheck) {
    // The 16 extra bytes are 0xAA here while the device file is expected to end in zeros, so the
    // last check shows that they are not copied from the PC file.
    Bytes pc = follow_up;
    pc.resize(144, 0xAA);
    EXPECT_EQ(send(0, pc, 144).code, -10);
    kt::expect_only_log_line(kt::kDongleExport, 418, "get dongle file size failed", 144);
    const std::string ops = journal_ops();
    // Searched as one run of names, so another device call between the size query and the unload
    // would fail the check as well.
    EXPECT_NE(ops.find("SHGetFileSize SHCloseHandle SHClose SHRelease unload"), std::string::npos)
        << ops;
    // The file stays on the device although the call returned -10.
    Bytes sent = follow_up;
    sent.resize(144, 0);
    const std::vector<std::string> files = disk_files("request");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(kt::read_bytes(disk / "request" / files[0]), sent);
}

// The PC file has 300 bytes and the buffer 144; the bytes past the record's length are neither
// compared nor sent.
TEST_F(DongleExport, LongerPcFileIsAccepted) {
    Bytes pc = record;
    pc.resize(300, 0x77);
    ASSERT_EQ(send(2, pc, 144, kt::kDeviceRequestPrefix, "dev1", 305, record).code, 0);
    EXPECT_EQ(kt::read_bytes(on_disk("0:\\request\\dev1_0a0b0c0d_request.txt")),
              kt::payload_of(record));
}

TEST_F(DongleExport, PrefixIsNeverCreatedOnTheDevice) {
    sim("ERROR", "77");
    EXPECT_EQ(send(2, record, 144, "0:\\custom\\").code, -6);
    const std::string journal_text = [this] {
        std::string all;
        for (const std::string &line : journal()) all += line + "\n";
        return all;
    }();
    // Without a space after the path, this also rules out longer paths that begin with 0:\custom.
    // The two searches below end in a space, so they match the whole path.
    EXPECT_EQ(journal_text.find("SHCreateDirectory h=7001 path=0:\\custom"), std::string::npos);
    EXPECT_NE(journal_text.find("SHCreateDirectory h=7001 path=0:\\request "), std::string::npos);
    EXPECT_NE(journal_text.find("SHCreateDirectory h=7001 path=0:\\response "), std::string::npos);
    EXPECT_FALSE(fs::exists(disk / "custom"));
}

// ---- -1: arguments ----------------------------------------------------------

struct BadArguments {
    const char *label;
    // A true flag makes the test pass nullptr for that argument.
    bool null_name, null_buffer, null_pc_file, null_folder;
    int32_t length, mode;
    uint32_t open_arg;
};

class DongleArguments : public DongleExport, public testing::WithParamInterface<BadArguments> {};

// Refused before the PC file is opened: the PC file here does not exist,
// which would otherwise give -2.
TEST_P(DongleArguments, AreRefusedBeforeThePcFileIsOpened) {
    const BadArguments &bad = GetParam();
    const std::string pc = (dir / "missing.bin").string();
    // Calls the export directly, since the pointers themselves have to be null in some rows and
    // the PC file must not exist.
    EXPECT_EQ(write_file_to_dongle(bad.null_name ? nullptr : "dev1",
                                   bad.null_buffer ? nullptr : record.data(), bad.length,
                                   bad.null_pc_file ? nullptr : pc.c_str(),
                                   bad.null_folder ? nullptr : "0:\\request\\", bad.mode,
                                   bad.open_arg),
              -1);
    kt::expect_only_log_line(kt::kDongleExport, 167, "input parameters not match", 0);
    EXPECT_FALSE(fs::exists(journal_file)) << "the device is not touched";
}

// Each row spoils one thing in an otherwise acceptable call. The lengths sit at the edges: 127 is
// one below the follow-up's 128, 145 one above the record's 144, and 128 is refused in modes 1 and
// 2 though mode 0 takes it.
INSTANTIATE_TEST_SUITE_P(
    Refused, DongleArguments,
    testing::Values(BadArguments{"null_name", true, false, false, false, 144, 2, 305},
                    BadArguments{"null_buffer", false, true, false, false, 144, 2, 305},
                    BadArguments{"null_pc_file", false, false, true, false, 144, 2, 305},
                    BadArguments{"null_folder", false, false, false, true, 144, 2, 305},
                    BadArguments{"open_arg_0", false, false, false, false, 144, 2, 0},
                    BadArguments{"length_0", false, false, false, false, 0, 2, 305},
                    BadArguments{"length_127", false, false, false, false, 127, 0, 305},
                    BadArguments{"length_145", false, false, false, false, 145, 2, 305},
                    BadArguments{"length_128_in_mode_1", false, false, false, false, 128, 1, 305},
                    BadArguments{"length_128_in_mode_2", false, false, false, false, 128, 2, 305}),
    [](const testing::TestParamInfo<BadArguments> &param) { return param.param.label; });

// A request name holds prefix + stem + 21 characters, a response name 22.
TEST_F(DongleExport, DevicePathOver255CharactersIsRefused) {
    // "_0a0b0c0d_request.txt" has 21 characters, so this stem makes a request path of exactly 255.
    // The same stem in mode 1 gives 256, as does one more "s" in mode 2; both are refused, and the
    // last send shows that 255 is accepted.
    const std::string stem(255 - 21 - std::string(kt::kDeviceRequestPrefix).size(), 's');
    EXPECT_EQ(send(1, record, 144, kt::kDeviceRequestPrefix, stem).code, -1)
        << "as a response name it is 256 characters";
    kt::expect_only_log_line(kt::kDongleExport, 167, "input parameters not match", 0);
    EXPECT_EQ(send(2, record, 144, kt::kDeviceRequestPrefix, stem + "s").code, -1);
    // Has to come before the accepted send below, which does reach the device.
    EXPECT_FALSE(fs::exists(journal_file));

    kt::reset_log();
    ASSERT_EQ(send(2, record, 144, kt::kDeviceRequestPrefix, stem).code, 0) << kt::log_text();
    EXPECT_EQ(kt::read_bytes(on_disk(kt::kDeviceRequestPrefix + stem + "_0a0b0c0d_request.txt")),
              kt::payload_of(record));
}

// ---- -2 to -4: the PC file ------------------------------------------------

TEST_F(DongleExport, MissingPcFileCannotBeOpened) {
    const std::string pc = (dir / "missing.bin").string();
    EXPECT_EQ(write_file_to_dongle("dev1", record.data(), 144, pc.c_str(), "0:\\request\\", 2, 305),
              -2);
    kt::expect_only_log_line(kt::kDongleExport, 175, "open PC file failed", 0);
    EXPECT_FALSE(fs::exists(journal_file));
}

struct PcFileCase {
    const char *label;
    int32_t mode, length;
    // Cuts the PC file independently of length, the size the call claims; it must not exceed the
    // size of the record it is cut from.
    size_t pc_size;      // bytes of the PC file
    int differ_at;       // -1: the buffer equals the file
    uint8_t buffer_byte;  // the buffer's byte there; the file has 0x80
    // For -3 the logged value is the number of bytes the PC file held; for -4 it is the sign of
    // buffer against file: 0x10 against 0x80 gives -1, 0xF0 gives 1.
    int code, site, value;
    const char *message;
};

class DonglePcFile : public DongleExport, public testing::WithParamInterface<PcFileCase> {};

TEST_P(DonglePcFile, FailuresAreLoggedAtTheirSite) {
    const PcFileCase &c = GetParam();
    Bytes full = c.mode == 0 ? follow_up : record;
    // Set before the buffer is copied, so that the two differ in this one byte and its order alone
    // decides the sign.
    if (c.differ_at >= 0) full[static_cast<size_t>(c.differ_at)] = 0x80;
    Bytes buffer = full;
    if (c.differ_at >= 0) buffer[static_cast<size_t>(c.differ_at)] = c.buffer_byte;
    // Pads a 128-byte follow-up so that a call with length 144 still has that many bytes behind
    // its pointer.
    buffer.resize(144, 0);
    const Bytes pc(full.begin(), full.begin() + static_cast<long>(c.pc_size));

    EXPECT_EQ(send(c.mode, pc, c.length, kt::kDeviceRequestPrefix, "dev1", 305, buffer).code,
              c.code);
    kt::expect_only_log_line(kt::kDongleExport, c.site, c.message, c.value);
    EXPECT_FALSE(fs::exists(journal_file)) << "the device is not touched";
}

constexpr char kRead[] = "read PC file failed";
constexpr char kMismatch[] = "PC file info and dll buffer info not match";

// The short files miss one byte or are empty, and the differences include the first byte of a
// record and the last of a follow-up (index 127), so a comparison that stops early would be
// noticed.
INSTANTIATE_TEST_SUITE_P(
    PcFile, DonglePcFile,
    testing::Values(PcFileCase{"record_short", 2, 144, 143, -1, 0, -3, 184, 143, kRead},
                    PcFileCase{"record_empty", 1, 144, 0, -1, 0, -3, 184, 0, kRead},
                    PcFileCase{"record_smaller", 2, 144, 144, 77, 0x10, -4, 191, -1, kMismatch},
                    PcFileCase{"record_larger", 1, 144, 144, 0, 0xF0, -4, 191, 1, kMismatch},
                    PcFileCase{"follow_up_short", 0, 128, 127, -1, 0, -3, 204, 127, kRead},
                    PcFileCase{"follow_up_smaller", 0, 128, 128, 127, 0x00, -4, 211, -1,
                               kMismatch},
                    PcFileCase{"follow_up_larger", 0, 144, 128, 5, 0xFF, -4, 211, 1, kMismatch}),
    [](const testing::TestParamInfo<PcFileCase> &param) { return param.param.label; });

// ---- concurrency ------------------------------------------------------------------

// Many threads write full records and follow-ups at once. last_tag is one
// atomic value, so every follow-up's name carries a tag that some thread
// stored whole: four equal bytes here. Log lines are checked on the POSIX
// build only: Wine 8 does not append atomically through FILE_APPEND_DATA
// across threads, which Windows itself does.
TEST_F(DongleExport, ConcurrentCallsNeverMixTagsOrLogLines) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Multiples of 0x11 have two equal hex digits, so a whole tag prints as one repeated
            // character: thread 0 gives 11111111, thread 7 gives 88888888. Past 15 threads the
            // value would no longer fit in a byte.
            const uint8_t b = static_cast<uint8_t>(0x11 * (t + 1));
            const Bytes full = kt::transfer_record({b, b, b, b});
            const Bytes next = kt::follow_up_record(b);
            // Carries the same tag as the PC file's record but has to differ from it elsewhere, so
            // that write_file_to_disk fails and logs a line in each round.
            const Bytes differs = kt::transfer_record({b, b, b, b}, 99);
            // Files and stems are separate for each thread, which leaves the tag, the log and the
            // virtual device as what the threads share.
            const fs::path pc = dir / ("pc" + std::to_string(t));
            kt::write_bytes(pc, full);
            const fs::path pc_next = dir / ("next" + std::to_string(t));
            kt::write_bytes(pc_next, next);
            const std::string folder = kt::as_prefix(dir / "out");
            const std::string stem = "t" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                (void)write_file_to_dongle(stem.c_str(), full.data(), 144, pc.string().c_str(),
                                           "0:\\request\\", 2, 305);
                (void)write_file_to_dongle(stem.c_str(), next.data(), 128,
                                           pc_next.string().c_str(), "0:\\request\\", 0, 305);
                // Failures of both exports, logged at the same time.
                (void)write_file_to_dongle(stem.c_str(), full.data(), 128, "x", "0:\\", 2, 305);
                (void)write_file_to_disk(stem.c_str(), differs.data(), 144,
                                         pc.string().c_str(), folder.c_str());
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (const std::string &name : disk_files("request")) {
        // Takes the eight characters after the first underscore: t3_44444444_request.txt gives
        // 44444444. A tag mixed from two threads would show two different digits.
        const std::string tag = name.substr(name.find('_') + 1, 8);
        EXPECT_TRUE(std::all_of(tag.begin(), tag.end(), [&](char c) { return c == tag[0]; }))
            << name;
    }
#if !defined(_WIN32)
    // Two calls a round are meant to fail, so 8 threads of 20 rounds leave 320 lines; the count
    // holds only if the record and follow-up calls log nothing.
    EXPECT_EQ(kt::concurrent_log_lines().size(), static_cast<size_t>(kThreads * kRounds * 2));
#endif
}

}  // namespace
