#include "diag/log.h"

#include <cstring>

#include "common/scope_exit.h"
#include "diag/failures.h"

namespace kelmora {

namespace {

// Builds text in a bounded buffer as snprintf would (what does not fit is
// counted, not written), without the cost of parsing a format. A piece that
// fits whole, the common case, is copied at once; only a line cut short
// takes the slower path that copies part of a piece.
// "00" to "99", for two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

class LineWriter {
public:
    LineWriter(char *out, size_t room) : out_(out), room_(room) {}

    void text(const char *piece) { append(piece, std::strlen(piece)); }

    // A fixed piece, its length known when compiling: the copy is inlined.
    template <size_t N>
    void literal(const char (&piece)[N]) {
        constexpr size_t size = N - 1;
        if (fits(size)) {
            std::memcpy(out_ + length_, piece, size);
            length_ += size;
            return;
        }
        append(piece, size);
    }

    // Signed decimal, as "%d", written in place when it fits: two digits at
    // a time from the last ones backwards.
    void number(int32_t value) {
        uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        size_t size = value < 0 ? 2 : 1;
        for (uint32_t rest = magnitude; rest >= 10; rest /= 10) ++size;
        char digits[11] = {};  // ten digits and the sign
        char *const first = fits(size) ? out_ + length_ : digits;
        char *at = first + size;
        while (magnitude >= 100) {
            const char *pair = kDigitPairs + 2 * (magnitude % 100);
            magnitude /= 100;
            *--at = pair[1];
            *--at = pair[0];
        }
        if (magnitude >= 10) {
            const char *pair = kDigitPairs + 2 * magnitude;
            *--at = pair[1];
            *--at = pair[0];
        } else {
            *--at = static_cast<char>('0' + magnitude);
        }
        if (value < 0) *--at = '-';
        if (first == digits) {
            append(digits, size);
            return;
        }
        length_ += size;
    }

    // At least two digits, as "%02d" for the fields of a time of day.
    void two_digits(int32_t value) {
        if (value >= 0 && value < 100 && fits(2)) {
            std::memcpy(out_ + length_, kDigitPairs + 2 * value, 2);
            length_ += 2;
            return;
        }
        if (value >= 0 && value < 10) literal("0");
        number(value);
    }

    size_t length() const { return length_; }

private:
    // Whether `size` more bytes fit whole, with room left for the terminator.
    bool fits(size_t size) const { return length_ + size < room_; }

    void append(const char *piece, size_t size) {
        if (length_ + 1 < room_) {
            const size_t left = room_ - 1 - length_;
            std::memcpy(out_ + length_, piece, size < left ? size : left);
        }
        length_ += size;
    }

    char *out_;
    size_t room_;
    size_t length_ = 0;
};

}  // namespace

// "[%d/%d/%d %02d:%02d:%02d] kelmora_log: Fs dll version is %s, %s() line
// number:%d %s;\treturn value=%d" and the line ending.
size_t format_log_line(char *out, size_t room, const platform::LocalTime &time,
                       const char *function, int32_t site, const char *message, int32_t value,
                       const char *line_ending) {
    LineWriter line(out, room);
    line.literal("[");
    line.number(time.year);
    line.literal("/");
    line.number(time.month);
    line.literal("/");
    line.number(time.day);
    line.literal(" ");
    line.two_digits(time.hour);
    line.literal(":");
    line.two_digits(time.minute);
    line.literal(":");
    line.two_digits(time.second);
    line.literal("] kelmora_log: Fs dll version is ");
    line.literal(kVersionText);
    line.literal(", ");
    line.text(function);
    line.literal("() line number:");
    line.number(site);
    line.literal(" ");
    line.text(message);
    line.literal(";\treturn value=");
    line.number(value);
    line.text(line_ending);

    size_t size = line.length();
    if (size < room) {
        out[size] = 0;
        return size;
    }
    // Cut short: keep the line ending (as much of it as the room holds) so
    // the next entry starts a line.
    if (room == 0) return 0;
    size = room - 1;
    const size_t ending = std::strlen(line_ending);
    const size_t kept = ending < size ? ending : size;
    std::memcpy(out + size - kept, line_ending + ending - kept, kept);
    out[size] = 0;
    return size;
}

void log_failure(const char *function, int32_t site, const char *message, int32_t value) {
    const platform::LocalTime now = platform::local_time();
    // Room before the line for a line ending, put there when the log's
    // last line was cut short.
    constexpr size_t kEndingRoom = 2;
    char text[kEndingRoom + kLogLineSize] = {};
    char *const line = text + kEndingRoom;
    const size_t size = format_log_line(line, kLogLineSize, now, function, site, message, value,
                                        platform::kLineEnding);

    // The folder is looked for only when the file cannot be opened: a
    // missing folder is created (one level, its result not checked), and
    // the file is opened once more, also when another call created the
    // folder meanwhile. A file that still cannot be opened drops the line.
    platform::File log = platform::open_for_appending(platform::kLogFile);
    if (log == platform::kNoFile) {
        if (!platform::path_exists(platform::kLogFolder))
            platform::create_directory(platform::kLogFolder);
        log = platform::open_for_appending(platform::kLogFile);
        if (log == platform::kNoFile) return;
    }
    ScopeExit close_log([log] { (void)platform::close_file(log); });

    // After a last line cut short (an append that only part of a line
    // reached, on a full disk) the entry starts with a line ending, in the
    // same write, so that it stands on a line of its own; the cut line is
    // left as it is.
    const char *start = line;
    size_t count = size;
    if (platform::ends_mid_line(log)) {
        const size_t ending = std::strlen(platform::kLineEnding);  // at most 2
        start = line - ending;
        std::memcpy(text + kEndingRoom - ending, platform::kLineEnding, ending);
        count += ending;
    }
    (void)platform::write_once(log, start, count);
}

int32_t report(Failure failure, int32_t value) {
    const FailureSite &row = failure_site(failure);
    log_failure(row.function, row.site, row.message, value);
    return row.code;
}

}  // namespace kelmora
