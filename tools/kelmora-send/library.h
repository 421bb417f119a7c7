// The library, loaded the way a host application loads it: by name, at run
// time, with its two exports looked up by name.
#pragma once

#include <string>
#include <type_traits>

#include "kelmora_vedorur.h"

namespace kelmora::send {

using DiskExport = std::add_pointer_t<decltype(::write_file_to_disk)>;
using DongleExport = std::add_pointer_t<decltype(::write_file_to_dongle)>;

struct Library {
    DiskExport write_file_to_disk = nullptr;
    DongleExport write_file_to_dongle = nullptr;
    std::string path;  // the file loaded, in full
};

// Loads the library and looks up both exports. On failure returns false and
// says why in `error`. The library stays loaded until the process ends.
bool load_library(Library &library, std::string &error);

// The full path of the file that holds `symbol` of the loaded `module`;
// "unknown" when the system does not say.
std::string loaded_path(void *module, const char *symbol);

}  // namespace kelmora::send
