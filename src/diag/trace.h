// The console trace of a dongle write, printed to standard output.
#pragma once

#include <cstdint>

namespace kelmora {

void trace_speed_detect_disabled();
void trace_init_handle(uint32_t init_handle);
// "response_filepath is <path>": the device path, request or response file alike.
void trace_device_path(const char16_t *path);
void trace_folder_exists();

}  // namespace kelmora
