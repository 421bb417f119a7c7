/*
 * Builds short text lines and hands each one whole to a single output point. That point passes the
 * line to the installed sink, or writes it to standard output when none is set. Lines travel with
 * an explicit size and carry their own line break, so nothing downstream here relies on a
 * terminator.
 */
#include "diag/trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace kelmora {

namespace {

constinit std::atomic<TraceSink> trace_sink{nullptr};

// Each line is flushed at once so that it shows up in order with the
// host's own output, also when standard output is a pipe.
void print_line(const char *line, size_t size) {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // changes the sink in between.
    if (const TraceSink sink = trace_sink.load(std::memory_order_acquire)) {
        sink(line, size);
        return;
    }
    (void)std::fwrite(line, 1, size, stdout);
    std::fflush(stdout);
}

template <size_t N>
void print_literal(const char (&line)[N]) {
    print_line(line, N - 1);
}

}  // namespace

void set_trace_sink(TraceSink sink) { trace_sink.store(sink, std::memory_order_release); }

void trace_speed_detect_disabled() { print_literal("SHSetDriveSpeedDetect: Disable! \n"); }

void trace_init_handle(uint32_t init_handle) {
    char line[32] = {};
    const int size = std::snprintf(line, sizeof line, "hInitHandle is %d\n",
                                   static_cast<int>(static_cast<int32_t>(init_handle)));
    print_line(line, static_cast<size_t>(size));
}

void trace_device_path(const char16_t *path) {
    static constexpr char kBefore[] = "response_filepath is ";
    // The last + 1 is for the line break; no terminator is needed, as the size is passed along.
    char line[sizeof kBefore - 1 + platform::kConsoleTextRoom + 1] = {};
    std::memcpy(line, kBefore, sizeof kBefore - 1);
    size_t size = sizeof kBefore - 1;
    size += platform::console_text(path, line + size, platform::kConsoleTextRoom);
    line[size++] = '\n';
    print_line(line, size);
}

void trace_folder_exists() { print_literal("folder is already exist\n"); }

}  // namespace kelmora
