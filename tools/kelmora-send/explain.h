// The log explainer: splits failure-log lines into their fields and decodes
// them with the library's own failure table, and says in one line what a
// result code means to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/failures.h"

namespace kelmora::send {

// The longest line read, its ending included. A log line is far shorter
// (kLogLineSize); anything longer is not one.
inline constexpr size_t kMaxLineBytes = 512;

// Reads a stream line by line with a fixed amount of memory, whatever the
// input: a line longer than kMaxLineBytes is read to its end, counted, and
// its bytes are dropped. A stream read as a pipe gives each line as soon as
// it has arrived.
class LineReader {
public:
    enum class Result {
        Line,     // `line` holds it, without its LF (a CR before the LF stays)
        TooLong,  // a line longer than kMaxLineBytes, skipped
        End,
        Error,  // the stream could not be read; nothing more is read
    };

    explicit LineReader(std::istream &in);
    // The next line; `line` stays valid until the next call.
    Result next(std::string_view &line);

private:
    // Takes the next bytes from the stream into chunk_; false at its end.
    bool fill();

    std::streambuf *source_;
    char chunk_[8192];
    size_t at_ = 0;
    size_t size_ = 0;
    char line_[kMaxLineBytes];
    size_t length_ = 0;
    bool failed_ = false;
};

// `text` with every byte outside 0x20-0x7E but tab written as \xHH, so that
// a hostile log cannot send control sequences to the terminal.
std::string printable(std::string_view text);

// When a line was logged.
struct LogTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The fields of one failure-log line, in the order the line holds them:
// when it was logged, then the rest.
struct LogEntry : LogTime {
    std::string version;
    std::string function;
    int32_t site = 0;
    std::string message;
    int32_t value = 0;
};

// Splits a log line into its fields. The line may still end in LF or CR LF.
// Nothing when the text is not a log line.
std::optional<LogEntry> parse_log_line(std::string_view line);
// The same into an entry whose strings keep their room from line to line;
// false (and `entry` unspecified) when the text is not a log line.
bool parse_log_line_into(std::string_view line, LogEntry &entry);

// The row of the failure table for an export's site; null when there is none.
const FailureSite *find_failure_site(std::string_view function, int32_t site);

enum class Verdict {
    Decoded,         // the site is in the table and logs this message
    NotALogLine,     // the text is not a log line
    CutShort,        // the start of a log line that stops before its value
    TooLong,         // longer than kMaxLineBytes: not a log line
    UnknownSite,     // no row for this export and site
    MessageDiffers,  // the row exists but logs another message
};

struct Explanation {
    Verdict verdict = Verdict::NotALogLine;
    LogEntry entry;                    // all but NotALogLine
    const FailureSite *row = nullptr;  // Decoded and MessageDiffers
};

Explanation explain_line(std::string_view line);
// Whether a line holds nothing but blanks and its ending.
bool is_blank(std::string_view line);
// Whether `line`, which is not a log line, is the start of one: it stops
// before its return value, as a write cut short by a full disk leaves it.
bool is_cut_short(std::string_view line);

// Writes the explanation of the line numbered `line_number` as text.
void write_explanation(std::ostream &out, size_t line_number, const Explanation &explanation);

// Reads `in` line by line and calls each(number, explanation) for every
// line that is not blank; numbers count the blank ones too, so that they
// match the file's. An empty line is no entry: the library leaves one where
// two failures met at the same moment. False when the input could not be
// read to its end (`each` has then seen the lines before).
template <typename Each>
bool explain_each_line(std::istream &in, Each each) {
    LineReader reader(in);
    std::string_view line;
    for (size_t number = 1;; ++number) {
        const LineReader::Result got = reader.next(line);
        if (got == LineReader::Result::End) return true;
        if (got == LineReader::Result::Error) return false;
        if (got == LineReader::Result::TooLong) {
            Explanation explanation;
            explanation.verdict = Verdict::TooLong;
            each(number, explanation);
        } else if (!is_blank(line)) {
            each(number, explain_line(line));
        }
    }
}

struct ExplainTotals {
    size_t decoded = 0;
    size_t skipped = 0;
    size_t lines = 0;         // read, blank ones included
    bool read_error = false;  // the input could not be read to its end
};

// Explains every line of `in` that is not blank, then prints the totals;
// on a read error it stops, without the totals.
ExplainTotals explain_lines(std::istream &in, std::ostream &out);

// One row of a summary: a cause, as export, site and message name it.
struct SummaryCause {
    std::string function;
    int32_t site = 0;
    std::string message;
    const FailureSite *row = nullptr;      // null: not a failure site of this library
    const FailureSite *changed = nullptr;  // a failure site that logs another message
    size_t count = 0;
    LogTime first;  // when the earliest and the latest line of this cause were logged
    LogTime last;
};

struct SummaryDay {
    int year = 0;
    int month = 0;
    int day = 0;
    size_t count = 0;
};

// The most causes and days a summary lists; lines beyond them are counted
// together, so that no log makes the summary grow without end.
inline constexpr size_t kMaxSummaryCauses = 256;
inline constexpr size_t kMaxSummaryDays = 4096;

struct Summary {
    std::vector<SummaryCause> causes;  // most frequent first
    std::vector<SummaryDay> days;      // in date order
    size_t log_lines = 0;
    size_t stray_lines = 0;      // not log lines, skipped; of them:
    size_t cut_short_lines = 0;  //   the start of a log line
    size_t long_lines = 0;       //   longer than kMaxLineBytes
    size_t blank_lines = 0;
    size_t other_cause_lines = 0;  // log lines of causes beyond kMaxSummaryCauses
    size_t other_day_lines = 0;    // log lines of days beyond kMaxSummaryDays
    bool read_error = false;       // the input could not be read to its end
};

// Reads `in` line by line, holding one line at a time besides the counters.
Summary summarize_lines(std::istream &in);
void write_summary(std::ostream &out, const Summary &summary);

// "2026/2/3 09:05:07", as the log line gives the date.
std::string logged_time(const LogEntry &entry);

// Seconds since 1970-01-01 00:00:00 of a log time taken as UTC, with
// <chrono>'s calendar: the log writes local time, so the figure only tells
// log times and the local time now apart. A day past the month's end (the
// 31st of February) counts on into the next month; a year beyond <chrono>'s
// (32767) is later than any other time.
int64_t seconds_of(const LogTime &time);

// A logged value as its row's kind shows it: "31", or for an exit code
// "-1073741819 (0xC0000005)", the hex form people search for.
std::string value_text(const FailureSite &row, int32_t value);

// What `code`, returned by the export `function`, means to the host.
std::string result_meaning(std::string_view function, int32_t code);

}  // namespace kelmora::send
