#include "diag/trace.h"

#include <cstdio>

#include "platform/platform.h"

namespace kelmora {

// Each line is flushed at once so that it shows up in order with the
// host's own output, also when standard output is a pipe.
static void print_line(const char *text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void trace_speed_detect_disabled() { print_line("SHSetDriveSpeedDetect: Disable! \n"); }

void trace_init_handle(uint32_t init_handle) {
    std::printf("hInitHandle is %d\n", static_cast<int>(static_cast<int32_t>(init_handle)));
    std::fflush(stdout);
}

void trace_device_path(const char16_t *path) {
    platform::print_utf16("response_filepath is ", path, "\n");
}

void trace_folder_exists() { print_line("folder is already exist\n"); }

}  // namespace kelmora
