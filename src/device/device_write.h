// Writes one file to the dongle's virtual disk through VEDorur.
#pragma once

#include <cstdint>

namespace kelmora {

// Loads VEDorur, starts a connection, opens the virtual disk with
// `open_arg`, ensures the device folders, writes `count` bytes of `data`
// to `path` (narrow, at most 255 characters), and releases everything
// again. Failures are logged under write_file_to_dongle. Returns 0 or the
// code of the last step that failed.
int32_t device_write(const char *path, const void *data, uint32_t count, uint32_t open_arg);

}  // namespace kelmora
