// Internals of the simulated device module: settings, journal, device paths
// and the host services each platform provides. Nothing here is exported;
// the only way in from outside is the entry point (entry.cpp).
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/vedorur.h"

namespace vedorur_sim {

namespace fs = std::filesystem;

// ---- error values (those of Windows), as SHGetLastError reports them -----

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorNoAccess = 998;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;

// ---- settings (environment variables) ------------------------------------

enum Fault : uint32_t {
    kFaultInit = 1u << 0,
    kFaultEnum = 1u << 1,
    kFaultOpen = 1u << 2,
    kFaultClose = 1u << 3,
    kFaultCreate = 1u << 4,
    kFaultWrite = 1u << 5,
    kFaultCloseHandle = 1u << 6,
};

// Also read directly when the module loads and unloads, before any settings.
inline constexpr char kJournalVariable[] = "VEDORUR_SIM_JOURNAL";

// Tables are numbered 1, 2 and 5.
inline constexpr uint32_t kTableNumbers = vedorur::kFileTable + 1;
inline constexpr size_t kMaxSlots =
    std::max({vedorur::kDeviceTableSlots, vedorur::kDiskTableSlots, vedorur::kFileTableSlots});

// Constant-initialised (no fs::path member), so that the module's state is
// never written by a constructor while another thread may already call in.
struct Settings {
    fs::path::string_type disk_root;  // absolute, in the native form
    std::string journal;              // empty: no journal
    uint32_t faults = 0;              // Fault bits
    uint32_t forced_error = 31;
    std::optional<uint32_t> size;  // what SHGetFileSize reports, when set
    uint32_t handle = 7001;
    uint32_t device = 1;
    std::bitset<kTableNumbers> withheld_tables;
    std::bitset<kMaxSlots> withheld_slots[kTableNumbers];
    std::vector<std::string> notes;  // journal lines about ignored values
};

// Number of slots the caller reserves for `table`; 0 for a table that is
// never supplied.
size_t table_slots(uint32_t table);

// Reads every setting from the environment now.
Settings read_settings();

// ---- journal ------------------------------------------------------------

// One journal line: "name key=value ... -> result".
class Line {
public:
    explicit Line(std::string_view name);
    Line &arg(std::string_view key, std::string_view value);
    std::string end(std::string_view result) const;

private:
    std::string text_;
};

std::string decimal(uint64_t value);
std::string signed_decimal(int64_t value);
std::string hex(uint32_t value);         // 0x%x
std::string pointer(const void *value);  // "0" or "set"
// A device path as UTF-8, control characters as \xNN; "0" when null.
std::string path_text(const char16_t *path);
// Control characters as \xNN, so that a value cannot break a line.
std::string escaped(std::string_view text);

// ---- device paths ---------------------------------------------------------

// Longest device path looked at, in UTF-16 units.
inline constexpr size_t kMaxPathUnits = 32767;

struct MappedPath {
    uint32_t error = 0;  // 0, or why the path cannot name anything on the disk
    fs::path path;       // where it lives under the disk's folder
    bool is_root = false;
};

// Maps "0:\a\b" to <root>/a/b. Backslash and slash both separate; empty
// and "." components are skipped. Fails with 3 for a path outside 0:\ or
// with a ".." component, 123 for a component no folder could hold on both
// platforms, 206 for an over-long path.
MappedPath map_device_path(const fs::path &root, const char16_t *device_path);

// ---- the machine's services (machine_posix.cpp, machine_windows.cpp) ------

namespace machine {

// The value of an environment variable; empty when unset or empty.
std::string environment(const char *name);

// Appends `line` and "\n" to the file `path` with one write, creating the
// file when missing; failures are dropped. Nothing when `path` is empty.
void append_line(const std::string &path, const std::string &line);

// A path given in a setting: the ANSI code page on Windows, bytes on POSIX.
fs::path setting_path(const std::string &text);

// fopen of a file on the virtual disk; `mode` is fopen's (always binary).
std::FILE *open_file(const fs::path &path, const char *mode);

// Size of an open file; the caller has flushed it. False on failure.
bool file_size(std::FILE *file, uint64_t &size);

}  // namespace machine

// ---- module events (called by the host layer) and the entry point --------

// The module was loaded from the file `path` (UTF-8): journals
// "load from=<path>".
void module_loaded(const std::string &path) noexcept;
// The module is being unloaded: closes files left open and journals
// "unload". At the end of a Windows process only the line is written.
void module_unloading(bool process_exit) noexcept;

// Fills the table record and journals the call; 0 when the table counts as
// supplied.
int32_t get_class_object(uint32_t reserved, uint32_t table, void *record) noexcept;

}  // namespace vedorur_sim
