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

File open_for_reading(const char *path);
// Creates the file, or truncates an existing one.
File create_for_writing(const char *path);
// Reads until `size` bytes have arrived, the file ends or an error occurs.
size_t read_up_to(File file, void *data, size_t size);
// One write; returns the number of bytes the system accepted.
size_t write_once(File file, const void *data, size_t size);
// False when the system reports a failure at close.
bool close_file(File file);

// ---- the failure log --------------------------------------------------

extern const char kLogFolder[];
extern const char kLogFile[];
extern const char kLineEnding[];

// Opens `path` for appending (creating it when missing), writes `text` in
// one write, closes it. False when the file could not be opened.
bool append_to_file(const char *path, const char *text, size_t size);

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

// Prints `before`, a UTF-16 string as "%ls" prints it, and `after`; flushes.
void print_utf16(const char *before, const char16_t *text, const char *after);

// ---- code pages ----------------------------------------------------------

// Converts `count` bytes of `narrow` to UTF-16 into `wide`, writing at most
// `room` units. A byte that does not convert becomes U+FFFD. Adds no
// terminator: callers pass zero-filled buffers with a unit to spare.
void widen(const char *narrow, size_t count, char16_t *wide, size_t room);

// ---- modules -------------------------------------------------------------

using Module = void *;

// Loads a module by its base name ("VEDorur"): on Windows from the
// application's and the system's directories only, on POSIX as
// lib<name>.so through dlopen's search. Null when it cannot be loaded.
Module load_module(const char16_t *name);
void *find_symbol(Module module, const char *symbol);
void unload_module(Module module);

}  // namespace kelmora::platform
