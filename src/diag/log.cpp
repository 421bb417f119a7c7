#include "diag/log.h"

#include <cstdio>
#include <cstring>

#include "diag/failures.h"

namespace kelmora {

size_t format_log_line(char *out, size_t room, const platform::LocalTime &time,
                       const char *function, int32_t site, const char *message, int32_t value,
                       const char *line_ending) {
    int written = std::snprintf(
        out, room,
        "[%d/%d/%d %02d:%02d:%02d] kelmora_log: Fs dll version is %s, %s() line number:%d "
        "%s;\treturn value=%d%s",
        time.year, time.month, time.day, time.hour, time.minute, time.second, kVersionText,
        function, static_cast<int>(site), message, static_cast<int>(value), line_ending);
    if (written < 0) return 0;
    size_t size = static_cast<size_t>(written);
    if (size < room) return size;
    // Cut short: keep the line ending so the next entry starts a line.
    size_t ending = std::strlen(line_ending);
    size = room - 1;
    std::memcpy(out + size - ending, line_ending, ending);
    return size;
}

void log_failure(const char *function, int32_t site, const char *message, int32_t value) {
    const platform::LocalTime now = platform::local_time();
    if (!platform::path_exists(platform::kLogFolder)) platform::create_directory(platform::kLogFolder);

    char line[kLogLineSize] = {};
    size_t size = format_log_line(line, sizeof line, now, function, site, message, value,
                                  platform::kLineEnding);
    platform::append_to_file(platform::kLogFile, line, size);
}

int32_t report(Failure failure, int32_t value) {
    const FailureSite &row = failure_site(failure);
    log_failure(row.function, row.site, row.message, value);
    return row.code;
}

}  // namespace kelmora
