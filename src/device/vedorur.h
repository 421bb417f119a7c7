// The device library VEDorur as this library sees it: one entry point that
// fills numbered tables of operations. Any module that answers to the name
// VEDorur has to meet this contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define VEDORUR_CALL __stdcall
#else
#define VEDORUR_CALL
#endif

namespace vedorur {

// Module base name (VEDorur.dll on Windows, libVEDorur.so on POSIX) and
// the entry point that fills the tables.
inline constexpr char16_t kModuleName[] = u"VEDorur";
inline constexpr char kEntryPointName[] = "DllGetClassObject";

// Returns 0 when it filled `record`, the table numbered `table`. `reserved`
// is always 0.
using DllGetClassObjectFn = int32_t(VEDORUR_CALL *)(uint32_t reserved, uint32_t table,
                                                    void *record);

// A table record is an array of pointer-sized slots counted from 0; an
// empty slot holds a null pointer.
using Slot = void *;

// ---- table 1: the device table ---------------------------------------------

inline constexpr uint32_t kDeviceTable = 1;
inline constexpr size_t kDeviceTableSlots = 15;
enum DeviceSlot : size_t {
    kSHInit = 3,
    kSHRelease = 4,
    kSHGetLastError = 5,
    kSHEnumDevices = 8,
    kSHSetDriveSpeedDetect = 10,
};

inline constexpr size_t kDeviceRecordSize = 28;  // filled by SHEnumDevices

using SHInitFn = uint32_t(VEDORUR_CALL *)(void);  // hInitHandle; 0 is failure
using SHReleaseFn = int32_t(VEDORUR_CALL *)(uint32_t h);
using SHGetLastErrorFn = uint32_t(VEDORUR_CALL *)(uint32_t h);
using SHEnumDevicesFn = int32_t(VEDORUR_CALL *)(uint32_t h, void *device_record);
using SHSetDriveSpeedDetectFn = int32_t(VEDORUR_CALL *)(uint32_t h, int32_t enable);

// ---- table 2: the disk table -----------------------------------------------

inline constexpr uint32_t kDiskTable = 2;
inline constexpr size_t kDiskTableSlots = 23;
enum DiskSlot : size_t {
    kSHOpen = 1,
    kSHClose = 12,
};

using SHOpenFn = int32_t(VEDORUR_CALL *)(uint32_t h, uint32_t device, uint32_t open_arg);
using SHCloseFn = int32_t(VEDORUR_CALL *)(uint32_t h);

// ---- table 5: the file table -----------------------------------------------

inline constexpr uint32_t kFileTable = 5;
inline constexpr size_t kFileTableSlots = 36;
enum FileSlot : size_t {
    kSHCreateFile = 9,
    kSHWriteFile = 17,
    kSHGetFileAttributes = 20,
    kSHGetFileSize = 25,
    kSHCloseHandle = 30,
    kSHCreateDirectory = 31,
};

// Paths are NUL-terminated UTF-16; the values are those of the Windows file
// functions of the same shape.
using SHCreateFileFn = uintptr_t(VEDORUR_CALL *)(uint32_t h, const char16_t *path,
                                                 uint32_t access, uint32_t share, void *security,
                                                 uint32_t disposition, uint32_t flags,
                                                 void *template_file);
using SHWriteFileFn = int32_t(VEDORUR_CALL *)(uint32_t h, uintptr_t file, const void *data,
                                              uint32_t count, uint32_t *written,
                                              void *overlapped);
using SHGetFileAttributesFn = uint32_t(VEDORUR_CALL *)(uint32_t h, const char16_t *path);
using SHGetFileSizeFn = uint32_t(VEDORUR_CALL *)(uint32_t h, uintptr_t file, uint32_t *high);
using SHCloseHandleFn = int32_t(VEDORUR_CALL *)(uint32_t h, uintptr_t file);
using SHCreateDirectoryFn = int32_t(VEDORUR_CALL *)(uint32_t h, const char16_t *path,
                                                    void *security);

inline constexpr uintptr_t kInvalidFile = static_cast<uintptr_t>(-1);
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kDirectoryAttribute = 0x10u;

// The arguments this library passes to SHCreateFile.
inline constexpr uint32_t kAccessReadWrite = 0xC0000000u;
inline constexpr uint32_t kShareReadWrite = 3u;
inline constexpr uint32_t kCreateAlways = 2u;
inline constexpr uint32_t kAttributeNormal = 0x80u;

// Converts between a slot and the operation it holds.
template <typename Fn>
Fn slot_as(Slot slot) {
    static_assert(sizeof(Fn) == sizeof(Slot));
    Fn fn;
    std::memcpy(&fn, &slot, sizeof fn);
    return fn;
}

template <typename Fn>
Slot as_slot(Fn fn) {
    static_assert(sizeof(Fn) == sizeof(Slot));
    Slot slot;
    std::memcpy(&slot, &fn, sizeof slot);
    return slot;
}

}  // namespace vedorur
