// A log line's text as the library formats it, for the unit tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "diag/log.h"

namespace kt {

// The line format_log_line() writes for these fields; checks that the
// length it returns is that of the text.
inline std::string formatted_line(const kelmora::platform::LocalTime &time, const char *function,
                                  int32_t site, const char *message, int32_t value,
                                  const char *ending = "\n") {
    char out[kelmora::kLogLineSize] = {};
    const size_t size = kelmora::format_log_line(out, sizeof out, time, function, site, message,
                                                 value, ending);
    EXPECT_EQ(size, std::strlen(out));
    return std::string(out, size);
}

}  // namespace kt
