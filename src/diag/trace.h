// The console trace of a dongle write, printed to standard output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora {

void trace_speed_detect_disabled();
void trace_init_handle(uint32_t init_handle);
// "response_filepath is <path>": the device path, request or response file alike.
void trace_device_path(const char16_t *path);
void trace_folder_exists();

// Receives each trace line whole (with its line break), on the thread of
// the call that prints it, in place of standard output. The 32-bit helper
// of 64-bit hosts sends the lines to the host, which prints them.
using TraceSink = void (*)(const char *line, size_t size);
// Null: standard output again.
void set_trace_sink(TraceSink sink);

}  // namespace kelmora
