// The failure log: one line per failure, appended to a fixed file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/failures.h"
#include "platform/platform.h"

namespace kelmora {

inline constexpr char kVersionText[] = "v1.0.1";
inline constexpr size_t kLogLineSize = 512;

// Formats one log line, ending with `line_ending`, into `out` (zero-filled,
// `room` bytes) and returns its length. A line that would not fit is cut
// and still ends with `line_ending`.
size_t format_log_line(char *out, size_t room, const platform::LocalTime &time,
                       const char *function, int32_t site, const char *message, int32_t value,
                       const char *line_ending);

// Writes the line of `failure` (its row of kFailureSites) with `value`, the
// platform's line ending after it, into `out` (at least kLogLineSize bytes;
// no terminator) and returns its length: the same bytes as format_log_line
// with the row's function, site and message, never cut short.
size_t format_failure_line(char *out, const platform::LocalTime &time, Failure failure,
                           int32_t value);

// Appends the line of a failure. Never fails towards its caller: a log that
// cannot be opened drops the line.
void log_failure(Failure failure, int32_t value);

}  // namespace kelmora
