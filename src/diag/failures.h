// Every logged failure of the library: the exported function it is logged
// under, its site number, the code the host receives, the message, in plain
// words its cause and what the logged value holds, the name of its code in
// the public header, what to do about it, whether the call goes on after it,
// how its value is shown and the dongle modes it can happen in. The library
// logs from this table, the log explainer and doctor decode with it, and the
// header's result codes, the manual's code tables and the bindings' codes
// are generated from it (docs/generate).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora {

inline constexpr char kDiskExport[] = "write_file_to_disk";
inline constexpr char kDongleExport[] = "write_file_to_dongle";

enum class Failure : uint8_t {
    DiskArguments,
    DiskOpenPcFile,
    DiskReadPcFile,
    DiskRecordMismatch,
    DiskOpenOutput,
    DiskWriteOutput,
    DiskHelperStart,
    DiskHelperEnded,

    DongleArguments,
    DongleOpenPcFile,
    DongleReadRecord,
    DongleRecordMismatch,
    DongleReadFollowUp,
    DongleFollowUpMismatch,

    DeviceLoad,
    DeviceInit,
    DeviceNoDevices,
    DeviceOpenDisk,
    DeviceCreateFile,
    DeviceWriteFile,
    DeviceFileSize,
    DeviceCloseFile,
    DeviceCloseDisk,
    DongleHelperStart,
    DongleHelperEnded,
};

// What the call does after the failure. The device write (device_write.cpp)
// goes on once the file was created on the virtual disk: it still writes,
// measures and closes the file and closes the virtual disk, and each of
// those steps can fail and log a line of its own; the host receives the
// code of the last line the call logged. Every other failure ends the call
// at once: what still runs then (SHRelease, unloading the module, closing a
// PC file) logs nothing.
enum class Then : uint8_t {
    Returns,  // the call returns this failure's code
    GoesOn,   // later steps still run and may log: this code unless one of them fails too
};

// What the logged value is, for how it is shown.
enum class ValueKind : uint8_t {
    Number,    // a count, a size, a comparison or an error value: shown in decimal
    ExitCode,  // a process's exit code, a crash's exception code (an NTSTATUS such as
               // 0xC0000005): shown in decimal and in hex, the form people search for
};

// The dongle modes in which a failure can happen. Only the record checks
// differ: mode 0 reads and compares the 128-byte follow-up record, every
// other mode the 144-byte transfer record. Any other failure (and every
// failure of the disk export, which has no mode) can happen in any mode.
enum class Modes : uint8_t { Any, Only0, OtherThan0 };

struct FailureSite {
    Failure failure;
    const char *function;
    int32_t site;
    int32_t code;
    const char *message;
    const char *cause;
    const char *value;
    // The constant in include/kelmora_vedorur.h is KELMORA_DISK_<name> or
    // KELMORA_DONGLE_<name>, after the export.
    const char *name;
    // What a host developer or a support engineer does about it, in plain
    // words: kelmora-send explain shows it, and doctor's fixes for the
    // device's steps are these (so they do not point to doctor).
    const char *action;
    // Whether later steps of the same call still run and may log (explain's
    // "unless a later step of the same call failed too").
    Then then;
    ValueKind value_kind;
    Modes modes;
};

// The 64-bit DLL's own failures, the same in both exports: its 32-bit
// helper could not be started, or ended before it answered the call.
inline constexpr char kHelperStartMessage[] = "start kelmora_vedorur32.exe failed";
inline constexpr char kHelperStartCause[] =
    "64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached "
    "(missing beside the DLL, or the system refused)";
inline constexpr char kHelperStartValue[] = "the system's error value";
inline constexpr char kHelperEndedMessage[] = "kelmora_vedorur32.exe ended during the call";
inline constexpr char kHelperEndedCause[] =
    "64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record "
    "may or may not have been written)";
inline constexpr char kHelperEndedValue[] = "the helper's exit code";
inline constexpr char kHelperStartAction[] =
    "put kelmora_vedorur32.exe of the same package beside the 64-bit kelmora_vedorur.dll (2: it "
    "is missing; 206: the DLL's folder is too deep for a full path)";
inline constexpr char kHelperEndedAction[] =
    "send the record again: the next call starts a new helper; when it keeps ending, its exit "
    "code (a crash's exception code) says why, most often the device library's";

// What to do, where both exports log the same cause.
inline constexpr char kOpenPcFileAction[] =
    "check that the PC file exists at the path the host passes and that the host's user may "
    "read it";
inline constexpr char kMismatchAction[] =
    "pass the same bytes in the buffer as in the PC file: the host changed one after writing "
    "the other, or passed another record";

inline constexpr FailureSite kFailureSites[] = {
    {Failure::DiskArguments, kDiskExport, 72, -1, "input parameters not match",
     "an argument is null, length is not 144, or the output name would exceed 255 characters",
     "always 0", "ARGUMENTS",
     "fix the call: no null argument, length 144, and a folder and name short enough for a "
     "255-character path",
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DiskOpenPcFile, kDiskExport, 85, -2, "open PC file failed",
     "the PC file cannot be opened for reading", "always 0", "OPEN_PC_FILE", kOpenPcFileAction,
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DiskReadPcFile, kDiskExport, 91, -3, "read PC file failed",
     "the PC file holds fewer than 144 bytes", "bytes read", "READ_PC_FILE",
     "write the whole 144-byte record to the PC file, and close it, before the call", Then::Returns,
     ValueKind::Number, Modes::Any},
    {Failure::DiskRecordMismatch, kDiskExport, 99, -4, "PC file info and dll buffer info not match",
     "the PC file's first 144 bytes differ from the caller's buffer",
     "-1: the buffer's first differing byte is smaller; 1: larger", "RECORD_MISMATCH",
     kMismatchAction, Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DiskOpenOutput, kDiskExport, 111, -5, "open disk file failed",
     "the response file cannot be created in the output folder", "always 0", "OPEN_OUTPUT",
     "check that the output folder exists or can be made, and that the host's user may write "
     "there",
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DiskWriteOutput, kDiskExport, 119, -6, "write disk file failed",
     "the 140 payload bytes did not all reach the response file (for example a full disk)",
     "bytes written", "WRITE_OUTPUT",
     "free space on the output folder's disk, then send the record again", Then::Returns,
     ValueKind::Number, Modes::Any},
    {Failure::DiskHelperStart, kDiskExport, 901, -11, kHelperStartMessage, kHelperStartCause,
     kHelperStartValue, "HELPER_START", kHelperStartAction, Then::Returns, ValueKind::Number,
     Modes::Any},
    {Failure::DiskHelperEnded, kDiskExport, 902, -11, kHelperEndedMessage, kHelperEndedCause,
     kHelperEndedValue, "HELPER_ENDED", kHelperEndedAction, Then::Returns, ValueKind::ExitCode,
     Modes::Any},

    {Failure::DongleArguments, kDongleExport, 167, -1, "input parameters not match",
     "an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 "
     "outside mode 0, or the device path would exceed 255 characters",
     "always 0", "ARGUMENTS",
     "fix the call: no null argument, an open_arg other than 0, length 144 (128 in mode 0 "
     "only), and a folder and name short enough for a 255-character path",
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DongleOpenPcFile, kDongleExport, 175, -2, "open PC file failed",
     "the PC file cannot be opened for reading", "always 0", "OPEN_PC_FILE", kOpenPcFileAction,
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DongleReadRecord, kDongleExport, 184, -3, "read PC file failed",
     "the PC file holds fewer than 144 bytes (modes other than 0)", "bytes read", "READ_RECORD",
     "write the whole 144-byte record to the PC file, and close it, before the call", Then::Returns,
     ValueKind::Number, Modes::OtherThan0},
    {Failure::DongleRecordMismatch, kDongleExport, 191, -4,
     "PC file info and dll buffer info not match",
     "the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)",
     "-1: the buffer's first differing byte is smaller; 1: larger", "RECORD_MISMATCH",
     kMismatchAction, Then::Returns, ValueKind::Number, Modes::OtherThan0},
    {Failure::DongleReadFollowUp, kDongleExport, 204, -3, "read PC file failed",
     "the PC file holds fewer than 128 bytes (mode 0)", "bytes read", "READ_FOLLOW_UP",
     "write the whole 128-byte follow-up record to the PC file, and close it, before the call",
     Then::Returns, ValueKind::Number, Modes::Only0},
    {Failure::DongleFollowUpMismatch, kDongleExport, 211, -4,
     "PC file info and dll buffer info not match",
     "the PC file's first 128 bytes differ from the caller's buffer (mode 0)",
     "-1: the buffer's first differing byte is smaller; 1: larger", "FOLLOW_UP_MISMATCH",
     kMismatchAction, Then::Returns, ValueKind::Number, Modes::Only0},

    {Failure::DeviceLoad, kDongleExport, 472, -10, "can not load VEDorur.DLL",
     "the device library VEDorur is not found, or it has no DllGetClassObject", "always 0",
     "DEVICE_LOAD",
     "install the device maker's VEDorur beside the host's program; kelmora-send doctor shows "
     "where the library looks, and why it passes a file over",
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DeviceInit, kDongleExport, 462, -9, "call SHInit Fail",
     "the device library could not start a connection (SHInit failed or is missing)", "always 0",
     "DEVICE_INIT", "check that the device's software is installed and its service running",
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DeviceNoDevices, kDongleExport, 455, -3, "No devices",
     "no dongle was found (SHEnumDevices)", "the device library's error value", "NO_DEVICES",
     "plug the dongle in, or try another USB port", Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DeviceOpenDisk, kDongleExport, 447, -4, "SHOpen: open Virtual Disk Fail",
     "the dongle's virtual disk could not be opened with open_arg (SHOpen)",
     "the device library's error value", "OPEN_DISK", "check the open argument the host passes",
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DeviceCreateFile, kDongleExport, 433, -6, "SHCreateFile: can not create file",
     "the file could not be created on the virtual disk (SHCreateFile)",
     "the device library's error value", "CREATE_FILE",
     "check the folder the host passes (0:\\request\\ or 0:\\response\\) and the room left on "
     "the dongle's virtual disk",
     Then::GoesOn, ValueKind::Number, Modes::Any},
    {Failure::DeviceWriteFile, kDongleExport, 409, -8, "SHWriteFile: write file error",
     "the bytes could not be written to the file on the virtual disk (SHWriteFile)",
     "the device library's error value", "WRITE_FILE",
     "check the room left on the dongle's virtual disk, then send the record again", Then::GoesOn,
     ValueKind::Number, Modes::Any},
    {Failure::DeviceFileSize, kDongleExport, 418, -10, "get dongle file size failed",
     "the file on the virtual disk does not measure the bytes sent (128 or 140)",
     "the file's size in bytes", "FILE_SIZE",
     "send the record again; a size short of the count after an SHWriteFile failure is that "
     "failure's, else check the room left on the dongle's virtual disk",
     Then::GoesOn, ValueKind::Number, Modes::Any},
    {Failure::DeviceCloseFile, kDongleExport, 426, -7, "close file error",
     "the file on the virtual disk could not be closed (SHCloseHandle)",
     "the device library's error value", "CLOSE_FILE",
     "unplug and replug the dongle, then send the record again", Then::GoesOn, ValueKind::Number,
     Modes::Any},
    {Failure::DeviceCloseDisk, kDongleExport, 440, -5, "SHClose: Close Virtual Disk Fail",
     "the virtual disk could not be closed (SHClose)", "the device library's error value",
     "CLOSE_DISK",
     "unplug and replug the dongle before the next write; the file reached the disk unless "
     "an earlier line of the same call says otherwise",
     Then::Returns, ValueKind::Number, Modes::Any},
    {Failure::DongleHelperStart, kDongleExport, 901, -11, kHelperStartMessage, kHelperStartCause,
     kHelperStartValue, "HELPER_START", kHelperStartAction, Then::Returns, ValueKind::Number,
     Modes::Any},
    {Failure::DongleHelperEnded, kDongleExport, 902, -11, kHelperEndedMessage, kHelperEndedCause,
     kHelperEndedValue, "HELPER_ENDED", kHelperEndedAction, Then::Returns, ValueKind::ExitCode,
     Modes::Any},
};

// The failures the library does not log, both under write_file_to_dongle:
// the device library supplies no file operations, or none to create a file.
// The device write returns their codes where the device module's list
// (device/vedorur.h) says a missing table or operation becomes one, and
// their causes are the only text for them: the manual, the bindings and
// explain take them from here.
enum class Unlogged : uint8_t {
    NoFileTable,
    NoCreateFile,
};

struct UnloggedFailure {
    Unlogged unlogged;
    const char *function;
    int32_t code;
    const char *cause;
    const char *name;  // as FailureSite::name
    Failure after;     // the logged failure it follows in the order of the call:
                       // no file table shows right after the load, no
                       // SHCreateFile once the disk is open and the folders
                       // are ensured
};

inline constexpr UnloggedFailure kUnloggedFailures[] = {
    {Unlogged::NoFileTable, kDongleExport, -1,
     "the device library supplies no file operations (table 5)", "NO_FILE_TABLE",
     Failure::DeviceLoad},
    {Unlogged::NoCreateFile, kDongleExport, -1,
     "the device library's file operations have no SHCreateFile", "NO_CREATE_FILE",
     Failure::DeviceOpenDisk},
};

inline constexpr size_t kUnloggedFailureCount =
    sizeof kUnloggedFailures / sizeof kUnloggedFailures[0];

constexpr const UnloggedFailure &unlogged_failure(Unlogged unlogged) {
    return kUnloggedFailures[static_cast<size_t>(unlogged)];
}

constexpr bool unlogged_rows_in_order() {
    for (size_t i = 0; i < kUnloggedFailureCount; ++i)
        if (static_cast<size_t>(kUnloggedFailures[i].unlogged) != i) return false;
    return true;
}
static_assert(unlogged_rows_in_order(), "kUnloggedFailures rows must follow the order of Unlogged");

inline constexpr size_t kFailureSiteCount = sizeof kFailureSites / sizeof kFailureSites[0];

constexpr const FailureSite &failure_site(Failure failure) {
    return kFailureSites[static_cast<size_t>(failure)];
}

// The table is indexed by Failure: each row must stand at its own index.
constexpr bool rows_in_order() {
    for (size_t i = 0; i < kFailureSiteCount; ++i)
        if (static_cast<size_t>(kFailureSites[i].failure) != i) return false;
    return true;
}
static_assert(rows_in_order(), "kFailureSites rows must follow the order of Failure");

// Every row says what to do (a row without its action does not compile:
// reading its null text is no constant expression).
constexpr bool rows_have_actions() {
    for (const FailureSite &row : kFailureSites)
        if (row.action[0] == '\0') return false;
    return true;
}
static_assert(rows_have_actions(), "every kFailureSites row needs its action");

// Logs the failure with `value` and returns its code.
int32_t report(Failure failure, int32_t value);

}  // namespace kelmora
