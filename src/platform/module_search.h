// The folders that the device module's search visits on Windows, in order,
// as a pure function of the process's folders and its PATH: no system calls,
// so that the order is tested and fuzzed on every platform.
//
// Order: the executable's folder, the library's own folder, the system
// folder, the 16-bit system folder (<Windows folder>\System), the Windows
// folder, then each folder named in PATH. A folder that is empty, relative
// (anything but a drive with a separator, or a UNC path), too long for a
// full path, or already visited earlier in the order is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kelmora::platform::search {

// Room for a candidate's full path, terminator included (MAX_PATH).
inline constexpr size_t kPathUnits = 260;

// The process's folders, each without a file name (a closing separator may
// or may not be there), and PATH's value (folders separated by ';').
struct Folders {
    std::u16string_view executable;
    std::u16string_view library;
    std::u16string_view system;
    std::u16string_view windows;
    std::u16string_view path_variable;
};

struct Candidate {
    SearchPlace place;
    char16_t path[kPathUnits];  // <folder>\<file name>, NUL-terminated
};

// Where the search stands; a value-initialised cursor starts it.
struct Cursor {
    size_t entry = 0;        // the next entry: 0 to 4 the fixed folders, then PATH's
    size_t path_offset = 0;  // where PATH's next folder starts
};

// Writes the next candidate for the module file `file_name` ("VEDorur.dll")
// into `out` and moves the cursor past it. False when the search is over.
bool next_candidate(const Folders &folders, std::u16string_view file_name, Cursor &cursor,
                    Candidate &out);

// PATH's value inside an environment block (NAME=value entries, each
// NUL-terminated, an empty entry after the last); the name in either case.
// Empty when PATH is not set, or the block is null (the system could not
// make a copy of it).
std::u16string_view path_variable(const char16_t *environment);

// A drive letter, a colon and a separator ("C:\", "C:/"), or a UNC path
// ("\\server\share", also "\\?\C:\...").
bool is_absolute_folder(std::u16string_view folder);

}  // namespace kelmora::platform::search
