// The library, loaded the way a host application loads it: by name, at run
// time, with its two exports looked up by name.
#pragma once

#include <cstddef>
#include <optional>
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

// Reads the first bytes of a file, at most `size`, without waiting for a
// FIFO's writer or for more than is there now. Nothing, with the reason in
// `error`, when it cannot be opened or read.
std::optional<size_t> read_start(const std::string &path, unsigned char *data, size_t size,
                                 std::string &error);

}  // namespace kelmora::send
