// The device write, seen through write_file_to_dongle and the simulated
// device's journal: the calls, their arguments and order, the console
// trace, each failure with its log lines, and the clean-up after it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/device.h"

namespace {

using kt::Bytes;
using kt::Logged;
namespace fs = std::filesystem;

// The stem dev1 is the one send() uses when none is given, and 0a0b0c0d are the record's four tag
// bytes as hex digits. Tests that look for the file here depend on both staying as they are.
constexpr char kRequestPath[] = "0:\\request\\dev1_0a0b0c0d_request.txt";

// Shared by the plain tests and, through DeviceFaults, by the failure table, so a change to
// request() reaches both.
class DeviceWrite : public kt::DeviceTest {
protected:
    // Passes the full 144-byte record with the default prefix and stem, so the file ends up at
    // kRequestPath.
    kt::DongleCall request() { return send(2, record, 144); }
};

// Pins the complete journal of a first write on an empty disk: connect, make both folders, write
// the file, check its size, then release everything in reverse order of acquisition.
TEST_F(DeviceWrite, CallsTheOperationsInOrderWithTheirArguments) {
    // This number and the open argument 2147483649 both lie above 2147483647, the largest signed
    // 32-bit value, so the SHOpen line shows whether the upper half of the unsigned range arrives
    // unchanged.
    sim("DEVICE", "3735928559");
    const kt::DongleCall call = send(2, record, 144, kt::kDeviceRequestPrefix, "dev1", 2147483649u);
    ASSERT_EQ(call.code, 0) << kt::log_text();

    std::vector<std::string> lines = journal();
    // An assertion that stops the test, because the fixed index 12 below is valid only for a
    // journal of the full length.
    ASSERT_EQ(lines.size(), 19u) << journal_ops();
    const std::string create = lines[12];
    // The file handle is chosen at run time, so it is taken from the end of the SHCreateFile line.
    // The write, size and close lines below must then repeat that same handle.
    const std::string file = create.substr(create.rfind(' ') + 1);
    // The module names the file it was loaded from: the simulator of this build.
    const std::string load = lines[0];
#if defined(_WIN32)
    const std::string module_file = "VEDorur.dll";
#else
    const std::string module_file = "libVEDorur.so";
#endif
    EXPECT_EQ(load.rfind("load from=", 0), 0u) << load;
    // The size test comes first because the subtraction is unsigned: for a line shorter than the
    // file name it would wrap round and compare() would throw.
    EXPECT_TRUE(load.size() > module_file.size() &&
                load.compare(load.size() - module_file.size(), module_file.size(), module_file) == 0)
        << load;
    // The load line stands for itself, having been checked above. An attribute result of
    // 0xffffffff is what leads to each SHCreateDirectory, and 140 of the record's 144 bytes are
    // sent, so the size query must answer 140 as well.
    const std::vector<std::string> expected = {
        load,
        "DllGetClassObject reserved=0 table=1 -> 0",
        "DllGetClassObject reserved=0 table=2 -> 0",
        "DllGetClassObject reserved=0 table=5 -> 0",
        "SHInit -> 7001",
        "SHSetDriveSpeedDetect h=7001 enable=0 -> 1",
        "SHEnumDevices h=7001 -> 1",
        "SHOpen h=7001 device=3735928559 open_arg=2147483649 -> 1",
        "SHGetFileAttributes h=7001 path=0:\\request -> 0xffffffff",
        "SHCreateDirectory h=7001 path=0:\\request security=0 -> 1",
        "SHGetFileAttributes h=7001 path=0:\\response -> 0xffffffff",
        "SHCreateDirectory h=7001 path=0:\\response security=0 -> 1",
        std::string("SHCreateFile h=7001 path=") + kRequestPath +
            " access=0xc0000000 share=3 security=0 disposition=2 flags=0x80 template=0 -> " + file,
        "SHWriteFile h=7001 file=" + file + " count=140 written=set overlapped=0 -> 1",
        "SHGetFileSize h=7001 file=" + file + " high=0 -> 140",
        "SHCloseHandle h=7001 file=" + file + " -> 1",
        "SHClose h=7001 -> 1",
        "SHRelease h=7001 -> 1",
        "unload",
    };
    // Comparing whole vectors makes an extra, missing or swapped call fail, not just a wrong
    // argument.
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(call.console, std::string("SHSetDriveSpeedDetect: Disable! \n"
                                        "hInitHandle is 7001\n"
                                        "response_filepath is ") +
                                kRequestPath + "\n");
    EXPECT_EQ(kt::read_bytes(on_disk(kRequestPath)), kt::payload_of(record));
    EXPECT_FALSE(fs::exists(kt::log_folder()));
}

// The first request makes the folders and the second finds them. Clearing the journal in between
// leaves the second call's operations alone to compare.
TEST_F(DeviceWrite, ExistingFoldersAreReportedAndNotCreatedAgain) {
    ASSERT_EQ(request().code, 0);
    clear_journal();
    const kt::DongleCall call = request();
    ASSERT_EQ(call.code, 0);
    EXPECT_EQ(journal_ops(), kt::success_ops(true));
    // The path is printed before the folders are looked at, so the two folder lines, one for
    // request and one for response, come after it.
    EXPECT_EQ(call.console, std::string("SHSetDriveSpeedDetect: Disable! \n"
                                        "hInitHandle is 7001\n"
                                        "response_filepath is ") +
                                kRequestPath +
                                "\nfolder is already exist\nfolder is already exist\n");
}

// Existing is not enough for a path to count as a folder: a plain file named request still gets a
// creation attempt. That attempt cannot succeed, and the failure surfaces later, when the file is
// created, as -6.
TEST_F(DeviceWrite, PlainFileWhereAFolderShouldBeLeadsToACreationAttempt) {
    fs::create_directories(disk);
    kt::write_bytes(disk / "request", Bytes{'f'});
    sim("ERROR", "77");
    const kt::DongleCall call = request();
    EXPECT_EQ(call.code, -6);
    // Index 9 follows from the journal's order: load is 0, the table fetches 1 to 3, SHInit to
    // SHOpen 4 to 7, the attribute query 8.
    EXPECT_NE(journal()[9].find("SHCreateDirectory h=7001 path=0:\\request "), std::string::npos)
        << journal_ops();
    EXPECT_EQ(call.console.find("folder is already exist"), std::string::npos);
    const std::vector<kt::LogLine> lines = kt::log_lines();
    // One line in total means that the failed folder creation is not logged by itself; site 433
    // belongs to the file creation.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].site, 433);
    EXPECT_NE(lines[0].value, 0) << "the device's own error value";
}

TEST_F(DeviceWrite, WithoutDriveSpeedDetectTheWriteGoesOnSilently) {
    // The value names a table and an entry in it, here entry 10 of table 1. A number without a
    // dot, as in the failure table below, withholds the whole table.
    sim("WITHHOLD", "1.10");
    const kt::DongleCall call = request();
    ASSERT_EQ(call.code, 0);
    EXPECT_EQ(call.console.find("Disable!"), std::string::npos) << call.console;
    std::string ops = kt::success_ops();
    // sizeof counts the terminating zero, hence the minus one. The trailing space goes too, so the
    // remaining names stay separated by single spaces, and erase() throws if the name is not in
    // the list at all.
    ops.erase(ops.find("SHSetDriveSpeedDetect "), sizeof "SHSetDriveSpeedDetect " - 1);
    EXPECT_EQ(journal_ops(), ops);
}

TEST_F(DeviceWrite, HandlePrintsAsASignedNumber) {
    // 4294967295 has all 32 bits set, which reads as -1 once the handle is printed as a signed
    // number.
    sim("HANDLE", "4294967295");
    const kt::DongleCall call = request();
    ASSERT_EQ(call.code, 0);
    EXPECT_NE(call.console.find("hInitHandle is -1\n"), std::string::npos) << call.console;
}

// ---- failures -------------------------------------------------------------------

// A logged value that is whatever the device's SHGetLastError returned.
constexpr int kDeviceError = -12345;

// One row of the failure table. An empty fail, withhold or size leaves that simulator setting
// alone, and an empty logged list means that no log file may appear. The ops text may begin at
// SHInit or at the write part; expected_ops() tells the two apart.
struct DeviceFault {
    const char *label;
    const char *fail;      // VEDORUR_SIM_FAIL
    const char *withhold;  // VEDORUR_SIM_WITHHOLD
    const char *size;      // VEDORUR_SIM_SIZE
    int code;
    std::vector<Logged> logged;
    const char *ops;  // the journal's operations, in order
};

// Log lines shared by several rows: site, message, value. The 77 has to equal the ERROR setting
// made in the test, which treats it as a mark for a forced device error. A row must therefore not
// use 77 for a plain number such as a file size.
const Logged kNoDevices = {455, "No devices", 77};
const Logged kOpenFail = {447, "SHOpen: open Virtual Disk Fail", 77};
const Logged kCreateFail = {433, "SHCreateFile: can not create file", 77};
const Logged kWriteFail = {409, "SHWriteFile: write file error", 77};
const Logged kCloseFileFail = {426, "close file error", 77};
const Logged kCloseDiskFail = {440, "SHClose: Close Virtual Disk Fail", 77};

// The clean-up undoes what was reached: a failed open skips SHClose but still releases, while a
// failed create closes the disk without closing a file. A later failure overwrites the code but
// adds its own log line, so write,close logs sites 409 and 440 and returns -5, not -8. Withheld
// operations mostly act like failed ones, with exceptions: a missing file table or SHCreateFile
// gives -1 with no log line, and a missing SHRelease still gives 0.
std::vector<DeviceFault> device_faults() {
    return {
        {"init", "init", "", "", -9, {{462, "call SHInit Fail", 0}}, "SHInit unload"},
        {"no_devices", "enum", "", "", -3, {kNoDevices},
         "SHInit SHSetDriveSpeedDetect SHEnumDevices SHGetLastError SHRelease unload"},
        {"open", "open", "", "", -4, {kOpenFail},
         "SHInit SHSetDriveSpeedDetect SHEnumDevices SHOpen SHGetLastError SHRelease unload"},
        {"create", "create", "", "", -6, {kCreateFail},
         "SHCreateFile SHGetLastError SHClose SHRelease unload"},
        {"write", "write", "", "", -8, {kWriteFail},
         "SHCreateFile SHWriteFile SHGetLastError SHGetFileSize SHCloseHandle SHClose SHRelease "
         "unload"},
        {"size", "", "", "7", -10, {{418, "get dongle file size failed", 7}},
         "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHClose SHRelease unload"},
        {"size_128_for_140_sent", "", "", "128", -10, {{418, "get dongle file size failed", 128}},
         "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHClose SHRelease unload"},
        {"close_file", "close_handle", "", "", -7, {kCloseFileFail},
         "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHGetLastError SHClose SHRelease "
         "unload"},
        {"close_disk", "close", "", "", -5, {kCloseDiskFail},
         "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHClose SHGetLastError SHRelease "
         "unload"},
        // Later failures replace the code; the clean-up still runs.
        {"write_then_size", "write", "", "7", -10,
         {kWriteFail, {418, "get dongle file size failed", 7}},
         "SHCreateFile SHWriteFile SHGetLastError SHGetFileSize SHCloseHandle SHClose SHRelease "
         "unload"},
        {"create_then_close_disk", "create,close", "", "", -5, {kCreateFail, kCloseDiskFail},
         "SHCreateFile SHGetLastError SHClose SHGetLastError SHRelease unload"},
        {"write_then_close_disk", "write,close", "", "", -5, {kWriteFail, kCloseDiskFail},
         "SHCreateFile SHWriteFile SHGetLastError SHGetFileSize SHCloseHandle SHClose "
         "SHGetLastError SHRelease unload"},
        {"close_file_then_close_disk", "close_handle,close", "", "", -5,
         {kCloseFileFail, kCloseDiskFail},
         "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHGetLastError SHClose "
         "SHGetLastError SHRelease unload"},
        // Tables and operations the module does not supply.
        {"no_file_table", "", "5", "", -1, {}, "unload"},
        {"no_create_file", "", "5.9", "", -1, {}, "SHClose SHRelease unload"},
        {"no_device_table", "", "1", "", -9, {{462, "call SHInit Fail", 0}}, "unload"},
        {"no_init", "", "1.3", "", -9, {{462, "call SHInit Fail", 0}}, "unload"},
        {"no_enum_devices", "", "1.8", "", -3, {{455, "No devices", kDeviceError}},
         "SHInit SHSetDriveSpeedDetect SHGetLastError SHRelease unload"},
        {"no_disk_table", "", "2", "", -4, {{447, "SHOpen: open Virtual Disk Fail", kDeviceError}},
         "SHInit SHSetDriveSpeedDetect SHEnumDevices SHGetLastError SHRelease unload"},
        {"no_last_error", "open", "1.5", "", -4, {{447, "SHOpen: open Virtual Disk Fail", 0}},
         "SHInit SHSetDriveSpeedDetect SHEnumDevices SHOpen SHRelease unload"},
        {"no_write_file", "", "5.17", "", -10,
         {{409, "SHWriteFile: write file error", kDeviceError}, {418, "get dongle file size failed", 0}},
         "SHCreateFile SHGetLastError SHGetFileSize SHCloseHandle SHClose SHRelease unload"},
        {"no_file_size", "", "5.25", "", -10, {{418, "get dongle file size failed", 0}},
         "SHCreateFile SHWriteFile SHCloseHandle SHClose SHRelease unload"},
        {"no_close_handle", "", "5.30", "", -7, {{426, "close file error", kDeviceError}},
         "SHCreateFile SHWriteFile SHGetFileSize SHGetLastError SHClose SHRelease unload"},
        {"no_close", "", "2.12", "", -5, {{440, "SHClose: Close Virtual Disk Fail", kDeviceError}},
         "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHGetLastError SHRelease unload"},
        {"no_release", "", "1.4", "", 0, {},
         "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHClose unload"},
    };
}

// The journal from SHInit on (or from the last table fetch when the
// connection never starts), and where the write part begins.
std::string expected_ops(const DeviceFault &fault) {
    const std::string ops = fault.ops;
    // These rows already tell the whole story after loading: either the connection broke off early
    // or it never began.
    if (ops.rfind("SHInit", 0) == 0 || ops == "unload") return kt::kLoadOps + ops;
    // The remaining rows got past the connection and, starting on an empty disk, created both
    // folders. The row no_create_file also lands here: its text starts with SHClose, yet the
    // folders were made before the missing operation mattered.
    return std::string(kt::kLoadOps) + kt::kConnectOps + kt::kNewFolderOps + ops;
}

// Inherits request() and adds the table row, so a row is run with the same call as the plain
// tests.
class DeviceFaults : public DeviceWrite, public testing::WithParamInterface<DeviceFault> {};

// Checks a row from three sides: the returned code, the journal and the log. The journal also
// serves as the source for error values that the table cannot know in advance.
TEST_P(DeviceFaults, FailWithTheirCodeLogLinesAndCleanUp) {
    const DeviceFault &fault = GetParam();
    // Set for each row, also for those that force no failure; it decides what SHGetLastError
    // reports after a forced one.
    sim("ERROR", "77");
    if (*fault.fail) sim("FAIL", fault.fail);
    if (*fault.withhold) sim("WITHHOLD", fault.withhold);
    if (*fault.size) sim("SIZE", fault.size);

    EXPECT_EQ(request().code, fault.code);
    EXPECT_EQ(journal_ops(), expected_ops(fault));

    // Rows without log lines end here, since the absence of the file is all there is to check.
    if (fault.logged.empty()) {
        EXPECT_FALSE(fs::exists(kt::log_file())) << kt::log_text();
        return;
    }
    // The device's error values, in the order it was asked for them.
    std::vector<int> device_errors;
    // The returned value is the text after the last space of the journal line, as with the file
    // handle above.
    for (const std::string &line : journal())
        if (line.rfind("SHGetLastError ", 0) == 0)
            device_errors.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    // Index of the next device error not yet matched to a log line. It moves on only for lines
    // whose value came from the device.
    size_t asked = 0;

    const std::vector<kt::LogLine> lines = kt::log_lines();
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(lines.size(), fault.logged.size()) << kt::log_text();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].function, kt::kDongleExport);
        EXPECT_EQ(lines[i].site, fault.logged[i].site);
        EXPECT_EQ(lines[i].message, fault.logged[i].message);
        int value = fault.logged[i].value;
        // Replaces a marker by the value the device really gave, in order. In write_then_size the
        // first line takes device error 0, while the second keeps its literal 7 and consumes
        // nothing. In create_then_close_disk the two lines take errors 0 and 1.
        if (value == kDeviceError || value == 77) {
            ASSERT_LT(asked, device_errors.size()) << "logged without asking the device";
            value = device_errors[asked++];
            // For kDeviceError any value is accepted as long as log and journal agree; a 77 must
            // in addition be the forced number itself.
            if (fault.logged[i].value == 77) {
                EXPECT_EQ(value, 77) << "the forced error value";
            }
        }
        EXPECT_EQ(lines[i].value, value);
    }
}

// The labels become test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Device, DeviceFaults, testing::ValuesIn(device_faults()),
    [](const testing::TestParamInfo<DeviceFault> &param) { return param.param.label; });

// A code of -8 does not mean that nothing was stored: the simulator reports failure after taking
// the bytes, and the library does not delete the file.
TEST_F(DeviceWrite, FailedWriteStillLeavesTheBytesOnTheDisk) {
    sim("FAIL", "write");
    EXPECT_EQ(request().code, -8);
    EXPECT_EQ(kt::read_bytes(on_disk(kRequestPath)), kt::payload_of(record));
}

TEST_F(DeviceWrite, MissingFolderOperationsAreSkippedOrCountAsMissingPaths) {
    // Without SHGetFileAttributes both folders count as missing and are
    // created again, also when they exist.
    ASSERT_EQ(request().code, 0);
    // Drops the entries of the preparing call, so that what follows is the journal of the call
    // without SHGetFileAttributes.
    clear_journal();
    sim("WITHHOLD", "5.20");
    kt::DongleCall call = request();
    ASSERT_EQ(call.code, 0);
    EXPECT_EQ(call.console.find("folder is already exist"), std::string::npos);
    // Two creations in a row with no query between them. Both target folders that exist, and the
    // code of 0 above shows that their outcome does not stop the write.
    EXPECT_EQ(journal_ops(), std::string(kt::kLoadOps) + kt::kConnectOps +
                                 "SHCreateDirectory SHCreateDirectory " + kt::kWriteOps);

    // Without SHCreateDirectory nothing creates them, and the file cannot be
    // created in a missing folder.
    fs::remove_all(disk);
    clear_journal();
    sim("WITHHOLD", "5.31");
    // The missing operation causes no error of its own; the call fails with -6 at the file
    // creation, as with the plain file in the way.
    EXPECT_EQ(request().code, -6);
    EXPECT_EQ(journal_ops().find("SHCreateDirectory"), std::string::npos);
}

// Each call must unload the module whichever stage it stops at. The mapping is checked after each
// call, and the journal, which is not cleared in between, is counted at the end.
TEST_F(DeviceWrite, LoadsAndUnloadsBalanceOverARunOfCalls) {
    // The empty entry is the successful call; the others break off or fail at successive stages
    // from SHInit to SHClose.
    const char *const faults[] = {"", "init", "enum", "open", "create", "write", "close_handle",
                                  "close"};
    for (const char *fault : faults) {
        sim("FAIL", fault);
        (void)request();
#if !defined(_WIN32)
        EXPECT_FALSE(kt::device_module_mapped())
            << "still mapped after a call with fault '" << fault << "'";
#endif
    }
    size_t loads = 0, unloads = 0;
    // Starts as if an unload had just happened, so the first load passes the check in the loop.
    std::string previous = "unload";
    for (const std::string &line : journal()) {
        // The match is anchored at the start of the line, so an unload is not taken for a load.
        if (line.rfind("load ", 0) == 0) {
            ++loads;
            EXPECT_EQ(previous, "unload") << "loaded twice without an unload";
        }
        if (line == "unload") ++unloads;
        previous = line;
    }
    // Eight entries must give eight loads: a call that reused a module still loaded would leave
    // the count short even if the loads and unloads matched.
    EXPECT_EQ(loads, std::size(faults));
    EXPECT_EQ(unloads, loads);
    EXPECT_EQ(previous, "unload");
}

}  // namespace
