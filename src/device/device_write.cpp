// The device write: one file to the dongle's virtual disk through the
// operation tables of VEDorur. Each layer below enters one state (module
// loaded, connection started, virtual disk open, file open), calls the next
// layer, and leaves its state again on every path, innermost first.
#include "device/device_write.h"

#include <algorithm>
#include <cstring>

#include "common/scope_exit.h"
#include "device/operations.h"
#include "diag/failures.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "record/record.h"

namespace kelmora {
namespace {

using namespace vedorur;

inline constexpr size_t kFolderUnits = 128;
inline constexpr char kRequestFolder[] = "0:\\request";
inline constexpr char kResponseFolder[] = "0:\\response";

// The operations this write uses (a null one was not supplied), and the
// connection's handle once SHInit gave it.
struct Session : Operations {
    uint32_t h;  // hInitHandle
};

// The file the write puts on the virtual disk, in the forms the device
// takes: its device path (a request or a response file), the two device
// folders, the bytes and their count.
struct DeviceFile {
    const char16_t *path;
    const char16_t *folders[2];
    const void *data;
    uint32_t count;
    uint32_t open_arg;
};

// ---- without an operation: as its row says -------------------------------------

constexpr const IfMissing &if_missing(Operation operation) {
    return operation_info(operation).if_missing;
}

// A missing operation whose row says the write fails: logs the row's
// failure with `value` and returns its code.
template <Operation operation>
int32_t report_missing(int32_t value) {
    static_assert(if_missing(operation).missing == Missing::Fails,
                  "its row says the write goes on without it");
    return report(if_missing(operation).failure, value);
}

// A missing operation or table whose row says the write returns a failure
// that is not logged: its code.
constexpr int32_t unlogged_code(const IfMissing &row) {
    return unlogged_failure(row.unlogged).code;
}
static_assert(if_missing(Operation::SHCreateFile).missing == Missing::FailsUnlogged);
static_assert(table_info(kFileTable).if_missing.missing == Missing::FailsUnlogged);

// The operations a write goes on without, as their rows say: the code
// below skips them, or takes their answer as absent or 0.
static_assert(if_missing(Operation::SHRelease).missing == Missing::Skipped);
static_assert(if_missing(Operation::SHSetDriveSpeedDetect).missing == Missing::Skipped);
static_assert(if_missing(Operation::SHCreateDirectory).missing == Missing::Skipped);
static_assert(if_missing(Operation::SHGetFileAttributes).missing == Missing::NoSuchPath);
static_assert(if_missing(Operation::SHGetLastError).missing == Missing::LogsZero);

// Tables 1 and 2 not supplied leave their slots empty: their rows must say
// what their first operation a write calls says.
constexpr bool fails_as(uint32_t table, Operation first) {
    const IfMissing &without = table_info(table).if_missing;
    return without.missing == Missing::Fails && if_missing(first).missing == Missing::Fails &&
           without.failure == if_missing(first).failure;
}
static_assert(fails_as(kDeviceTable, Operation::SHInit));
static_assert(fails_as(kDiskTable, Operation::SHOpen));

// ---- the write --------------------------------------------------------------

// The device's error value for a log line; 0 when it cannot be asked.
int32_t last_error(const Session &ops) {
    return ops.get_last_error != nullptr ? static_cast<int32_t>(ops.get_last_error(ops.h)) : 0;
}

// Ensures one device folder; a plain file of that name also leads to a
// creation attempt, whose result is not looked at.
void ensure_folder(const Session &ops, const char16_t *folder) {
    const uint32_t attributes = ops.get_file_attributes != nullptr
                                    ? ops.get_file_attributes(ops.h, folder)
                                    : kInvalidAttributes;
    if (attributes != kInvalidAttributes && (attributes & kDirectoryAttribute) != 0) {
        trace_folder_exists();
        return;
    }
    if (ops.create_directory != nullptr) (void)ops.create_directory(ops.h, folder, nullptr);
}

// File open: create, write, measure, close. After the file was created
// every step runs, and the last failure's code wins: the failures from
// SHCreateFile's to SHCloseHandle's, after which closing the virtual disk
// still runs, are those whose rows say Then::GoesOn.
int32_t write_device_file(const Session &ops, const DeviceFile &device_file) {
    if (ops.create_file == nullptr) return unlogged_code(if_missing(Operation::SHCreateFile));
    const uintptr_t file =
        ops.create_file(ops.h, device_file.path, kAccessReadWrite, kShareReadWrite, nullptr,
                        kCreateAlways, kAttributeNormal, nullptr);
    if (file == kInvalidFile) return report(Failure::DeviceCreateFile, last_error(ops));

    int32_t result = 0;
    uint32_t written = 0;
    if (ops.write_file == nullptr) {
        result = report_missing<Operation::SHWriteFile>(last_error(ops));
    } else if (ops.write_file(ops.h, file, device_file.data, device_file.count, &written,
                              nullptr) == 0) {
        result = report(Failure::DeviceWriteFile, last_error(ops));
    }

    // Without SHGetFileSize the size is 0.
    if (ops.get_file_size == nullptr) {
        result = report_missing<Operation::SHGetFileSize>(0);
    } else {
        const uint32_t size = ops.get_file_size(ops.h, file, nullptr);
        const bool expected_size = size == kFollowUpRecordSize || size == kPayloadSize;
        if (!expected_size || size != device_file.count)
            result = report(Failure::DeviceFileSize, static_cast<int32_t>(size));
    }

    if (ops.close_handle == nullptr)
        result = report_missing<Operation::SHCloseHandle>(last_error(ops));
    else if (ops.close_handle(ops.h, file) == 0)
        result = report(Failure::DeviceCloseFile, last_error(ops));
    return result;
}

// Virtual disk open: SHOpen to SHClose.
int32_t write_on_virtual_disk(const Session &ops, const DeviceFile &device_file, uint32_t device) {
    if (ops.open == nullptr) return report_missing<Operation::SHOpen>(last_error(ops));
    if (ops.open(ops.h, device, device_file.open_arg) == 0)
        return report(Failure::DeviceOpenDisk, last_error(ops));

    trace_init_handle(ops.h);
    trace_device_path(device_file.path);
    for (const char16_t *folder : device_file.folders) ensure_folder(ops, folder);

    int32_t result = write_device_file(ops, device_file);
    if (ops.close == nullptr)
        result = report_missing<Operation::SHClose>(last_error(ops));
    else if (ops.close(ops.h) == 0)
        result = report(Failure::DeviceCloseDisk, last_error(ops));
    return result;
}

// Connection started: SHInit to SHRelease.
int32_t write_on_connection(const Session &ops, const DeviceFile &device_file) {
    ScopeExit release([&ops] {
        if (ops.release != nullptr) (void)ops.release(ops.h);
    });

    if (ops.set_drive_speed_detect != nullptr) {
        trace_speed_detect_disabled();
        (void)ops.set_drive_speed_detect(ops.h, 0);
    }

    uint8_t device_record[kDeviceRecordSize] = {};
    if (ops.enum_devices == nullptr)
        return report_missing<Operation::SHEnumDevices>(last_error(ops));
    if (ops.enum_devices(ops.h, device_record) == 0)
        return report(Failure::DeviceNoDevices, last_error(ops));
    uint32_t device = 0;
    std::memcpy(&device, device_record, sizeof device);

    return write_on_virtual_disk(ops, device_file, device);
}

}  // namespace

int32_t device_write(const char *path, const void *data, uint32_t count, uint32_t open_arg) {
    // The device path, request or response file alike, under the name the
    // console trace gives it.
    char16_t response_filepath[kComposedPathSize] = {};
    char16_t request_folder[kFolderUnits] = {};
    char16_t response_folder[kFolderUnits] = {};
    // The room is one unit more than the path, and never more than the
    // buffer holds besides its terminator.
    const size_t path_length = std::strlen(path);
    platform::widen(path, path_length, response_filepath,
                    std::min(path_length + 1, kComposedPathSize - 1));
    platform::widen(kRequestFolder, sizeof kRequestFolder - 1, request_folder,
                    sizeof kRequestFolder);
    platform::widen(kResponseFolder, sizeof kResponseFolder - 1, response_folder,
                    sizeof kResponseFolder);

    // Module loaded: load to unload.
    const platform::Module module = platform::load_module(kModuleName);
    if (module == nullptr) return report(Failure::DeviceLoad, 0);
    ScopeExit unload([module] { platform::unload_module(module); });

    const auto entry = slot_as<DllGetClassObjectFn>(platform::find_symbol(module, kEntryPointName));
    if (entry == nullptr) return report(Failure::DeviceLoad, 0);

    Tables tables = {};
    fetch_tables(entry, tables);
    if (!tables.file_supplied) return unlogged_code(table_info(kFileTable).if_missing);
    Session ops = {operations_of(tables), 0};

    if (ops.init == nullptr) return report_missing<Operation::SHInit>(0);
    ops.h = ops.init();
    if (ops.h == 0) return report(Failure::DeviceInit, 0);

    const DeviceFile device_file = {
        response_filepath, {request_folder, response_folder}, data, count, open_arg};
    return write_on_connection(ops, device_file);
}

}  // namespace kelmora
