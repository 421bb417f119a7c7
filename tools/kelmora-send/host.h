// The few services of the computer that doctor needs beyond the library's
// platform layer, one implementation per platform (host_windows.cpp,
// host_posix.cpp). Narrow paths are in the ANSI code page (Windows) or the
// locale's encoding (POSIX).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::send::host {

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

enum class PathKind { Missing, File, Directory, Other };
PathKind path_kind(const std::string &path);

// Opens an existing file for appending and closes it again, writing
// nothing. Empty when that worked, else why not.
std::string try_append(const std::string &path);

// POSIX: the files of the device module in the folders LD_LIBRARY_PATH
// names, in order, whether or not dlopen would take them. Windows: none.
std::vector<std::string> library_path_modules();

// Standard input in binary mode (Windows: without it, a 0x1A byte ends the
// input and CR LF becomes LF); nothing to do on POSIX.
void binary_stdin();

// The system's words for an error code of the module search.
std::string error_text(uint32_t code);

}  // namespace kelmora::send::host
