// The operating-system services the library uses, one implementation per
// platform (windows.cpp, posix.cpp). Narrow paths are in the host's ANSI
// code page (Windows) or the current locale (POSIX).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::platform {

// ---- files -------------------------------------------------------------

using File = intptr_t;
inline constexpr File kNoFile = -1;

bool path_exists(const char *path);
// Creates one directory level; the outcome shows when the path is used.
void create_directory(const char *path);

// Neither opening nor reading or writing ever waits: a pipe (POSIX: a FIFO)
// gives the bytes already in it, a FIFO with no peer fails to open for
// writing, and on Windows a device or a console reads as empty.
File open_for_reading(const char *path);
// Creates the file, or truncates an existing one.
File create_for_writing(const char *path);
// Reads until `size` bytes have arrived, the file ends, no more bytes are
// ready, or an error occurs. Never waits for bytes a pipe has not yet got.
size_t read_up_to(File file, void *data, size_t size);
// One write; returns the number of bytes the system accepted.
size_t write_once(File file, const void *data, size_t size);
// False when the system reports a failure at close.
bool close_file(File file);

// ---- the failure log --------------------------------------------------

extern const char kLogFolder[];
extern const char kLogFile[];
extern const char kLineEnding[];

// Opens `path` for appending (every write lands at the end), creating it
// when missing, with read access too where the caller has it: a log the
// caller may append to but not read (a right to append only, another
// program holding it without read sharing) is opened for appending alone.
// kNoFile when it cannot be opened; on POSIX also when it is not a regular
// file, so that a FIFO never makes the caller wait.
File open_for_appending(const char *path);
// Whether the file's last byte can be read and is not a line break: false
// for an empty file and for one opened for appending alone.
bool ends_mid_line(File file);

struct LocalTime {
    int year;    // full year
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;
    int second;
};
LocalTime local_time();

// ---- console -----------------------------------------------------------

// Prints `before`, a UTF-16 string in the host's narrow encoding (the ANSI
// code page on Windows, the current locale on POSIX; a character it cannot
// show as '?', so the line is always whole), and `after`; flushes.
void print_utf16(const char *before, const char16_t *text, const char *after);

// ---- code pages ----------------------------------------------------------

// Converts `count` bytes of `narrow` to UTF-16 into `wide`, writing at most
// `room` units. A byte that does not convert becomes U+FFFD; a byte below
// 0x80 that starts a character is that character. Adds no terminator:
// callers pass zero-filled buffers with a unit to spare.
void widen(const char *narrow, size_t count, char16_t *wide, size_t room);

// ---- modules -------------------------------------------------------------

using Module = void *;

// Where a candidate of the device module's search comes from, in the order
// of the search.
enum class SearchPlace : uint8_t {
    AlreadyLoaded,     // a module of that name the process has already loaded
    ExecutableFolder,  // the host executable's folder
    LibraryFolder,     // the folder of this library's own file
    SystemFolder,      // the system folder
    System16Folder,    // the 16-bit system folder, <Windows folder>\System
    WindowsFolder,     // the Windows folder
    PathFolder,        // an absolute folder named in PATH
    LoaderSearch,      // POSIX: dlopen's own search
};
const char *search_place_name(SearchPlace place);

// Folders used in place of the process's own (diagnostics); a null member
// keeps the process's own.
struct SearchOverrides {
    const char16_t *executable_folder;
    const char16_t *library_folder;
};

// One candidate of the search, as an observer sees it.
struct SearchStep {
    SearchPlace place;
    const char16_t *path;  // the candidate's full path; POSIX: the file dlopen
                           // resolved, or the bare name when it resolved none
    bool present;          // a file stands at `path` (POSIX: the module loaded)
    Module module;         // the module loaded from it; null when passed over
    uint32_t error;        // why it was passed over (Windows: the system's
                           // error code), otherwise 0
};
using SearchObserver = void (*)(void *context, const SearchStep &step);

// Calls `visit` for every candidate of the search in order, loading
// nothing (`module` null, `present` filled on Windows). POSIX: one step of
// dlopen's search, with the bare file name.
void list_module_candidates(const char16_t *name, const SearchOverrides *overrides,
                            SearchObserver visit, void *context);

// Finds and loads the device module `name` ("VEDorur"). Windows: a module
// of that name the process has loaded (with a reference of its own), then
// <name>.dll in each folder of the search order (module_search.h), each
// loaded by its full path with its dependencies taken from its own folder
// and the system folders; a candidate that does not load is passed over.
// Never the current directory. POSIX: dlopen("lib<name>.so", RTLD_NOW).
// `observer` (may be null) sees every candidate tried. Null when none loads.
Module load_module(const char16_t *name, const SearchOverrides *overrides = nullptr,
                   SearchObserver observer = nullptr, void *context = nullptr);
void *find_symbol(Module module, const char *symbol);
void unload_module(Module module);

#if defined(_WIN32)
// How a module file is loaded by its full path: with the search flags of
// systems whose kernel32 has AddDllDirectory, or with the altered search
// path of older ones. load_module uses the one form the system offers; a
// candidate that form refuses is passed over.
enum class LoadForm { SearchFlags, AlteredSearchPath };
// The form a system whose kernel32 is `kernel32` offers.
LoadForm form_offered_by(Module kernel32);
Module load_module_file(const char16_t *path, LoadForm form, uint32_t *error);
#endif

}  // namespace kelmora::platform
