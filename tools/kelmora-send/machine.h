// The tool's platform part: the few services of the computer that doctor
// needs beyond the library's platform layer, one implementation per
// platform (machine_windows.cpp, machine_posix.cpp). Narrow paths are in the ANSI code page
// (Windows) or the locale's encoding (POSIX).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::send::machine {

// The separator of folders in a path.
extern const char kSeparator;
// The device module's and the library's file names.
extern const char kDeviceModuleFile[];
extern const char kLibraryFile[];

std::string narrow(const char16_t *wide);
std::u16string widen(const std::string &narrow);

// The folder of this program's file, with its closing separator.
std::string program_folder();
// The current directory, with its closing separator.
std::string current_folder();
// `folder` with its closing separator.
std::string as_folder(std::string folder);

// `path` made absolute (POSIX: dlopen may resolve a relative one).
std::string full_path(const std::string &path);
// `path` made absolute against the current directory, as the system would
// take it; links are not followed. Windows: GetFullPathNameW.
std::string absolute(const std::string &path);

enum class PathKind { Missing, File, Directory, Other };
PathKind path_kind(const std::string &path);

// The names in a folder, "." and ".." aside, in no order; none when it
// cannot be read.
std::vector<std::string> folder_entries(const std::string &folder);

// The value of an environment variable as a module in this process reads
// it; empty when unset.
std::string environment(const char *name);

// Where the system looks for the modules that the module file at `path`
// imports, when the library loads it by its full path: Windows with the one
// load form this system offers, the host program's folder being
// `host_folder`. Each folder with its closing separator.
struct DependencySearch {
    std::vector<std::string> folders;
    std::string described;  // "its own folder, the host's folder and the system folder"
};
DependencySearch dependency_search(const std::string &path, const std::string &host_folder);

// Windows: the folder a 32-bit program's system folder stands for on 64-bit
// Windows (SysWOW64: the system redirects this program's, and every 32-bit
// process's, system folder there), with its closing separator; empty on
// 32-bit Windows, where no 64-bit program runs. POSIX: empty.
std::string redirected_system_folder();

// Opens an existing file for appending and closes it again, writing
// nothing. Empty when that worked, else why not.
std::string try_append(const std::string &path);

// Whether this program's user may create a file in the existing `folder`,
// asked of the system's rights and writing nothing: empty when so, else
// why not.
std::string may_create_in(const std::string &folder);
// The name of this program's user, as the system gives it.
std::string user_name();

// POSIX: whatever stands under the device module's file name in the
// folders LD_LIBRARY_PATH names, in order, whether or not dlopen would take
// it. Windows: none.
struct NamedEntry {
    std::string path;
    PathKind kind;
};
std::vector<NamedEntry> library_path_modules();

// POSIX: the loader's reason why the module file at `path` does not load
// (it is loaded and unloaded again to find out); empty when it loads.
// Windows: empty, the search's error code says it.
std::string loader_message(const std::string &path);

// Standard input in binary mode (Windows: without it, a 0x1A byte ends the
// input and CR LF becomes LF); nothing to do on POSIX.
void binary_stdin();

// The system's words for an error code of the module search.
std::string error_text(uint32_t code);

}  // namespace kelmora::send::machine
