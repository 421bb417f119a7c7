// Every logged failure of the library: the exported function it is logged
// under, its site number, the code the host receives, the message, in plain
// words its cause and what the logged value holds, and the name of its code
// in the public header. The library logs from this table, the log explainer
// decodes with it, and the header's result codes, the README's code tables
// and the bindings' codes are generated from it (docs/generate).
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
};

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
};

inline constexpr FailureSite kFailureSites[] = {
    {Failure::DiskArguments, kDiskExport, 72, -1, "input parameters not match",
     "an argument is null, length is not 144, or the output name would exceed 255 characters",
     "always 0", "ARGUMENTS"},
    {Failure::DiskOpenPcFile, kDiskExport, 85, -2, "open PC file failed",
     "the PC file cannot be opened for reading", "always 0", "OPEN_PC_FILE"},
    {Failure::DiskReadPcFile, kDiskExport, 91, -3, "read PC file failed",
     "the PC file holds fewer than 144 bytes", "bytes read", "READ_PC_FILE"},
    {Failure::DiskRecordMismatch, kDiskExport, 99, -4,
     "PC file info and dll buffer info not match",
     "the PC file's first 144 bytes differ from the caller's buffer",
     "-1: the buffer's first differing byte is smaller; 1: larger", "RECORD_MISMATCH"},
    {Failure::DiskOpenOutput, kDiskExport, 111, -5, "open disk file failed",
     "the response file cannot be created in the output folder", "always 0", "OPEN_OUTPUT"},
    {Failure::DiskWriteOutput, kDiskExport, 119, -6, "write disk file failed",
     "the 140 payload bytes did not all reach the response file (for example a full disk)",
     "bytes written", "WRITE_OUTPUT"},

    {Failure::DongleArguments, kDongleExport, 167, -1, "input parameters not match",
     "an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 "
     "outside mode 0, or the device path would exceed 255 characters",
     "always 0", "ARGUMENTS"},
    {Failure::DongleOpenPcFile, kDongleExport, 175, -2, "open PC file failed",
     "the PC file cannot be opened for reading", "always 0", "OPEN_PC_FILE"},
    {Failure::DongleReadRecord, kDongleExport, 184, -3, "read PC file failed",
     "the PC file holds fewer than 144 bytes (modes other than 0)", "bytes read", "READ_RECORD"},
    {Failure::DongleRecordMismatch, kDongleExport, 191, -4,
     "PC file info and dll buffer info not match",
     "the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)",
     "-1: the buffer's first differing byte is smaller; 1: larger", "RECORD_MISMATCH"},
    {Failure::DongleReadFollowUp, kDongleExport, 204, -3, "read PC file failed",
     "the PC file holds fewer than 128 bytes (mode 0)", "bytes read", "READ_FOLLOW_UP"},
    {Failure::DongleFollowUpMismatch, kDongleExport, 211, -4,
     "PC file info and dll buffer info not match",
     "the PC file's first 128 bytes differ from the caller's buffer (mode 0)",
     "-1: the buffer's first differing byte is smaller; 1: larger", "FOLLOW_UP_MISMATCH"},

    {Failure::DeviceLoad, kDongleExport, 472, -10, "can not load VEDorur.DLL",
     "the device library VEDorur is not found, or it has no DllGetClassObject", "always 0",
     "DEVICE_LOAD"},
    {Failure::DeviceInit, kDongleExport, 462, -9, "call SHInit Fail",
     "the device library could not start a connection (SHInit failed or is missing)",
     "always 0", "DEVICE_INIT"},
    {Failure::DeviceNoDevices, kDongleExport, 455, -3, "No devices",
     "no dongle was found (SHEnumDevices)", "the device library's error value", "NO_DEVICES"},
    {Failure::DeviceOpenDisk, kDongleExport, 447, -4, "SHOpen: open Virtual Disk Fail",
     "the dongle's virtual disk could not be opened with open_arg (SHOpen)",
     "the device library's error value", "OPEN_DISK"},
    {Failure::DeviceCreateFile, kDongleExport, 433, -6, "SHCreateFile: can not create file",
     "the file could not be created on the virtual disk (SHCreateFile)",
     "the device library's error value", "CREATE_FILE"},
    {Failure::DeviceWriteFile, kDongleExport, 409, -8, "SHWriteFile: write file error",
     "the bytes could not be written to the file on the virtual disk (SHWriteFile)",
     "the device library's error value", "WRITE_FILE"},
    {Failure::DeviceFileSize, kDongleExport, 418, -10, "get dongle file size failed",
     "the file on the virtual disk does not measure the bytes sent (128 or 140)",
     "the file's size in bytes", "FILE_SIZE"},
    {Failure::DeviceCloseFile, kDongleExport, 426, -7, "close file error",
     "the file on the virtual disk could not be closed (SHCloseHandle)",
     "the device library's error value", "CLOSE_FILE"},
    {Failure::DeviceCloseDisk, kDongleExport, 440, -5, "SHClose: Close Virtual Disk Fail",
     "the virtual disk could not be closed (SHClose)", "the device library's error value",
     "CLOSE_DISK"},
};

// The failures the library does not log, both under write_file_to_dongle:
// the device library supplies no file operations, or none to create a file.
// Their codes are kNoFileTable and kNoCreateFile of device/device_write.h.
struct UnloggedFailure {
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
    {kDongleExport, -1, "the device library supplies no file operations (table 5)",
     "NO_FILE_TABLE", Failure::DeviceLoad},
    {kDongleExport, -1,
     "the device library's file operations have no SHCreateFile",
     "NO_CREATE_FILE", Failure::DeviceOpenDisk},
};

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

// The dongle modes in which a failure can happen. Only the record checks
// differ: mode 0 reads and compares the 128-byte follow-up record, every
// other mode the 144-byte transfer record. Any other failure (and every
// failure of the disk export, which has no mode) can happen in any mode.
enum class Modes : uint8_t { Any, Only0, OtherThan0 };

constexpr Modes failure_modes(Failure failure) {
    switch (failure) {
    case Failure::DongleReadRecord:
    case Failure::DongleRecordMismatch:
        return Modes::OtherThan0;
    case Failure::DongleReadFollowUp:
    case Failure::DongleFollowUpMismatch:
        return Modes::Only0;
    default:
        return Modes::Any;
    }
}

// Logs the failure with `value` and returns its code.
int32_t report(Failure failure, int32_t value);

}  // namespace kelmora
