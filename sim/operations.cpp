// The operations of the simulated device and the tables that hold them.
//
// One connection state for the module: SHInit hands out the configured
// handle and counts a connection, SHOpen counts an open virtual disk, and
// files are numbered from 3 in a small table. Every call runs under one
// lock and is journaled; nothing thrown inside leaves an operation.
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "device/vedorur.h"
#include "sim.h"

namespace vedorur_sim {
namespace {

using namespace vedorur;

constexpr size_t kFileSlots = 64;
constexpr uintptr_t kFirstFile = 3;

// Windows CreateFile dispositions.
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;

// Access bits that allow writing: GENERIC_WRITE, GENERIC_ALL,
// FILE_WRITE_DATA, FILE_APPEND_DATA.
constexpr uint32_t kWriteAccess = 0x40000000u | 0x10000000u | 0x2u | 0x4u;

constexpr uint32_t kInvalidSize = 0xFFFFFFFFu;

struct OpenFile {
    std::FILE *stream = nullptr;
    bool writable = false;
};

struct State {
    std::mutex mutex;
    Settings settings;               // as read by the last DllGetClassObject
    std::vector<std::string> noted;  // the notes journaled last
    uint32_t handle = 0;             // given by the last successful SHInit
    uint32_t connections = 0;        // SHInit calls not yet released
    uint32_t open_disks = 0;         // SHOpen calls not yet closed
    uint32_t last_error = 0;
    std::array<OpenFile, kFileSlots> files{};
};

// The state is constant-initialised and has no destructor: the unload
// event releases what it holds under the lock. So no access to it happens
// outside the lock, also when the module is unloaded in one thread and
// loaded again, at the same addresses, in another.
#if defined(_WIN32) || defined(__clang__)
// winpthread's mutex has no constant initialiser, and clang 14 cannot
// constant-initialise libstdc++'s std::string; the loader runs the static
// constructors before any call anyway.
#define VEDORUR_SIM_CONSTANT
#define VEDORUR_SIM_CONSTINIT
#else
#define VEDORUR_SIM_CONSTANT constexpr
#define VEDORUR_SIM_CONSTINIT constinit
#endif

union Storage {
    State state;
    VEDORUR_SIM_CONSTANT Storage() : state() {}
    ~Storage() {}
};

VEDORUR_SIM_CONSTINIT Storage g_storage;
State &g_state = g_storage.state;

// Runs `body` under the lock; anything thrown becomes `failure`.
template <typename Result, typename Body>
Result guarded(Result failure, Body body) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_state.mutex);
        try {
            return body(g_state);
        } catch (...) {
            g_state.last_error = kErrorNotEnoughMemory;
            return failure;
        }
    } catch (...) {
        return failure;
    }
}

void journal(const State &s, const std::string &line) {
    machine::append_line(s.settings.journal, line);
}

// Sets the last error and returns the operation's failure value.
template <typename Result>
Result failing(State &s, uint32_t error, Result result) {
    s.last_error = error;
    return result;
}

// The caller holds a connection that SHInit started.
bool connected(State &s, uint32_t h) {
    if (s.connections > 0 && h == s.handle) return true;
    return failing(s, kErrorInvalidHandle, false);
}

// A virtual disk is open: path operations need one.
bool disk_ready(State &s) { return s.open_disks > 0 || failing(s, kErrorNotReady, false); }

// True when the fault is set; it then stands as the last error.
bool forced(State &s, Fault fault) {
    if ((s.settings.faults & fault) == 0) return false;
    s.last_error = s.settings.forced_error;
    return true;
}

OpenFile *file_of(State &s, uintptr_t file) {
    if (file >= kFirstFile && file - kFirstFile < kFileSlots) {
        OpenFile &open = s.files[file - kFirstFile];
        if (open.stream != nullptr) return &open;
    }
    return failing<OpenFile *>(s, kErrorInvalidHandle, nullptr);
}

enum class Kind { Missing, Folder, File };

Kind kind_of(const fs::path &path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) return Kind::Missing;
    return fs::is_directory(status) ? Kind::Folder : Kind::File;
}

// The folder that would hold `mapped` exists.
bool parent_is_folder(const MappedPath &mapped) {
    return mapped.is_root || kind_of(mapped.path.parent_path()) == Kind::Folder;
}

// Maps a device path; false (with the error set) when it names nothing.
bool mapped_path(State &s, const char16_t *path, MappedPath &mapped) {
    mapped = map_device_path(fs::path(s.settings.disk_root), path);
    return mapped.error == 0 || failing(s, mapped.error, false);
}

// ---- table 1 ---------------------------------------------------------------

uint32_t VEDORUR_CALL sh_init() {
    return guarded<uint32_t>(0, [](State &s) {
        uint32_t result = 0;
        if (!forced(s, kFaultInit) && s.settings.handle != 0) {
            s.handle = s.settings.handle;
            ++s.connections;
            result = s.handle;
        }
        journal(s, Line("SHInit").end(decimal(result)));
        return result;
    });
}

int32_t VEDORUR_CALL sh_release(uint32_t h) {
    return guarded<int32_t>(0, [h](State &s) {
        int32_t result = 0;
        if (connected(s, h)) {
            --s.connections;
            result = 1;
        }
        journal(s, Line("SHRelease").arg("h", decimal(h)).end(signed_decimal(result)));
        return result;
    });
}

// Answers for the handle SHInit gave, also once released; 6 for any other.
uint32_t VEDORUR_CALL sh_get_last_error(uint32_t h) {
    return guarded<uint32_t>(kErrorInvalidHandle, [h](State &s) {
        const uint32_t result = s.handle != 0 && h == s.handle ? s.last_error : kErrorInvalidHandle;
        journal(s, Line("SHGetLastError").arg("h", decimal(h)).end(decimal(result)));
        return result;
    });
}

// The device record: the device id, then a fixed pattern (0xC4..0xDB).
int32_t enum_devices(State &s, uint32_t h, void *device_record) {
    if (!connected(s, h) || forced(s, kFaultEnum)) return 0;
    if (device_record == nullptr) return failing(s, kErrorInvalidParameter, 0);
    uint8_t record[kDeviceRecordSize] = {};
    std::memcpy(record, &s.settings.device, sizeof s.settings.device);
    for (size_t i = sizeof s.settings.device; i < kDeviceRecordSize; ++i)
        record[i] = static_cast<uint8_t>(0xC0u | i);
    std::memcpy(device_record, record, sizeof record);
    return 1;
}

int32_t VEDORUR_CALL sh_enum_devices(uint32_t h, void *device_record) {
    return guarded<int32_t>(0, [h, device_record](State &s) {
        const int32_t result = enum_devices(s, h, device_record);
        journal(s, Line("SHEnumDevices").arg("h", decimal(h)).end(signed_decimal(result)));
        return result;
    });
}

int32_t VEDORUR_CALL sh_set_drive_speed_detect(uint32_t h, int32_t enable) {
    return guarded<int32_t>(0, [h, enable](State &s) {
        const int32_t result = connected(s, h) ? 1 : 0;
        journal(s, Line("SHSetDriveSpeedDetect")
                       .arg("h", decimal(h))
                       .arg("enable", signed_decimal(enable))
                       .end(signed_decimal(result)));
        return result;
    });
}

// ---- table 2 ---------------------------------------------------------------

// Opens the virtual disk of the enumerated device; its folder is created
// when missing (one level).
int32_t open_disk(State &s, uint32_t h, uint32_t device) {
    if (!connected(s, h) || forced(s, kFaultOpen)) return 0;
    if (device != s.settings.device) return failing(s, kErrorDeviceNotConnected, 0);
    const fs::path root(s.settings.disk_root);
    std::error_code ignored;
    (void)fs::create_directory(root, ignored);
    if (kind_of(root) != Kind::Folder) return failing(s, kErrorPathNotFound, 0);
    ++s.open_disks;
    return 1;
}

int32_t VEDORUR_CALL sh_open(uint32_t h, uint32_t device, uint32_t open_arg) {
    return guarded<int32_t>(0, [h, device, open_arg](State &s) {
        const int32_t result = open_disk(s, h, device);
        journal(s, Line("SHOpen")
                       .arg("h", decimal(h))
                       .arg("device", decimal(device))
                       .arg("open_arg", decimal(open_arg))
                       .end(signed_decimal(result)));
        return result;
    });
}

// A forced failure still closes the disk.
int32_t VEDORUR_CALL sh_close(uint32_t h) {
    return guarded<int32_t>(0, [h](State &s) {
        int32_t result = 0;
        if (connected(s, h) && disk_ready(s)) {
            --s.open_disks;
            result = forced(s, kFaultClose) ? 0 : 1;
        }
        journal(s, Line("SHClose").arg("h", decimal(h)).end(signed_decimal(result)));
        return result;
    });
}

// ---- table 5 ---------------------------------------------------------------

// The fopen mode for a disposition, or null with the error set.
const char *open_mode(State &s, uint32_t disposition, bool exists) {
    const char *none = nullptr;
    switch (disposition) {
    case kCreateNew:
        return exists ? failing(s, kErrorFileExists, none) : "w+b";
    case kCreateAlways:
        return "w+b";
    case kOpenExisting:
        return exists ? "r+b" : failing(s, kErrorFileNotFound, none);
    case kOpenAlways:
        return exists ? "r+b" : "w+b";
    case kTruncateExisting:
        return exists ? "w+b" : failing(s, kErrorFileNotFound, none);
    default:
        return failing(s, kErrorInvalidParameter, none);
    }
}

uintptr_t create_file(State &s, uint32_t h, const char16_t *path, uint32_t access,
                      uint32_t disposition) {
    MappedPath mapped;
    if (!connected(s, h) || !disk_ready(s) || forced(s, kFaultCreate) ||
        !mapped_path(s, path, mapped))
        return kInvalidFile;
    const Kind kind = kind_of(mapped.path);
    if (kind == Kind::Folder) return failing(s, kErrorAccessDenied, kInvalidFile);
    if (!parent_is_folder(mapped)) return failing(s, kErrorPathNotFound, kInvalidFile);

    size_t slot = 0;
    while (slot < kFileSlots && s.files[slot].stream != nullptr) ++slot;
    if (slot == kFileSlots) return failing(s, kErrorTooManyOpenFiles, kInvalidFile);

    const char *mode = open_mode(s, disposition, kind == Kind::File);
    if (mode == nullptr) return kInvalidFile;
    std::FILE *stream = machine::open_file(mapped.path, mode);
    if (stream == nullptr) return failing(s, kErrorAccessDenied, kInvalidFile);
    s.files[slot] = {stream, (access & kWriteAccess) != 0};
    return kFirstFile + slot;
}

uintptr_t VEDORUR_CALL sh_create_file(uint32_t h, const char16_t *path, uint32_t access,
                                      uint32_t share, void *security, uint32_t disposition,
                                      uint32_t flags, void *template_file) {
    return guarded<uintptr_t>(kInvalidFile, [=](State &s) {
        const uintptr_t result = create_file(s, h, path, access, disposition);
        journal(s, Line("SHCreateFile")
                       .arg("h", decimal(h))
                       .arg("path", path_text(path))
                       .arg("access", hex(access))
                       .arg("share", decimal(share))
                       .arg("security", pointer(security))
                       .arg("disposition", decimal(disposition))
                       .arg("flags", hex(flags))
                       .arg("template", pointer(template_file))
                       .end(result == kInvalidFile ? "-1" : decimal(result)));
        return result;
    });
}

// Writes every byte; a forced failure reports 0 after writing them.
int32_t write_file(State &s, uint32_t h, uintptr_t file, const void *data, uint32_t count,
                   uint32_t *written) {
    if (written != nullptr) *written = 0;
    if (!connected(s, h)) return 0;
    OpenFile *open = file_of(s, file);
    if (open == nullptr) return 0;
    if (!open->writable) return failing(s, kErrorAccessDenied, 0);
    if (data == nullptr && count != 0) return failing(s, kErrorNoAccess, 0);
    errno = 0;
    const size_t put = count == 0 ? 0 : std::fwrite(data, 1, count, open->stream);
    if (written != nullptr) *written = static_cast<uint32_t>(put);
    if (put != count) return failing(s, errno == ENOSPC ? kErrorDiskFull : kErrorWriteFault, 0);
    return forced(s, kFaultWrite) ? 0 : 1;
}

int32_t VEDORUR_CALL sh_write_file(uint32_t h, uintptr_t file, const void *data, uint32_t count,
                                   uint32_t *written, void *overlapped) {
    return guarded<int32_t>(0, [=](State &s) {
        const int32_t result = write_file(s, h, file, data, count, written);
        journal(s, Line("SHWriteFile")
                       .arg("h", decimal(h))
                       .arg("file", decimal(file))
                       .arg("count", decimal(count))
                       .arg("written", pointer(written))
                       .arg("overlapped", pointer(overlapped))
                       .end(signed_decimal(result)));
        return result;
    });
}

uint32_t get_file_attributes(State &s, uint32_t h, const char16_t *path) {
    MappedPath mapped;
    if (!connected(s, h) || !disk_ready(s) || !mapped_path(s, path, mapped))
        return kInvalidAttributes;
    switch (kind_of(mapped.path)) {
    case Kind::Folder:
        return kDirectoryAttribute;
    case Kind::File:
        return kAttributeNormal;
    case Kind::Missing:
        break;
    }
    return failing(s, parent_is_folder(mapped) ? kErrorFileNotFound : kErrorPathNotFound,
                   kInvalidAttributes);
}

uint32_t VEDORUR_CALL sh_get_file_attributes(uint32_t h, const char16_t *path) {
    return guarded<uint32_t>(kInvalidAttributes, [h, path](State &s) {
        const uint32_t result = get_file_attributes(s, h, path);
        journal(s, Line("SHGetFileAttributes")
                       .arg("h", decimal(h))
                       .arg("path", path_text(path))
                       .end(hex(result)));
        return result;
    });
}

// The real size after flushing, unless a size is forced.
uint32_t get_file_size(State &s, uint32_t h, uintptr_t file, uint32_t *high) {
    if (!connected(s, h)) return kInvalidSize;
    OpenFile *open = file_of(s, file);
    if (open == nullptr) return kInvalidSize;
    uint64_t size = 0;
    if (std::fflush(open->stream) != 0 || !machine::file_size(open->stream, size))
        return failing(s, kErrorWriteFault, kInvalidSize);
    if (s.settings.size) size = *s.settings.size;
    if (high != nullptr) *high = static_cast<uint32_t>(size >> 32);
    return static_cast<uint32_t>(size & 0xFFFFFFFFu);
}

uint32_t VEDORUR_CALL sh_get_file_size(uint32_t h, uintptr_t file, uint32_t *high) {
    return guarded<uint32_t>(kInvalidSize, [h, file, high](State &s) {
        const uint32_t result = get_file_size(s, h, file, high);
        journal(s, Line("SHGetFileSize")
                       .arg("h", decimal(h))
                       .arg("file", decimal(file))
                       .arg("high", pointer(high))
                       .end(decimal(result)));
        return result;
    });
}

// A forced failure still closes the file.
int32_t close_handle(State &s, uint32_t h, uintptr_t file) {
    if (!connected(s, h)) return 0;
    OpenFile *open = file_of(s, file);
    if (open == nullptr) return 0;
    const bool closed = std::fclose(open->stream) == 0;
    *open = {};
    if (!closed) return failing(s, kErrorWriteFault, 0);
    return forced(s, kFaultCloseHandle) ? 0 : 1;
}

int32_t VEDORUR_CALL sh_close_handle(uint32_t h, uintptr_t file) {
    return guarded<int32_t>(0, [h, file](State &s) {
        const int32_t result = close_handle(s, h, file);
        journal(s, Line("SHCloseHandle")
                       .arg("h", decimal(h))
                       .arg("file", decimal(file))
                       .end(signed_decimal(result)));
        return result;
    });
}

// Creates one folder level.
int32_t create_directory(State &s, uint32_t h, const char16_t *path) {
    MappedPath mapped;
    if (!connected(s, h) || !disk_ready(s) || !mapped_path(s, path, mapped)) return 0;
    if (kind_of(mapped.path) != Kind::Missing) return failing(s, kErrorAlreadyExists, 0);
    if (!parent_is_folder(mapped)) return failing(s, kErrorPathNotFound, 0);
    std::error_code error;
    (void)fs::create_directory(mapped.path, error);
    if (error || kind_of(mapped.path) != Kind::Folder) return failing(s, kErrorAccessDenied, 0);
    return 1;
}

int32_t VEDORUR_CALL sh_create_directory(uint32_t h, const char16_t *path, void *security) {
    return guarded<int32_t>(0, [h, path, security](State &s) {
        const int32_t result = create_directory(s, h, path);
        journal(s, Line("SHCreateDirectory")
                       .arg("h", decimal(h))
                       .arg("path", path_text(path))
                       .arg("security", pointer(security))
                       .end(signed_decimal(result)));
        return result;
    });
}

// ---- the tables --------------------------------------------------------------

// Typed first, so that a signature that drifts from the caller's fails to
// compile.
constexpr SHInitFn kInit = sh_init;
constexpr SHReleaseFn kRelease = sh_release;
constexpr SHGetLastErrorFn kGetLastError = sh_get_last_error;
constexpr SHEnumDevicesFn kEnumDevices = sh_enum_devices;
constexpr SHSetDriveSpeedDetectFn kSetDriveSpeedDetect = sh_set_drive_speed_detect;
constexpr SHOpenFn kOpen = sh_open;
constexpr SHCloseFn kClose = sh_close;
constexpr SHCreateFileFn kCreateFile = sh_create_file;
constexpr SHWriteFileFn kWriteFile = sh_write_file;
constexpr SHGetFileAttributesFn kGetFileAttributes = sh_get_file_attributes;
constexpr SHGetFileSizeFn kGetFileSize = sh_get_file_size;
constexpr SHCloseHandleFn kCloseHandle = sh_close_handle;
constexpr SHCreateDirectoryFn kCreateDirectory = sh_create_directory;

// The operation at `slot` of `table`; null where the module has none. The
// numbers are the module contract's, written out here rather than taken from
// the library's list of operations: a slot the library got wrong shows as a
// failing write instead of being shared by both sides.
Slot operation(uint32_t table, size_t slot) {
    if (table == kDeviceTable) {
        switch (slot) {
        case 3:
            return as_slot(kInit);
        case 4:
            return as_slot(kRelease);
        case 5:
            return as_slot(kGetLastError);
        case 8:
            return as_slot(kEnumDevices);
        case 10:
            return as_slot(kSetDriveSpeedDetect);
        default:
            return nullptr;
        }
    }
    if (table == kDiskTable) {
        switch (slot) {
        case 1:
            return as_slot(kOpen);
        case 12:
            return as_slot(kClose);
        default:
            return nullptr;
        }
    }
    if (table == kFileTable) {
        switch (slot) {
        case 9:
            return as_slot(kCreateFile);
        case 17:
            return as_slot(kWriteFile);
        case 20:
            return as_slot(kGetFileAttributes);
        case 25:
            return as_slot(kGetFileSize);
        case 30:
            return as_slot(kCloseHandle);
        case 31:
            return as_slot(kCreateDirectory);
        default:
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

// Every slot of a known table is written (null where there is no
// operation) except withheld ones, which are left as the caller had them.
int32_t get_class_object(uint32_t reserved, uint32_t table, void *record) noexcept {
    return guarded<int32_t>(1, [reserved, table, record](State &s) {
        s.settings = read_settings();
        if (s.settings.notes != s.noted) {
            for (const std::string &note : s.settings.notes) journal(s, note);
            s.noted = s.settings.notes;
        }
        const size_t slots = table_slots(table);
        int32_t result = 1;
        if (slots != 0 && record != nullptr) {
            auto *bytes = static_cast<unsigned char *>(record);
            for (size_t slot = 0; slot < slots; ++slot) {
                if (s.settings.withheld_slots[table].test(slot)) continue;
                const Slot op = operation(table, slot);
                std::memcpy(bytes + slot * sizeof(Slot), &op, sizeof op);
            }
            result = s.settings.withheld_tables.test(table) ? 1 : 0;
        }
        journal(s, Line("DllGetClassObject")
                       .arg("reserved", decimal(reserved))
                       .arg("table", decimal(table))
                       .end(signed_decimal(result)));
        return result;
    });
}

void module_loaded(const std::string &path) noexcept {
    try {
        machine::append_line(machine::environment(kJournalVariable), "load from=" + escaped(path));
    } catch (...) {
    }
}

// Closes files left open (the journal shows them as a SHCreateFile without
// its SHCloseHandle) and releases the state. At the end of a Windows
// process other threads have been stopped, perhaps holding the lock: then
// only the line is written, and the process's end frees the rest.
void module_unloading(bool process_exit) noexcept {
    try {
        const std::string journal_path = machine::environment(kJournalVariable);
        if (!process_exit) {
            std::lock_guard<std::mutex> lock(g_state.mutex);
            for (size_t slot = 0; slot < kFileSlots; ++slot) {
                OpenFile &open = g_state.files[slot];
                if (open.stream != nullptr) (void)std::fclose(open.stream);
                open = {};
            }
            // Moved out, so that their buffers go with the temporaries.
            const Settings released_settings = std::move(g_state.settings);
            const std::vector<std::string> released_notes = std::move(g_state.noted);
        }
        machine::append_line(journal_path, "unload");
    } catch (...) {
    }
}

}  // namespace vedorur_sim
