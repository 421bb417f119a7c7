#include "explain.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <system_error>

#include "diag/log.h"

namespace kelmora::send {
namespace {

// Reads a log line from left to right; each step consumes what it matched.
// A step that fails because the text ends where more was due marks the
// text as ran out: the start of a line, cut short.
class Cursor {
public:
    // Keeps a view and no copy, so the text must outlive the cursor.
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool literal(std::string_view text) {
        if (rest_.starts_with(text)) {
            rest_.remove_prefix(text.size());
            return true;
        }
        // What is left is a beginning of the expected text, or empty, so the line may simply have
        // stopped here. With "] kelmora_log" expected in full and "] kel" left the text ran out;
        // with "] other" left it is a different kind of line.
        ran_out_ = text.starts_with(rest_);
        return false;
    }

    // A decimal number of `min_digits` to `max_digits` digits, no sign.
    // Something always follows it in a log line.
    bool digits(int &out, size_t min_digits, size_t max_digits, int min, int max) {
        // On failure nothing is consumed and `out` keeps its old value.
        size_t count = 0;
        while (count < rest_.size() && rest_[count] >= '0' && rest_[count] <= '9') ++count;
        // Digits that reach the end of the text count as cut short even when they form a valid
        // number, because more digits or the next separator were still due: "[2026/1" may have
        // been month 1 or 12. More digits than allowed are wrong whatever follows, so they fall
        // through to the plain failure below.
        if (count == rest_.size() && count <= max_digits) {
            ran_out_ = true;
            return false;
        }
        if (count < min_digits || count > max_digits) return false;
        int value = 0;
        // The result of from_chars needs no check here: there are digits at the start, and no
        // caller allows more than nine, which fit an int.
        std::from_chars(rest_.data(), rest_.data() + count, value);
        if (value < min || value > max) return false;
        rest_.remove_prefix(count);
        out = value;
        return true;
    }

    // A signed decimal 32-bit number, as "%d" prints it.
    bool signed_number(int32_t &out) {
        // A lone minus sign is a number whose digits are still due. Anything else that fails to
        // parse is a mismatch, not a cut.
        if (rest_.empty() || rest_ == "-") {
            ran_out_ = true;
            return false;
        }
        const char *begin = rest_.data();
        const char *end = begin + rest_.size();
        if (*begin == '+') return false;
        // Stops at the first character that is not a digit; a value outside 32 bits is an error. A
        // number cut between its digits cannot be recognised: "-12" left over from "-123" reads as
        // -12, so a line cut inside its last value still parses.
        const auto [stop, error] = std::from_chars(begin, end, out);
        if (error != std::errc() || stop == begin) return false;
        rest_.remove_prefix(static_cast<size_t>(stop - begin));
        return true;
    }

    // Free text up to the first `separator`, which is consumed too.
    bool until(std::string_view separator, std::string &out) {
        // The text before the separator may hold anything, so a missing separator can only be
        // taken as text that ended too early.
        const size_t at = rest_.find(separator);
        if (at == std::string_view::npos) {
            ran_out_ = true;
            return false;
        }
        out.assign(rest_.substr(0, at));
        rest_.remove_prefix(at + separator.size());
        return true;
    }

    // An identifier up to `separator`, which is consumed too. The text ran
    // out when it is an identifier followed by the start of the separator.
    bool identifier_until(std::string_view separator, std::string &out) {
        size_t count = 0;
        while (count < rest_.size() && is_identifier_char(rest_[count])) ++count;
        // The separator must follow the identifier directly. For "open() li" the rest after the
        // name is "() li", a beginning of "() line number:", so the text ran out; for "open file"
        // it is " file" and the line is simply not a match.
        const std::string_view after = rest_.substr(count);
        if (!after.starts_with(separator)) {
            ran_out_ = separator.starts_with(after);
            return false;
        }
        // The separator is there but no name stands before it, which is a mismatch and not a cut.
        if (count == 0) return false;
        out.assign(rest_.substr(0, count));
        rest_.remove_prefix(count + separator.size());
        return true;
    }

    // Free text up to the last `separator`, which is consumed too.
    bool until_last(std::string_view separator, std::string &out) {
        // A message may itself contain the separator. Searching from the back gives the real value
        // the last place: in "a;\treturn value=1;\treturn value=5" the message is "a;\treturn
        // value=1" and 5 is left for the number.
        const size_t at = rest_.rfind(separator);
        if (at == std::string_view::npos) {
            ran_out_ = true;
            return false;
        }
        out.assign(rest_.substr(0, at));
        rest_.remove_prefix(at + separator.size());
        return true;
    }

    // Left-over text after the last field does not mark the text as ran out, so such a line is no
    // log line rather than a cut one.
    bool at_end() const { return rest_.empty(); }
    bool ran_out() const { return ran_out_; }

    static bool is_identifier_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }

private:
    // The part not yet consumed; it shrinks from the front as steps succeed.
    std::string_view rest_;
    bool ran_out_ = false;
};

// Removes at most one line ending. The line feed has to go first, or the carriage return of a
// "\r\n" pair would not be at the end yet.
std::string_view without_line_ending(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// A meaning that holds for one value only, such as "always 0".
constexpr std::string_view kAlwaysZero = "always 0";

}  // namespace

// A longer line would come back from LineReader as TooLong and never reach the parser.
static_assert(kLogLineSize <= kMaxLineBytes, "every line the library logs must fit");

// Works on the stream's buffer directly, so the stream's own state flags are neither read nor set.
// The stream must outlive the reader; a stream without a buffer reads as an empty input.
LineReader::LineReader(std::istream &in) : source_(in.rdbuf()) {}

bool LineReader::fill() {
    using Traits = std::char_traits<char>;
    // What the stream holds now; when it holds nothing, waits for more or
    // for the end. A stream without a buffer of its own gives one byte.
    std::streamsize ready = source_->in_avail();
    if (ready <= 0) {
        if (Traits::eq_int_type(source_->sgetc(), Traits::eof())) return false;
        ready = std::max<std::streamsize>(source_->in_avail(), 1);
    }
    const auto wanted =
        std::min<std::streamsize>(ready, static_cast<std::streamsize>(sizeof chunk_));
    const std::streamsize got = source_->sgetn(chunk_, wanted);
    at_ = 0;
    size_ = got > 0 ? static_cast<size_t>(got) : 0;
    return size_ > 0;
}

LineReader::Result LineReader::next(std::string_view &line) {
    if (failed_) return Result::Error;
    if (source_ == nullptr) return Result::End;
    length_ = 0;
    size_t total = 0;  // the line's bytes so far, also those not kept
    try {
        for (;;) {
            if (at_ == size_ && !fill()) {
                if (total == 0) return Result::End;
                break;  // the last line, without a line ending
            }
            const char *begin = chunk_ + at_;
            const auto *stop = static_cast<const char *>(std::memchr(begin, '\n', size_ - at_));
            const size_t count =
                static_cast<size_t>((stop != nullptr ? stop : chunk_ + size_) - begin);
            const size_t kept = std::min(count, kMaxLineBytes - length_);
            std::memcpy(line_ + length_, begin, kept);
            length_ += kept;
            total += count;
            at_ += count;
            if (stop != nullptr) {
                ++at_;
                ++total;
                break;
            }
        }
    } catch (const std::exception &) {
        // A stream that cannot be read (libstdc++'s file buffers throw
        // from underflow) ends the input as an error, never as its end.
        failed_ = true;
        return Result::Error;
    }
    if (total > kMaxLineBytes) return Result::TooLong;
    line = std::string_view(line_, length_);
    return Result::Line;
}

// Keeps tabs and printable ASCII and writes other bytes as an escape, so control codes in a log
// cannot act on a terminal: byte 0x1B becomes the four characters \x1b. A backslash in the text is
// left as it is, so the result cannot be turned back with certainty.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and print as ffffffe9
        // instead of e9.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t' || (byte >= 0x20 && byte <= 0x7E)) {
            out += c;
            continue;
        }
        char escaped[8] = {};
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        out += escaped;
    }
    return out;
}

// An empty line is blank too.
bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::optional<LogEntry> parse_log_line(std::string_view line) {
    LogEntry entry;
    if (!parse_log_line_into(line, entry)) return std::nullopt;
    return entry;
}

namespace {

// Parses the fields of a log line into `entry`; false when it is not one,
// and then `cursor` tells whether the text ran out before the end.
bool parse_fields(Cursor &cursor, LogEntry &entry) {
    return cursor.literal("[") && cursor.digits(entry.year, 1, 9, 0, 999'999'999) &&
           cursor.literal("/") && cursor.digits(entry.month, 1, 2, 1, 12) && cursor.literal("/") &&
           cursor.digits(entry.day, 1, 2, 1, 31) && cursor.literal(" ") &&
           cursor.digits(entry.hour, 2, 2, 0, 23) && cursor.literal(":") &&
           cursor.digits(entry.minute, 2, 2, 0, 59) && cursor.literal(":") &&
           cursor.digits(entry.second, 2, 2, 0, 60) &&
           cursor.literal("] kelmora_log: Fs dll version is ") &&
           cursor.until(", ", entry.version) && !entry.version.empty() &&
           cursor.identifier_until("() line number:", entry.function) &&
           cursor.signed_number(entry.site) && cursor.literal(" ") &&
           cursor.until_last(";\treturn value=", entry.message) &&
           cursor.signed_number(entry.value) && cursor.at_end();
}

}  // namespace

// Overwrites the fields of `entry`, so a caller can reuse one object for many lines. Its contents
// mean something only when this returns true.
bool parse_log_line_into(std::string_view line, LogEntry &entry) {
    Cursor cursor(without_line_ending(line));
    return parse_fields(cursor, entry);
}

// Parses the line again to learn why it failed, so callers ask this after a failed parse and
// ordinary lines do not pay for it.
bool is_cut_short(std::string_view line) {
    const std::string_view text = without_line_ending(line);
    // An empty text is the beginning of any line and would otherwise count as cut short.
    if (text.empty()) return false;
    Cursor cursor(text);
    LogEntry entry;
    return !parse_fields(cursor, entry) && cursor.ran_out();
}

// Returns the first matching row of the table itself, so the caller does not own it; null when no
// row has this function and site. The message is left to the callers to compare.
const FailureSite *find_failure_site(std::string_view function, int32_t site) {
    for (const FailureSite &row : kFailureSites)
        if (row.site == site && function == row.function) return &row;
    return nullptr;
}

// Verdict::TooLong does not arise here, as the line's length is not looked at. When the parse
// fails and the line is not cut short, the verdict keeps its initial value.
Explanation explain_line(std::string_view line) {
    Explanation explanation;
    std::optional<LogEntry> entry = parse_log_line(line);
    if (!entry) {
        if (is_cut_short(line)) explanation.verdict = Verdict::CutShort;
        return explanation;
    }
    // From here on the fields are read from explanation.entry, since the local one has been moved
    // from. The row is kept for a changed message too, because write_explanation quotes the
    // library's wording from it.
    explanation.entry = std::move(*entry);
    explanation.row = find_failure_site(explanation.entry.function, explanation.entry.site);
    if (explanation.row == nullptr)
        explanation.verdict = Verdict::UnknownSite;
    else if (explanation.entry.message != explanation.row->message)
        explanation.verdict = Verdict::MessageDiffers;
    else
        explanation.verdict = Verdict::Decoded;
    return explanation;
}

void write_explanation(std::ostream &out, size_t line_number, const Explanation &explanation) {
    const LogEntry &entry = explanation.entry;
    out << "line " << line_number << ": ";
    switch (explanation.verdict) {
    case Verdict::NotALogLine:
        out << "not a log line, skipped\n";
        return;
    case Verdict::CutShort:
        out << "cut short: the start of a log line without its end (a full disk leaves one), "
               "skipped\n";
        return;
    case Verdict::TooLong:
        out << "longer than " << kMaxLineBytes << " bytes: not a log line, skipped\n";
        return;
    case Verdict::UnknownSite:
        out << entry.function << "() site " << entry.site
            << " is not a failure site of this library, skipped\n";
        return;
    case Verdict::MessageDiffers:
        out << entry.function << "() site " << entry.site << ": a changed message: \""
            << printable(entry.message) << "\" here, \"" << explanation.row->message
            << "\" in this library, skipped\n";
        return;
    case Verdict::Decoded:
        break;
    }

    const FailureSite &row = *explanation.row;
    out << row.function << "(), site " << row.site << ", logged " << logged_time(entry) << '\n';
    out << "  cause:   " << row.cause << '\n';
    // Where the call goes on after the failure, a later step may log too;
    // the host receives the code of the last line the call logged.
    if (row.then == Then::GoesOn)
        out << "  result:  " << row.code << " returned unless a later step of the same call "
            << "failed too\n";
    else
        out << "  result:  " << row.code << " returned to the host\n";
    out << "  message: " << row.message << '\n';
    out << "  value:   " << value_text(row, entry.value) << " (" << row.value;
    if (std::string_view(row.value) == kAlwaysZero && entry.value != 0)
        out << "; this line says otherwise";
    out << ")\n";
    out << "  to do:   " << row.action << '\n';
    if (entry.version != kVersionText)
        out << "  note:    logged by version " << printable(entry.version)
            << "; these meanings are those of " << kVersionText << '\n';
}

// Writes each explanation as soon as its line is handled, so output appears while the input is
// still coming in. Everything that was not decoded counts as skipped.
ExplainTotals explain_lines(std::istream &in, std::ostream &out) {
    ExplainTotals totals;
    const bool whole = explain_each_line(in, [&](size_t number, const Explanation &explanation) {
        totals.lines = number;
        write_explanation(out, number, explanation);
        if (explanation.verdict == Verdict::Decoded)
            ++totals.decoded;
        else
            ++totals.skipped;
    });
    // After a read error the closing count is left out, because it would look like a complete
    // result; what was written and counted before stays.
    if (!whole) {
        totals.read_error = true;
        return totals;
    }
    out << totals.decoded << (totals.decoded == 1 ? " line" : " lines") << " explained, "
        << totals.skipped << " skipped\n";
    return totals;
}

// Month and day are not padded, so a line logged as 2026/02/03 comes out as "2026/2/3 09:05:07".
std::string logged_time(const LogEntry &entry) {
    char text[64] = {};
    std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", entry.year, entry.month, entry.day,
                  entry.hour, entry.minute, entry.second);
    return text;
}

int64_t seconds_of(const LogTime &time) {
    namespace chrono = std::chrono;
    if (time.year > static_cast<int>(chrono::year::max())) return INT64_MAX;
    const chrono::sys_days first =
        chrono::year(time.year) / chrono::month(static_cast<unsigned>(time.month)) / 1;
    const chrono::sys_seconds when = first + chrono::days(time.day - 1) + chrono::hours(time.hour) +
                                     chrono::minutes(time.minute) + chrono::seconds(time.second);
    return when.time_since_epoch().count();
}

std::string value_text(const FailureSite &row, int32_t value) {
    std::string text = std::to_string(value);
    if (row.value_kind == ValueKind::ExitCode) {
        char hex[16] = {};
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(value));
        text += std::string(" (") + hex + ")";
    }
    return text;
}

namespace {

// Orders log times; the fields are in range, so one number per second.
int64_t time_key(const LogTime &entry) {
    return ((((static_cast<int64_t>(entry.year) * 13 + entry.month) * 32 + entry.day) * 24 +
             entry.hour) *
                60 +
            entry.minute) *
               61 +
           entry.second;
}

// The date part of time_key, so a map ordered by it runs from the oldest day to the newest:
// 2026/2/3 gives (2026 * 13 + 2) * 32 + 3 = 842883.
int64_t day_key(const LogEntry &entry) {
    return (static_cast<int64_t>(entry.year) * 13 + entry.month) * 32 + entry.day;
}

// Counts the lines of a log into a summary, one line at a time, holding
// only the counters.
class SummaryCounter {
public:
    explicit SummaryCounter(Summary &summary) : summary_(summary) {}

    // A line as LineReader gave it (neither the end nor an error).
    void add(LineReader::Result got, std::string_view line) {
        if (got == LineReader::Result::TooLong) {
            ++summary_.stray_lines;
            ++summary_.long_lines;
            return;
        }
        if (is_blank(line)) {
            ++summary_.blank_lines;
            return;
        }
        if (!parse_log_line_into(line, parsed_)) {
            ++summary_.stray_lines;
            if (is_cut_short(line)) ++summary_.cut_short_lines;
            return;
        }
        ++summary_.log_lines;
        count_cause(parsed_);
        count_day(parsed_);
    }

    // The causes, most frequent first, and the days in date order.
    void finish() {
        std::stable_sort(
            summary_.causes.begin(), summary_.causes.end(),
            [](const SummaryCause &a, const SummaryCause &b) { return a.count > b.count; });
        for (const auto &[when, day] : days_) summary_.days.push_back(day);
    }

private:
    void count_cause(const LogEntry &entry) {
        key_.assign(entry.function);
        key_ += '\0';
        key_.append(reinterpret_cast<const char *>(&entry.site), sizeof entry.site);
        key_ += '\0';
        key_ += entry.message;
        auto found = cause_index_.find(key_);
        if (found == cause_index_.end() && summary_.causes.size() < kMaxSummaryCauses) {
            found = cause_index_.emplace(key_, summary_.causes.size()).first;
            summary_.causes.push_back(new_cause(entry));
        }
        if (found == cause_index_.end()) {
            ++summary_.other_cause_lines;
            return;
        }
        SummaryCause &cause = summary_.causes[found->second];
        ++cause.count;
        const LogTime time = entry;
        const int64_t when = time_key(time);
        if (when < time_key(cause.first)) cause.first = time;
        if (when >= time_key(cause.last)) cause.last = time;
    }

    static SummaryCause new_cause(const LogEntry &entry) {
        SummaryCause cause;
        cause.function = entry.function;
        cause.site = entry.site;
        cause.message = entry.message;
        const FailureSite *row = find_failure_site(entry.function, entry.site);
        if (row != nullptr && entry.message == row->message)
            cause.row = row;
        else
            cause.changed = row;
        cause.first = entry;
        cause.last = cause.first;
        return cause;
    }

    void count_day(const LogEntry &entry) {
        auto day = days_.find(day_key(entry));
        if (day == days_.end() && days_.size() < kMaxSummaryDays)
            day = days_.emplace(day_key(entry), SummaryDay{entry.year, entry.month, entry.day, 0})
                      .first;
        if (day == days_.end())
            ++summary_.other_day_lines;
        else
            ++day->second.count;
    }

    Summary &summary_;
    // Causes by "function NUL site NUL message"; the key's text is reused,
    // so a line costs no allocation once its cause has been seen.
    std::map<std::string, size_t, std::less<>> cause_index_;
    std::map<int64_t, SummaryDay> days_;
    std::string key_;
    // One entry reused for every line: its strings keep their room.
    LogEntry parsed_;
};

}  // namespace

Summary summarize_lines(std::istream &in) {
    Summary summary;
    SummaryCounter counter(summary);
    LineReader reader(in);
    std::string_view line;
    for (;;) {
        const LineReader::Result got = reader.next(line);
        if (got == LineReader::Result::End) break;
        if (got == LineReader::Result::Error) {
            summary.read_error = true;
            break;
        }
        counter.add(got, line);
    }
    counter.finish();
    return summary;
}

namespace {

// "2026/02/03 09:05:07": a fixed width, for the summary's columns.
std::string padded_time(const LogTime &entry) {
    char text[64] = {};
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", entry.year, entry.month,
                  entry.day, entry.hour, entry.minute, entry.second);
    return text;
}

std::string plural(size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void write_summary(std::ostream &out, const Summary &summary) {
    out << plural(summary.log_lines, "log line", "log lines") << ", "
        << plural(summary.stray_lines, "other line", "other lines") << " skipped";
    std::string kinds;
    if (summary.cut_short_lines > 0) kinds = std::to_string(summary.cut_short_lines) + " cut short";
    if (summary.long_lines > 0)
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(summary.long_lines) +
                 " longer than " + std::to_string(kMaxLineBytes) + " bytes";
    if (!kinds.empty()) out << " (" << kinds << ")";
    out << '\n';

    bool hedged = false;
    if (!summary.causes.empty()) {
        out << "\n    count  first                last                  code  export() site: "
               "message\n";
        for (const SummaryCause &cause : summary.causes) {
            out << std::setw(9) << cause.count << "  " << padded_time(cause.first) << "  "
                << padded_time(cause.last) << "  ";
            // A device step's code reaches the host unless a later step of
            // the same write failed too, as explain says.
            if (cause.row == nullptr) {
                out << "    ?";
            } else if (cause.row->then == Then::GoesOn) {
                out << std::setw(4) << cause.row->code << '*';
                hedged = true;
            } else {
                out << std::setw(4) << cause.row->code << ' ';
            }
            out << "  " << cause.function << "() " << cause.site << ": "
                << printable(cause.message);
            if (cause.changed != nullptr)
                out << " (a changed message: this library logs \"" << cause.changed->message
                    << "\" here)";
            else if (cause.row == nullptr)
                out << " (not a failure site of this library)";
            out << '\n';
        }
        if (summary.other_cause_lines > 0)
            out << std::setw(9) << summary.other_cause_lines
                << "  lines of further causes, beyond the " << kMaxSummaryCauses << " listed\n";
        if (hedged)
            out << "  * returned unless a later step of the same call failed too (then the code of "
                   "that step's line)\n";

        bool heading = false;
        for (const SummaryCause &cause : summary.causes) {
            if (cause.row == nullptr) continue;
            if (!heading) out << "\nwhat to do\n";
            heading = true;
            out << "  " << cause.function << "() " << cause.site << ": " << cause.row->action
                << '\n';
        }
    }
    if (!summary.days.empty()) {
        out << "\n      day     lines\n";
        for (const SummaryDay &day : summary.days) {
            char date[40] = {};
            std::snprintf(date, sizeof date, "%04d/%02d/%02d", day.year, day.month, day.day);
            out << date << std::setw(10) << day.count << '\n';
        }
        if (summary.other_day_lines > 0)
            out << std::setw(20) << summary.other_day_lines << "  on further days, beyond the "
                << kMaxSummaryDays << " listed\n";
    }
}

std::string result_meaning(std::string_view function, int32_t code) {
    if (code == 0) return "success";
    std::string meaning;
    size_t causes = 0;
    for (const FailureSite &row : kFailureSites) {
        if (row.code != code || function != row.function) continue;
        if (causes++ > 0) meaning += "; or ";
        meaning += row.cause;
    }
    // The failures the library does not log, each in its row's words.
    size_t unlogged = 0;
    for (const UnloggedFailure &row : kUnloggedFailures) {
        if (row.code != code || function != row.function) continue;
        if (causes++ > 0) meaning += "; or";
        meaning += causes > 1 ? ", without a log line, " : "without a log line: ";
        meaning += row.cause;
        ++unlogged;
    }
    if (causes == 0) return "not a result code of " + std::string(function) + "()";
    if (causes > 1 && unlogged == 0) meaning += " (the log line tells which)";
    if (causes > 1 && unlogged > 0)
        meaning += " (the log line tells which; with none, one of those without a log line)";
    return meaning;
}

}  // namespace kelmora::send
