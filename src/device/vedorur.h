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

// ---- the tables ---------------------------------------------------------------

// Each table's number and the slots this library reserves for its record.
inline constexpr uint32_t kDeviceTable = 1;
inline constexpr size_t kDeviceTableSlots = 15;
inline constexpr uint32_t kDiskTable = 2;
inline constexpr size_t kDiskTableSlots = 23;
inline constexpr uint32_t kFileTable = 5;
inline constexpr size_t kFileTableSlots = 36;

struct TableInfo {
    uint32_t table;
    size_t slots;
    const char *name;  // what its operations work on
};
inline constexpr TableInfo kTables[] = {
    {kDeviceTable, kDeviceTableSlots, "device"},
    {kDiskTable, kDiskTableSlots, "disk"},
    {kFileTable, kFileTableSlots, "file"},
};

// ---- the operations -------------------------------------------------------------

// Every operation this library calls, one row each: its table, its slot,
// its name, the member of the library's Operations that holds it, and its
// signature (result, parameters). `h` is hInitHandle; a file handle is a
// uintptr_t; paths are NUL-terminated UTF-16 with the values of the Windows
// file functions of the same shape. The slot constants (kSHInit), the
// operations' types (SHInitFn), kOperations, and in operations.h the
// library's Operations are all made from this list.
#define VEDORUR_OPERATIONS(X)                                                                   \
    X(kDeviceTable, 3, SHInit, init, uint32_t, (void)) /* hInitHandle; 0 is failure */          \
    X(kDeviceTable, 4, SHRelease, release, int32_t, (uint32_t h))                               \
    X(kDeviceTable, 5, SHGetLastError, get_last_error, uint32_t, (uint32_t h))                  \
    X(kDeviceTable, 8, SHEnumDevices, enum_devices, int32_t, (uint32_t h, void *device_record)) \
    X(kDeviceTable, 10, SHSetDriveSpeedDetect, set_drive_speed_detect, int32_t,                 \
      (uint32_t h, int32_t enable))                                                             \
    X(kDiskTable, 1, SHOpen, open, int32_t, (uint32_t h, uint32_t device, uint32_t open_arg))   \
    X(kDiskTable, 12, SHClose, close, int32_t, (uint32_t h))                                    \
    X(kFileTable, 9, SHCreateFile, create_file, uintptr_t,                                      \
      (uint32_t h, const char16_t *path, uint32_t access, uint32_t share, void *security,       \
       uint32_t disposition, uint32_t flags, void *template_file))                              \
    X(kFileTable, 17, SHWriteFile, write_file, int32_t,                                         \
      (uint32_t h, uintptr_t file, const void *data, uint32_t count, uint32_t *written,         \
       void *overlapped))                                                                       \
    X(kFileTable, 20, SHGetFileAttributes, get_file_attributes, uint32_t,                       \
      (uint32_t h, const char16_t *path))                                                       \
    X(kFileTable, 25, SHGetFileSize, get_file_size, uint32_t,                                   \
      (uint32_t h, uintptr_t file, uint32_t * high))                                            \
    X(kFileTable, 30, SHCloseHandle, close_handle, int32_t, (uint32_t h, uintptr_t file))       \
    X(kFileTable, 31, SHCreateDirectory, create_directory, int32_t,                             \
      (uint32_t h, const char16_t *path, void *security))

// kSHInit and the others: each operation's slot in its table.
#define VEDORUR_SLOT(table, slot, name, member, result, parameters) \
    inline constexpr size_t k##name = slot;
VEDORUR_OPERATIONS(VEDORUR_SLOT)
#undef VEDORUR_SLOT

// SHInitFn and the others: each operation's type.
#define VEDORUR_TYPE(table, slot, name, member, result, parameters) \
    using name##Fn = result(VEDORUR_CALL *) parameters;
VEDORUR_OPERATIONS(VEDORUR_TYPE)
#undef VEDORUR_TYPE

enum class Operation : uint8_t {
#define VEDORUR_ENUMERATOR(table, slot, name, member, result, parameters) name,
    VEDORUR_OPERATIONS(VEDORUR_ENUMERATOR)
#undef VEDORUR_ENUMERATOR
};

struct OperationInfo {
    Operation operation;
    uint32_t table;
    size_t slot;
    const char *name;
};

// The operations in the order of the list: by table, then by slot.
inline constexpr OperationInfo kOperations[] = {
#define VEDORUR_INFO(table, slot, name, member, result, parameters) \
    {Operation::name, table, slot, #name},
    VEDORUR_OPERATIONS(VEDORUR_INFO)
#undef VEDORUR_INFO
};

inline constexpr size_t kDeviceRecordSize = 28;  // filled by SHEnumDevices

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
