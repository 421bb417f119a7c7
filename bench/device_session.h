// The part of the dongle floor both platforms share: the device module's
// operations, from its entry point to its release, in the order the library
// makes them, with the console trace between them. Loading and unloading
// the module, and converting the device path for the trace, stay with each
// platform's benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/vedorur.h"

namespace bench {

// The open argument both benchmarks pass to write_file_to_dongle.
inline constexpr uint32_t kOpenArg = 305;

inline void print_line(const char *text) {
    std::printf("%s", text);
    std::fflush(stdout);
}

// `path` is the device file, `folders` the request and response folders;
// `record` the PC file's 144 bytes, of which the last 140 are written.
// `trace_path(path)` prints the trace's "response_filepath is" line.
// Returns the device file's size, for the caller to keep alive.
template <class TracePath>
uint32_t device_session(vedorur::DllGetClassObjectFn entry, const char16_t *path,
                        const char16_t *const (&folders)[2], const uint8_t *record,
                        TracePath trace_path) {
    using namespace vedorur;
    Slot device_table[kDeviceTableSlots] = {};
    Slot disk_table[kDiskTableSlots] = {};
    Slot file_table[kFileTableSlots] = {};
    (void)entry(0, kDeviceTable, device_table);
    (void)entry(0, kDiskTable, disk_table);
    (void)entry(0, kFileTable, file_table);

    const uint32_t h = slot_as<SHInitFn>(device_table[kSHInit])();
    print_line("SHSetDriveSpeedDetect: Disable! \n");
    (void)slot_as<SHSetDriveSpeedDetectFn>(device_table[kSHSetDriveSpeedDetect])(h, 0);
    uint8_t device_record[kDeviceRecordSize] = {};
    (void)slot_as<SHEnumDevicesFn>(device_table[kSHEnumDevices])(h, device_record);
    uint32_t device = 0;
    std::memcpy(&device, device_record, sizeof device);
    (void)slot_as<SHOpenFn>(disk_table[kSHOpen])(h, device, kOpenArg);
    std::printf("hInitHandle is %d\n", static_cast<int>(h));
    std::fflush(stdout);
    trace_path(path);
    const auto attributes = slot_as<SHGetFileAttributesFn>(file_table[kSHGetFileAttributes]);
    const auto create_directory = slot_as<SHCreateDirectoryFn>(file_table[kSHCreateDirectory]);
    for (const char16_t *folder : folders) {
        if ((attributes(h, folder) & kDirectoryAttribute) == 0)
            (void)create_directory(h, folder, nullptr);
        else
            print_line("folder is already exist\n");
    }
    const uintptr_t file = slot_as<SHCreateFileFn>(file_table[kSHCreateFile])(
        h, path, kAccessReadWrite, kShareReadWrite, nullptr, kCreateAlways, kAttributeNormal,
        nullptr);
    uint32_t written = 0;
    (void)slot_as<SHWriteFileFn>(file_table[kSHWriteFile])(h, file, record + 4, 140, &written,
                                                           nullptr);
    const uint32_t size = slot_as<SHGetFileSizeFn>(file_table[kSHGetFileSize])(h, file, nullptr);
    (void)slot_as<SHCloseHandleFn>(file_table[kSHCloseHandle])(h, file);
    (void)slot_as<SHCloseFn>(disk_table[kSHClose])(h);
    (void)slot_as<SHReleaseFn>(device_table[kSHRelease])(h);
    return size;
}

}  // namespace bench
