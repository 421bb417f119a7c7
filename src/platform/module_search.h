// The device module's search as diagnostics and tests see it: every
// candidate with its place, an observer of the load, folders in place of the
// process's own, and on Windows the two forms of loading a module file. The
// library itself calls only platform.h's load_module.
//
// On Windows the folders the search visits, in order, are a pure function
// of the process's folders and its PATH (namespace search below): no system
// calls, so that the order is tested and fuzzed on every platform.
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

namespace kelmora::platform {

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
// The place's number in the search as the manual and the bindings' READMEs
// give it: 1 already loaded, 2 the executable's folder, 3 the library's,
// 4 the system, 16-bit system and Windows folders, 5 each PATH folder; POSIX:
// 1 the loader's search.
int search_place_number(SearchPlace place);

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

// Folders used by every later search that names no overrides of its own
// (null: the process's own again). The 32-bit helper of 64-bit hosts sets
// the host's executable folder and the 64-bit DLL's folder. `overrides`
// and its strings must outlive those searches. Windows only.
void set_search_overrides(const SearchOverrides *overrides);

// load_module(name) with `overrides` (may be null); `observer` (may be
// null) sees every candidate tried.
Module load_module(const char16_t *name, const SearchOverrides *overrides,
                   SearchObserver observer = nullptr, void *context = nullptr);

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
