#include "diag/log.h"

#include <array>
#include <cstring>

#include "common/scope_exit.h"
#include "diag/failures.h"

namespace kelmora {

namespace {

// "00" to "99", for two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint32_t magnitude_of(int32_t value) {
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// The number of characters of `value` as "%d".
constexpr size_t decimal_size(int32_t value) {
    size_t size = value < 0 ? 2 : 1;
    for (uint32_t rest = magnitude_of(value); rest >= 10; rest /= 10) ++size;
    return size;
}

// Writes `value` as "%d" into the decimal_size(value) bytes at `first`, two
// digits at a time from the last ones backwards.
constexpr void write_decimal(char *first, size_t size, int32_t value) {
    uint32_t magnitude = magnitude_of(value);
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
}

// The line's fixed texts between its fields: "[", the date and the time,
// kAfterTime, the version, kAfterVersion, the function, kAfterFunction, the
// site, kAfterSite, the message, kAfterMessage, the value, the line ending.
constexpr char kAfterTime[] = "] kelmora_log: Fs dll version is ";
constexpr char kAfterVersion[] = ", ";
constexpr char kAfterFunction[] = "() line number:";
constexpr char kAfterSite[] = " ";
constexpr char kAfterMessage[] = ";\treturn value=";

// Builds text in a bounded buffer as snprintf would (what does not fit is
// counted, not written), without the cost of parsing a format. A piece that
// fits whole, the common case, is copied at once; only a line cut short
// takes the slower path that copies part of a piece.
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

    // Signed decimal, as "%d", written in place when it fits.
    void number(int32_t value) {
        const size_t size = decimal_size(value);
        char digits[11] = {};  // ten digits and the sign
        if (!fits(size)) {
            write_decimal(digits, size, value);
            append(digits, size);
            return;
        }
        write_decimal(out_ + length_, size, value);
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

// ---- the library's own lines: one constant piece per failure row ----------

// A row's line but its time, its value and the line ending, from kAfterTime
// to kAfterMessage, is known when compiling: it is built then from the
// failure table, which stays the one source of the functions, sites and
// messages, and copied at once with its length.
constexpr size_t text_size(const char *text) {
    size_t size = 0;
    while (text[size] != 0) ++size;
    return size;
}

constexpr size_t piece_size(const FailureSite &row) {
    return text_size(kAfterTime) + text_size(kVersionText) + text_size(kAfterVersion) +
           text_size(row.function) + text_size(kAfterFunction) + decimal_size(row.site) +
           text_size(kAfterSite) + text_size(row.message) + text_size(kAfterMessage);
}

constexpr size_t longest_piece() {
    size_t longest = 0;
    for (const FailureSite &row : kFailureSites)
        if (piece_size(row) > longest) longest = piece_size(row);
    return longest;
}

struct RowPiece {
    char text[longest_piece()];
    size_t size;
};

class PieceBuilder {
public:
    constexpr explicit PieceBuilder(RowPiece &piece) : piece_(piece) {}

    constexpr void text(const char *text) {
        for (size_t i = 0; text[i] != 0; ++i) piece_.text[piece_.size++] = text[i];
    }

    constexpr void number(int32_t value) {
        const size_t size = decimal_size(value);
        write_decimal(piece_.text + piece_.size, size, value);
        piece_.size += size;
    }

private:
    RowPiece &piece_;
};

constexpr std::array<RowPiece, kFailureSiteCount> make_row_pieces() {
    std::array<RowPiece, kFailureSiteCount> pieces{};
    for (size_t i = 0; i < kFailureSiteCount; ++i) {
        const FailureSite &row = kFailureSites[i];
        PieceBuilder piece(pieces[i]);
        piece.text(kAfterTime);
        piece.text(kVersionText);
        piece.text(kAfterVersion);
        piece.text(row.function);
        piece.text(kAfterFunction);
        piece.number(row.site);
        piece.text(kAfterSite);
        piece.text(row.message);
        piece.text(kAfterMessage);
    }
    return pieces;
}

constexpr std::array<RowPiece, kFailureSiteCount> kRowPieces = make_row_pieces();

// The longest line of a row: "[", the six fields of the time and the value
// at their longest (11 characters: "-2147483648"), the five characters
// between the time's fields, the row's piece and the line ending. It fits
// kLogLineSize with room for the terminator that format_log_line keeps: a
// row's line is never cut short, and no bound needs checking while it is
// written.
constexpr size_t kLineEndingSize = sizeof platform::kLineEnding - 1;
constexpr size_t kLongestRowLine = 1 + 6 * 11 + 5 + longest_piece() + 11 + kLineEndingSize;
static_assert(kLongestRowLine < kLogLineSize, "a failure row's line must never be cut short");

char *put_decimal(char *at, int32_t value) {
    // The common fields at once: one or two digits (a month, a day, most
    // values), four (a year).
    if (value >= 0 && value < 100) {
        if (value < 10) {
            *at = static_cast<char>('0' + value);
            return at + 1;
        }
        std::memcpy(at, kDigitPairs + 2 * value, 2);
        return at + 2;
    }
    if (value >= 1000 && value < 10000) {
        std::memcpy(at, kDigitPairs + 2 * (value / 100), 2);
        std::memcpy(at + 2, kDigitPairs + 2 * (value % 100), 2);
        return at + 4;
    }
    const size_t size = decimal_size(value);
    write_decimal(at, size, value);
    return at + size;
}

// As "%02d" writes it: two digits for a field of a time of day.
char *put_two_digits(char *at, int32_t value) {
    if (value >= 0 && value < 100) {
        std::memcpy(at, kDigitPairs + 2 * value, 2);
        return at + 2;
    }
    return put_decimal(at, value);
}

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
    line.literal(kAfterTime);
    line.literal(kVersionText);
    line.literal(kAfterVersion);
    line.text(function);
    line.literal(kAfterFunction);
    line.number(site);
    line.literal(kAfterSite);
    line.text(message);
    line.literal(kAfterMessage);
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

size_t format_failure_line(char *out, const platform::LocalTime &time, Failure failure,
                           int32_t value) {
    char *at = out;
    *at++ = '[';
    at = put_decimal(at, time.year);
    *at++ = '/';
    at = put_decimal(at, time.month);
    *at++ = '/';
    at = put_decimal(at, time.day);
    *at++ = ' ';
    at = put_two_digits(at, time.hour);
    *at++ = ':';
    at = put_two_digits(at, time.minute);
    *at++ = ':';
    at = put_two_digits(at, time.second);
    const RowPiece &piece = kRowPieces[static_cast<size_t>(failure)];
    std::memcpy(at, piece.text, piece.size);
    at = put_decimal(at + piece.size, value);
    std::memcpy(at, platform::kLineEnding, kLineEndingSize);
    return static_cast<size_t>(at + kLineEndingSize - out);
}

void log_failure(Failure failure, int32_t value) {
    const platform::LocalTime now = platform::local_time();
    // Room before the line for a line ending, put there when the log's
    // last line was cut short. Not zero-filled: the file receives only the
    // line and, before it, that line ending (the write below is of `count`
    // bytes from `start`), and every one of those bytes is written first;
    // the bytes after the line and the room left unused never reach it.
    char text[kLineEndingSize + kLogLineSize];
    char *const line = text + kLineEndingSize;
    const size_t size = format_failure_line(line, now, failure, value);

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
        start = text;
        std::memcpy(text, platform::kLineEnding, kLineEndingSize);
        count += kLineEndingSize;
    }
    (void)platform::write_once(log, start, count);
}

int32_t report(Failure failure, int32_t value) {
    log_failure(failure, value);
    return failure_site(failure).code;
}

}  // namespace kelmora
