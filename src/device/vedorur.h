// The device library VEDorur as this library sees it: one entry point that
// fills numbered tables of operations. Any module that answers to the name
// VEDorur has to meet this contract. Beside each table and operation stands
// what a dongle write does without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "diag/failures.h"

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

// ---- without an operation ------------------------------------------------------

// What a dongle write does when the module leaves an operation's slot empty,
// or does not supply a table. Each operation's row and each table's holds
// one. The device write
// (device_write.cpp) takes from it the failure a missing operation becomes,
// doctor says it for an empty slot, and the simulator notes it in its
// journal for a slot it withholds.
enum class Missing : uint8_t {
    Fails,          // the write fails as `failure` does: its code, site and message, and the
                    // clean-up after it
    FailsUnlogged,  // the write returns the code of `unlogged`, with no log line
    Skipped,        // the call is left out and the write goes on; `words` say what is then
                    // not done
    LogsZero,       // the write goes on; the device's error values it logs are all 0
    NoSuchPath,     // the write goes on as if every path it asks about were absent; `words`
                    // say what follows
};

struct IfMissing {
    Missing missing;
    kelmora::Failure failure;    // Fails: the failure it becomes
    kelmora::Unlogged unlogged;  // FailsUnlogged: the failure it becomes
    // Fails: a failure that then follows in every write, whose code the host
    // gets; Skipped: a failure a write meets for want of it, where `words`
    // say.
    std::optional<kelmora::Failure> next;
    const char *words;  // in plain words, what follows; empty where the failure says it all
};

constexpr IfMissing fails(kelmora::Failure failure) {
    return {Missing::Fails, failure, {}, std::nullopt, ""};
}
// Fails as `failure`, and for that (`words`) later as `next` too.
constexpr IfMissing fails(kelmora::Failure failure, kelmora::Failure next, const char *words) {
    return {Missing::Fails, failure, {}, next, words};
}
constexpr IfMissing fails_unlogged(kelmora::Unlogged unlogged) {
    return {Missing::FailsUnlogged, {}, unlogged, std::nullopt, ""};
}
constexpr IfMissing skipped(const char *words) {
    return {Missing::Skipped, {}, {}, std::nullopt, words};
}
// Skipped; where `words` say, a write fails as `next` for want of it.
constexpr IfMissing skipped(const char *words, kelmora::Failure next) {
    return {Missing::Skipped, {}, {}, next, words};
}
constexpr IfMissing logs_zero() { return {Missing::LogsZero, {}, {}, std::nullopt, ""}; }
constexpr IfMissing no_such_path(const char *words) {
    return {Missing::NoSuchPath, {}, {}, std::nullopt, words};
}

// Whether a write still works without it (then a warning, else a fault).
constexpr bool writes_work(const IfMissing &if_missing) {
    return if_missing.missing != Missing::Fails && if_missing.missing != Missing::FailsUnlogged;
}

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
    // A table not supplied leaves all its slots empty: tables 1 and 2 fail
    // as their first operation a write calls, SHInit and SHOpen; without
    // table 5 the write stops before the connection starts.
    IfMissing if_missing;
};
inline constexpr TableInfo kTables[] = {
    {kDeviceTable, kDeviceTableSlots, "device", fails(kelmora::Failure::DeviceInit)},
    {kDiskTable, kDiskTableSlots, "disk", fails(kelmora::Failure::DeviceOpenDisk)},
    {kFileTable, kFileTableSlots, "file", fails_unlogged(kelmora::Unlogged::NoFileTable)},
};

constexpr const TableInfo &table_info(uint32_t table) {
    for (const TableInfo &info : kTables)
        if (info.table == table) return info;
    return kTables[0];  // never: every table number of the list is there
}

// ---- the operations -------------------------------------------------------------

// Every operation this library calls, one row each: its table, its slot,
// its name, the member of the library's Operations that holds it, its
// signature (result, parameters), and what a write does without it
// (IfMissing above). `h` is hInitHandle; a file handle is a uintptr_t;
// paths are NUL-terminated UTF-16 with the values of the Windows file
// functions of the same shape. The slot constants (kSHInit), the
// operations' types (SHInitFn), kOperations, and in operations.h the
// library's Operations are all made from this list.
#define VEDORUR_OPERATIONS(X)                                                                   \
    X(kDeviceTable, 3, SHInit, init, uint32_t, (void), /* hInitHandle; 0 is failure */          \
      fails(kelmora::Failure::DeviceInit))                                                      \
    X(kDeviceTable, 4, SHRelease, release, int32_t, (uint32_t h),                               \
      skipped("no connection is ever released"))                                                \
    X(kDeviceTable, 5, SHGetLastError, get_last_error, uint32_t, (uint32_t h), logs_zero())     \
    X(kDeviceTable, 8, SHEnumDevices, enum_devices, int32_t, (uint32_t h, void *device_record), \
      fails(kelmora::Failure::DeviceNoDevices))                                                 \
    X(kDeviceTable, 10, SHSetDriveSpeedDetect, set_drive_speed_detect, int32_t,                 \
      (uint32_t h, int32_t enable), skipped("drive speed detection is left as it is"))          \
    X(kDiskTable, 1, SHOpen, open, int32_t, (uint32_t h, uint32_t device, uint32_t open_arg),   \
      fails(kelmora::Failure::DeviceOpenDisk))                                                  \
    X(kDiskTable, 12, SHClose, close, int32_t, (uint32_t h),                                    \
      fails(kelmora::Failure::DeviceCloseDisk))                                                 \
    X(kFileTable, 9, SHCreateFile, create_file, uintptr_t,                                      \
      (uint32_t h, const char16_t *path, uint32_t access, uint32_t share, void *security,       \
       uint32_t disposition, uint32_t flags, void *template_file),                              \
      fails_unlogged(kelmora::Unlogged::NoCreateFile))                                          \
    X(kFileTable, 17, SHWriteFile, write_file, int32_t,                                         \
      (uint32_t h, uintptr_t file, const void *data, uint32_t count, uint32_t *written,         \
       void *overlapped),                                                                       \
      fails(kelmora::Failure::DeviceWriteFile, kelmora::Failure::DeviceFileSize,                \
            "the file stays empty"))                                                            \
    X(kFileTable, 20, SHGetFileAttributes, get_file_attributes, uint32_t,                       \
      (uint32_t h, const char16_t *path),                                                       \
      no_such_path("the request and response folders are created every time"))                  \
    X(kFileTable, 25, SHGetFileSize, get_file_size, uint32_t,                                   \
      (uint32_t h, uintptr_t file, uint32_t * high), fails(kelmora::Failure::DeviceFileSize))   \
    X(kFileTable, 30, SHCloseHandle, close_handle, int32_t, (uint32_t h, uintptr_t file),       \
      fails(kelmora::Failure::DeviceCloseFile))                                                 \
    X(kFileTable, 31, SHCreateDirectory, create_directory, int32_t,                             \
      (uint32_t h, const char16_t *path, void *security),                                       \
      skipped("the request and response folders are never created, and where one is missing, "  \
              "writes fail",                                                                    \
              kelmora::Failure::DeviceCreateFile))

// kSHInit and the others: each operation's slot in its table.
#define VEDORUR_SLOT(table, slot, name, member, result, parameters, if_missing) \
    inline constexpr size_t k##name = slot;
VEDORUR_OPERATIONS(VEDORUR_SLOT)
#undef VEDORUR_SLOT

// SHInitFn and the others: each operation's type.
#define VEDORUR_TYPE(table, slot, name, member, result, parameters, if_missing) \
    using name##Fn = result(VEDORUR_CALL *) parameters;
VEDORUR_OPERATIONS(VEDORUR_TYPE)
#undef VEDORUR_TYPE

enum class Operation : uint8_t {
#define VEDORUR_ENUMERATOR(table, slot, name, member, result, parameters, if_missing) name,
    VEDORUR_OPERATIONS(VEDORUR_ENUMERATOR)
#undef VEDORUR_ENUMERATOR
};

struct OperationInfo {
    Operation operation;
    uint32_t table;
    size_t slot;
    const char *name;
    IfMissing if_missing;
};

// The operations in the order of the list: by table, then by slot.
inline constexpr OperationInfo kOperations[] = {
#define VEDORUR_INFO(table, slot, name, member, result, parameters, if_missing) \
    {Operation::name, table, slot, #name, if_missing},
    VEDORUR_OPERATIONS(VEDORUR_INFO)
#undef VEDORUR_INFO
};

// The list's rows are in the order of Operation.
constexpr const OperationInfo &operation_info(Operation operation) {
    return kOperations[static_cast<size_t>(operation)];
}

// Every row says what a write does without it, in words where its kind
// needs them.
constexpr bool operations_say_if_missing() {
    for (const OperationInfo &row : kOperations) {
        const IfMissing &if_missing = row.if_missing;
        const bool needs_words =
            if_missing.missing == Missing::Skipped || if_missing.missing == Missing::NoSuchPath;
        if (needs_words && if_missing.words[0] == '\0') return false;
        if (if_missing.next && if_missing.words[0] == '\0') return false;
    }
    return true;
}
static_assert(operations_say_if_missing(), "every VEDORUR_OPERATIONS row needs its IfMissing");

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
