// write_file_to_disk through the real library: the files it writes, the
// codes it returns and the log lines it leaves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelmora_vedorur.h"
#include "support/disk.h"
#include "test_config.h"

namespace {

using kt::Bytes;
namespace fs = std::filesystem;

// Keeps a PC file that equals the in-memory record, which is the condition for a successful write.
// A test that changes one of the two has to change the other or expect -4.
class DiskExport : public kt::DiskTest {
protected:
    // The base class goes first, as the folder and the record used here come from it.
    void SetUp() override {
        kt::DiskTest::SetUp();
        pc_file = dir / "record.bin";
        kt::write_bytes(pc_file, record);
    }

    // Uses the fixture's PC file, so a test varies just the folder and the stem. The folder is
    // passed on as text, with or without a closing separator.
    int32_t write(const std::string &folder, const std::string &name = "abc") const {
        return to_disk(pc_file, folder, name);
    }

    // Holds for the fixture's own record, whose tag is 01020304. After replacing the record with
    // another tag, spell the name out instead.
    fs::path response(const std::string &name = "abc") const {
        return out / (name + "_01020304_response.txt");
    }

    fs::path pc_file;
};

TEST_F(DiskExport, WritesThePayloadUnderTheTagOfTheRecord) {
    fs::create_directory(out);
    ASSERT_EQ(write(kt::as_prefix(out)), 0);
    EXPECT_EQ(kt::file_names(out), std::vector<std::string>{"abc_01020304_response.txt"});
    EXPECT_EQ(kt::read_bytes(response()), kt::payload_of(record));
    EXPECT_FALSE(fs::exists(kt::log_folder())) << "a success logs nothing";
}

TEST_F(DiskExport, CreatesAMissingFolder) {
    ASSERT_EQ(write(kt::as_prefix(out)), 0);
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_EQ(kt::read_bytes(response()), kt::payload_of(record));
}

TEST_F(DiskExport, ReplacesAnExistingFileOfTheSameName) {
    fs::create_directory(out);
    // 1000 bytes are more than the payload, so an overwrite that did not truncate would leave a
    // tail of 0xEE.
    kt::write_bytes(response(), Bytes(1000, 0xEE));
    ASSERT_EQ(write(kt::as_prefix(out)), 0);
    EXPECT_EQ(kt::read_bytes(response()), kt::payload_of(record));
}

// The four bytes become two lower-case digits each, giving 0aff007b. They cover a leading zero, a
// zero byte in the middle, which must not end the name, and 0xFF, which must not be sign-extended.
TEST_F(DiskExport, NameTakesTheTagBytesInStorageOrder) {
    record = kt::transfer_record({0x0A, 0xFF, 0x00, 0x7B});
    // The PC file is rewritten because SetUp stored the old record, and the difference would end
    // the call with -4.
    kt::write_bytes(pc_file, record);
    ASSERT_EQ(write(kt::as_prefix(out), "dev1"), 0);
    EXPECT_EQ(kt::file_names(out), std::vector<std::string>{"dev1_0aff007b_response.txt"});
}

// An empty stem is valid; a null one is refused.
TEST_F(DiskExport, EmptyStemStartsWithTheUnderscore) {
    ASSERT_EQ(write(kt::as_prefix(out), ""), 0);
    EXPECT_EQ(kt::file_names(out), std::vector<std::string>{"_01020304_response.txt"});
}

// Folder and name are simply joined as text: out followed by abc_01020304_response.txt gives a
// file outabc_01020304_response.txt in the parent. The folder is created all the same and stays
// empty.
TEST_F(DiskExport, FolderWithoutClosingSeparatorPutsTheFileBesideIt) {
    ASSERT_EQ(write(out.string()), 0);
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(kt::read_bytes(dir / "outabc_01020304_response.txt"), kt::payload_of(record));
}

TEST_F(DiskExport, OnlyTheFirst144BytesOfThePcFileCount) {
    Bytes longer = record;
    // Adds 56 bytes that are neither compared nor written.
    longer.resize(200, 0x55);
    kt::write_bytes(pc_file, longer);
    ASSERT_EQ(write(kt::as_prefix(out)), 0);
    EXPECT_EQ(kt::read_bytes(response()), kt::payload_of(record));
}

// ---- -1: arguments ----------------------------------------------------------

struct BadArguments {
    // Each row spoils one argument and leaves the others valid, so the refusal can be traced to
    // that argument.
    const char *label;
    bool null_name, null_buffer, null_pc_file, null_folder;
    int32_t length;
};

class DiskExportArguments : public DiskExport,
                            public testing::WithParamInterface<BadArguments> {};

// The PC file exists and matches the record, so nothing but the arguments can cause the failure.
// The untouched output folder shows that they are checked before any folder is created.
TEST_P(DiskExportArguments, AreRefusedBeforeAnythingIsTouched) {
    const BadArguments &bad = GetParam();
    const std::string folder = kt::as_prefix(out);
    const std::string pc = pc_file.string();
    EXPECT_EQ(write_file_to_disk(bad.null_name ? nullptr : "abc",
                                 bad.null_buffer ? nullptr : record.data(), bad.length,
                                 bad.null_pc_file ? nullptr : pc.c_str(),
                                 bad.null_folder ? nullptr : folder.c_str()),
              -1);
    EXPECT_FALSE(fs::exists(out)) << "the folder must not be created";
    kt::expect_only_log_line(kt::kDiskExport, 72, "input parameters not match", 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, DiskExportArguments,
    testing::Values(BadArguments{"null_name", true, false, false, false, 144},
                    BadArguments{"null_buffer", false, true, false, false, 144},
                    BadArguments{"null_pc_file", false, false, true, false, 144},
                    BadArguments{"null_folder", false, false, false, true, 144},
                    BadArguments{"length_128", false, false, false, false, 128},
                    BadArguments{"length_0", false, false, false, false, 0},
                    BadArguments{"length_145", false, false, false, false, 145},
                    BadArguments{"length_negative", false, false, false, false, -144}),
    [](const testing::TestParamInfo<BadArguments> &param) { return param.param.label; });

// A response name holds prefix + stem + 22 characters, at most 255.
TEST_F(DiskExport, NameOver255CharactersIsRefusedBeforeTheFolderIsCreated) {
    const std::string folder = kt::as_prefix(out);
    // The 22 characters are _01020304_response.txt. With a folder text of 40 characters the stem
    // gets 193, and 40 + 193 + 22 is exactly 255. The folder text must stay below 234 characters,
    // or the unsigned subtraction wraps.
    const std::string stem(255 - 22 - folder.size(), 's');

    // One more character makes 256, the first length refused.
    EXPECT_EQ(write(folder, stem + "s"), -1);
    EXPECT_FALSE(fs::exists(out));
    kt::expect_only_log_line(kt::kDiskExport, 72, "input parameters not match", 0);

    kt::reset_log();
    ASSERT_EQ(write(folder, stem), 0) << "255 characters still fit";
    EXPECT_EQ(kt::read_bytes(response(stem)), kt::payload_of(record));
}

// ---- -2 to -4: the PC file ------------------------------------------------

TEST_F(DiskExport, MissingOrEmptyPcFilePathCannotBeOpened) {
    // The empty path is not null, so it passes the argument check and fails at opening, just like
    // the missing file.
    for (const std::string &pc : {(dir / "missing.bin").string(), std::string()}) {
        kt::reset_log();
        EXPECT_EQ(write_file_to_disk("abc", record.data(), 144, pc.c_str(),
                                     kt::as_prefix(out).c_str()),
                  -2)
            << "'" << pc << "'";
        kt::expect_only_log_line(kt::kDiskExport, 85, "open PC file failed", 0);
        EXPECT_TRUE(fs::is_directory(out)) << "the folder is created before the PC file is opened";
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST_F(DiskExport, ShortPcFileIsAReadFailureWithTheBytesRead) {
    // One byte short and entirely empty: the logged value is the number of bytes that could be
    // read, 143 or 0.
    for (size_t size : {size_t{143}, size_t{0}}) {
        kt::reset_log();
        // The file is a true prefix of the record, so the short length is its sole difference. The
        // result is -3 rather than -4 because the length is checked before the contents.
        kt::write_bytes(pc_file, Bytes(record.begin(), record.begin() + static_cast<long>(size)));
        EXPECT_EQ(write(kt::as_prefix(out)), -3);
        kt::expect_only_log_line(kt::kDiskExport, 91, "read PC file failed", static_cast<int>(size));
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// The sign is that of the buffer compared with the file: 0x10 in the buffer against 0x20 in the
// file gives -1.
TEST_F(DiskExport, RecordDifferingFromTheBufferGivesTheComparisonSign) {
    struct Case {
        size_t at;
        uint8_t buffer_byte, file_byte;
        int sign;
    };
    const Bytes original = record;
    // Offsets 0 and 143 show that the comparison covers the record from its first byte to its
    // last. The pairs of 0x00 and 0xFF need unsigned bytes: taken as signed, 0xFF would be -1 and
    // the sign would flip.
    for (const Case c : {Case{100, 0x10, 0x20, -1}, Case{100, 0x20, 0x10, 1},
                         Case{0, 0x00, 0xFF, -1}, Case{143, 0xFF, 0x00, 1}}) {
        kt::reset_log();
        // Copied before the buffer is changed, so the two differ in the one byte under test.
        Bytes file = record;
        file[c.at] = c.file_byte;
        record[c.at] = c.buffer_byte;
        kt::write_bytes(pc_file, file);
        EXPECT_EQ(write(kt::as_prefix(out)), -4) << "byte " << c.at;
        kt::expect_only_log_line(kt::kDiskExport, 99, "PC file info and dll buffer info not match",
                                 c.sign);
        EXPECT_TRUE(fs::is_empty(out));
        // The record belongs to the fixture and is passed as the buffer, so a changed byte left in
        // it would carry over into the next case.
        record = original;
    }
}

// ---- -5 and -6: the output ---------------------------------------------------

TEST_F(DiskExport, FolderInTheWayOfTheOutputCannotBeOpened) {
    // Makes a folder with the very name of the response file, so the output folder is fine and
    // opening the file is what fails.
    fs::create_directories(response());
    EXPECT_EQ(write(kt::as_prefix(out)), -5);
    kt::expect_only_log_line(kt::kDiskExport, 111, "open disk file failed", 0);
    EXPECT_TRUE(fs::is_directory(response()));
}

// The folder cannot be created over a plain file, but that alone is not reported. The call goes on
// and fails with -5 when it opens a path that leads through the file, whose contents stay intact.
TEST_F(DiskExport, PlainFileWhereTheFolderShouldBeIsLeftAlone) {
    kt::write_bytes(out, Bytes{'k', 'e', 'e', 'p'});
    EXPECT_EQ(write(kt::as_prefix(out)), -5);
    kt::expect_only_log_line(kt::kDiskExport, 111, "open disk file failed", 0);
    EXPECT_EQ(kt::read_bytes(out), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(DiskExport, FolderThatCannotBeCreatedShowsWhenTheOutputIsOpened) {
    // The parent is missing too, so creating a single level fails. As above, the result is the
    // code for opening the output, with no separate code for the folder.
    out = dir / "missing" / "out";
    EXPECT_EQ(write(kt::as_prefix(out)), -5);
    kt::expect_only_log_line(kt::kDiskExport, 111, "open disk file failed", 0);
    EXPECT_FALSE(fs::exists(dir / "missing")) << "only one folder level is created";
}

// The response file is a link to a device that is always full: no byte
// reaches it. A ctest fixture prepares the link, since Windows programs
// under Wine cannot make one.
TEST_F(DiskExport, FullDiskIsAWriteFailureWithTheBytesWritten) {
    // Points the fixture at the prepared folder. The link in it must be named
    // abc_01020304_response.txt, matching the default stem and the record's tag.
    out = kt::build_machine_path(KELMORA_TEST_FIXTURES "/full");
#if !defined(_WIN32)
    ASSERT_TRUE(fs::is_symlink(response())) << "fixture missing: " << response();
#endif
    // Opening the link succeeds and writing through it fails, which separates -6 from the -5 of
    // the tests above.
    EXPECT_EQ(write(kt::as_prefix(out)), -6) << "is " << response() << " a link to /dev/full?";
    // The logged value counts the bytes written, and a device that is full from the start takes
    // none.
    kt::expect_only_log_line(kt::kDiskExport, 119, "write disk file failed", 0);
}

}  // namespace
