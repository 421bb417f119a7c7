// The operating-system services the library uses, one implementation per
// platform (windows.cpp, posix.cpp). Narrow paths are in the host's ANSI
// code page (Windows; see set_narrow_code_page) or the current locale
// (POSIX).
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
// writing, and on Windows a device or a console reads as empty. A folder
// is no file to read: its open fails on every build.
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
// Known when compiling, so that a line's ending is copied at once.
#if defined(_WIN32)
inline constexpr char kLineEnding[] = "\r\n";
#else
inline constexpr char kLineEnding[] = "\n";
#endif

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
    int year;   // full year
    int month;  // 1..12
    int day;    // 1..31
    int hour;   // 0..23
    int minute;
    int second;
};
LocalTime local_time();

// ---- console -----------------------------------------------------------

// Room for console_text's result: 256 UTF-16 units (a composed path and
// more), each up to 16 bytes in a locale (4 in a Windows code page), and
// the terminator.
inline constexpr size_t kConsoleTextRoom = 256 * 16 + 1;

// Converts the UTF-16 string `text` (its first 256 units at most) to the
// host's narrow encoding for the console: the narrow code page on Windows,
// the current locale on POSIX; a character it cannot show becomes '?', so
// the text is always whole. Writes at most `room` - 1 bytes into `out`
// (zero-filled by the caller) and returns their number.
size_t console_text(const char16_t *text, char *out, size_t room);

// ---- code pages ----------------------------------------------------------

// Converts `count` bytes of `narrow` to UTF-16 into `wide`, writing at most
// `room` units. A byte that does not convert becomes U+FFFD; a byte below
// 0x80 that starts a character is that character. Adds no terminator:
// callers pass zero-filled buffers with a unit to spare.
void widen(const char *narrow, size_t count, char16_t *wide, size_t room);

#if defined(_WIN32)
// The code page of every narrow string the library takes, converts or
// prints: 0 (the default) is the process's ANSI code page. The 32-bit
// helper of 64-bit hosts sets the host's, which may differ from its own.
void set_narrow_code_page(uint32_t code_page);

// The folder a relative path of the functions above (a PC file, a folder,
// a path composed from one) resolves against: the current directory,
// unless `hook` gives another. The 32-bit helper of 64-bit hosts sets one
// for a call whose host's current directory it could not enter (removed
// from under the host): the hook returns that folder's text, and a
// relative path then resolves against it as the system resolves it against
// a current directory (a rooted "\x" against its root, a drive-relative
// "C:x" against it when it is on that drive, a device name as the device).
// An empty text (the host's current directory is not known) makes every
// path that would need it name nothing, as a joined path too long for the
// system does. The hook returns null for the current directory.
using RelativeBase = const char16_t *(*)();
void set_relative_base_hook(RelativeBase hook);
#endif

// ---- modules -------------------------------------------------------------

using Module = void *;

// Finds and loads the device module `name` ("VEDorur"). Windows: a module
// of that name the process has loaded (with a reference of its own), then
// <name>.dll in each folder of the search order (module_search.h), each
// loaded by its full path with its dependencies taken from its own folder
// and the system folders; a candidate that does not load is passed over.
// Never the current directory. POSIX: dlopen("lib<name>.so", RTLD_NOW).
// Null when none loads. module_search.h has the form that diagnostics use.
Module load_module(const char16_t *name);
void *find_symbol(Module module, const char *symbol);
void unload_module(Module module);

}  // namespace kelmora::platform

#if !defined(_WIN32)
#include "platform/posix_inline.h"
#endif
