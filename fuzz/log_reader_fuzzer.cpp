// libFuzzer harness of kelmora-send's log reader (explain.h): the input is
// a failure log as it comes from a customer's PC, any bytes. It goes
// through explain_each_line and write_explanation, explain_lines, and
// summarize_lines and write_summary, and the harness checks:
//   - the lines given are exactly those of the input, split at LF, each with
//     its number; a line longer than kMaxLineBytes only as TooLong; a blank
//     one not at all;
//   - the same lines come, with the same explanations, from a stream that
//     trickles the bytes in as a pipe does, and the lines before a read
//     error from one that fails half-way;
//   - a line it decodes re-encodes to itself (numbers written with leading
//     zeros or as -0 re-encode shorter, and then to the same fields), is
//     what the library's own format_log_line writes for those fields, and
//     has the row it names: the table's row for its export and site, with
//     its message; every start of it is a line cut short;
//   - what it writes is bounded by what it read, and printable: no byte of
//     the input reaches the terminal as a control character;
//   - the summary counts every line once, holds no more causes and days
//     than its bounds, and agrees with the explanations line by line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "diag/failures.h"
#include "diag/log.h"
#include "explain.h"

using namespace kelmora;
using namespace kelmora::send;

namespace {

std::string_view g_line;  // the line being checked, for the report

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "\n==== kelmora log reader finding ====\n%s\n", message.c_str());
    if (!g_line.empty()) std::fprintf(stderr, "line: %s\n", printable(g_line).c_str());
    std::fflush(stderr);
    std::abort();
}

void check(bool holds, const char *what) {
    if (!holds) fail(what);
}

// ---- what the input holds, read by the harness itself -------------------------

// One line the reader must give: its number and its text without the LF.
struct Want {
    size_t number;
    bool too_long;
    std::string_view text;
};

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

struct Split {
    std::vector<Want> wanted;
    size_t lines = 0;  // every line, blank ones included
    size_t blank = 0;  // blank lines that are not too long
};

Split split(std::string_view input) {
    Split out;
    size_t at = 0;
    while (at < input.size()) {
        const size_t stop = input.find('\n', at);
        const bool ended = stop != std::string_view::npos;
        const std::string_view text = input.substr(at, (ended ? stop : input.size()) - at);
        const size_t total = text.size() + (ended ? 1 : 0);
        ++out.lines;
        if (total > kMaxLineBytes)
            out.wanted.push_back({out.lines, true, {}});
        else if (blank(text))
            ++out.blank;
        else
            out.wanted.push_back({out.lines, false, text});
        at = ended ? stop + 1 : input.size();
    }
    return out;
}

// ---- streams ------------------------------------------------------------------

// Hands out the bytes as a pipe does: a few at a time, never saying that
// more are ready (so the reader waits for them in sgetc), in chunks of
// sizes around the reader's own bounds. With `fail_at`, the read after
// that many bytes throws, as a file buffer does on a read error.
class Trickle : public std::streambuf {
public:
    Trickle(std::string_view bytes, size_t fail_at) : bytes_(bytes), fail_at_(fail_at) {}

protected:
    int_type underflow() override {
        if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
        if (at_ >= fail_at_) throw std::runtime_error("read error");
        if (at_ == bytes_.size()) return traits_type::eof();
        static constexpr size_t kSizes[] = {1, 3, 511, 512, 513, 2, 8191, 8192, 8193, 64};
        size_t size = kSizes[turn_++ % (sizeof kSizes / sizeof kSizes[0])];
        size = std::min({size, bytes_.size() - at_, fail_at_ - at_, sizeof chunk_});
        std::memcpy(chunk_, bytes_.data() + at_, size);
        at_ += size;
        setg(chunk_, chunk_, chunk_ + size);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string_view bytes_;
    size_t fail_at_;
    size_t at_ = 0;
    size_t turn_ = 0;
    char chunk_[8193];
};

// ---- a log line, written again ------------------------------------------------------

// The line the library writes for these fields, without its ending: the
// format of format_log_line, with the entry's own version.
std::string encode(const LogEntry &e) {
    char time[96] = {};
    std::snprintf(time, sizeof time, "[%d/%d/%d %02d:%02d:%02d] kelmora_log: Fs dll version is ",
                  e.year, e.month, e.day, e.hour, e.minute, e.second);
    return time + e.version + ", " + e.function + "() line number:" + std::to_string(e.site) + " " +
           e.message + ";\treturn value=" + std::to_string(e.value);
}

bool same_entry(const LogEntry &a, const LogEntry &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.version == b.version &&
           a.function == b.function && a.site == b.site && a.message == b.message &&
           a.value == b.value;
}

bool identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

const FailureSite *row_of(std::string_view function, int32_t site) {
    for (const FailureSite &row : kFailureSites)
        if (row.site == site && function == row.function) return &row;
    return nullptr;
}

// The line's text without its LF or CR LF, and that ending.
std::string_view body(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// A log line's fields, its row, and how it re-encodes.
void check_log_line(std::string_view line, const Explanation &explanation, size_t number) {
    const LogEntry &e = explanation.entry;
    check(e.year >= 0 && e.month >= 1 && e.month <= 12 && e.day >= 1 && e.day <= 31 &&
              e.hour >= 0 && e.hour <= 23 && e.minute >= 0 && e.minute <= 59 && e.second >= 0 &&
              e.second <= 60,
          "a decoded time out of range");
    check(!e.version.empty() && e.version.find(", ") == std::string::npos,
          "a decoded version that is empty or holds the separator");
    check(identifier(e.function), "a decoded export name that is no identifier");

    const std::string_view text = body(line);
    const std::string again = encode(e);
    if (again.size() > text.size()) fail("the line re-encodes longer than it is: " + again);
    // Only a number with leading zeros, or -0, re-encodes shorter.
    if (again.size() == text.size() && again != text)
        fail("the line re-encodes to another line: " + printable(again));
    const std::optional<LogEntry> reread = parse_log_line(again);
    if (!reread || !same_entry(*reread, e)) fail("the re-encoded line reads as other fields");

    // The library's own writer gives the same line, with the same ending.
    if (e.version == kVersionText && e.message.find('\0') == std::string::npos) {
        const std::string_view ending = line.substr(text.size());
        const std::string ending_text(ending);
        char written[kMaxLineBytes + 2] = {};
        const size_t size = format_log_line(
            written, sizeof written, {e.year, e.month, e.day, e.hour, e.minute, e.second},
            e.function.c_str(), e.site, e.message.c_str(), e.value, ending_text.c_str());
        if (std::string_view(written, size) != again + ending_text)
            fail("format_log_line writes another line: " + printable({written, size}));
    }

    const FailureSite *row = row_of(e.function, e.site);
    switch (explanation.verdict) {
    case Verdict::Decoded:
        check(row != nullptr && explanation.row == row && e.message == row->message,
              "decoded without its row");
        break;
    case Verdict::MessageDiffers:
        check(row != nullptr && explanation.row == row && e.message != row->message,
              "a changed message without its row, or with the row's message");
        break;
    case Verdict::UnknownSite:
        check(row == nullptr && explanation.row == nullptr, "an unknown site that has a row");
        break;
    default:
        fail("not a log line's verdict");
    }
    if (explanation.verdict != Verdict::Decoded) return;

    // A full disk may stop a line anywhere before its value: each such start
    // is a line cut short (one of them, chosen by the line, per line).
    const size_t value_at = again.rfind(";\treturn value=") + 15;
    const size_t cut = 1 + (number * 2654435761u + text.size()) % value_at;
    const std::string_view start = std::string_view(again).substr(0, cut);
    if (!is_cut_short(start) || explain_line(start).verdict != Verdict::CutShort)
        fail("the start of a decoded line is not cut short: " + printable(start));
}

// ---- what it writes -----------------------------------------------------------------

size_t longest_row_text() {
    size_t most = 0;
    for (const FailureSite &row : kFailureSites)
        most = std::max(most, std::strlen(row.function) + std::strlen(row.message) +
                                  std::strlen(row.cause) + std::strlen(row.value) +
                                  std::strlen(row.name) + std::strlen(row.action));
    return most;
}

// Text, line breaks and tabs, and nothing else: what reaches a terminal.
void check_printable(std::string_view out, const char *what) {
    for (const char c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != '\n' && c != '\t' && (byte < 0x20 || byte > 0x7E))
            fail(std::string(what) + " writes a byte outside printable text");
    }
}

// What one line's explanation may take: the fixed words, a row's texts,
// and each byte of the line at most four times (\xHH).
size_t explanation_bound(size_t line_size) { return 1024 + longest_row_text() + 4 * line_size; }

// One line given by the reader, and what was written of it.
struct Got {
    size_t number;
    Verdict verdict;
    std::string entry_key;  // function NUL site NUL message, for log lines
    LogTime time;
    std::string written;
};

bool is_log_line(Verdict verdict) {
    return verdict == Verdict::Decoded || verdict == Verdict::UnknownSite ||
           verdict == Verdict::MessageDiffers;
}

std::string cause_key(const LogEntry &e) {
    return e.function + '\0' + std::to_string(e.site) + '\0' + e.message;
}

std::vector<Got> read_all(std::istream &in, bool &whole) {
    std::vector<Got> got;
    std::ostringstream out;  // one stream for all lines: making one costs more than a line
    whole = explain_each_line(in, [&](size_t number, const Explanation &explanation) {
        out.str({});
        write_explanation(out, number, explanation);
        got.push_back({number, explanation.verdict,
                       is_log_line(explanation.verdict) ? cause_key(explanation.entry) : "",
                       explanation.entry, out.str()});
    });
    return got;
}

bool same_lines(const Got &a, const Got &b) {
    return a.number == b.number && a.verdict == b.verdict && a.written == b.written;
}

int64_t time_key(const LogTime &t) {
    return ((((int64_t{t.year} * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60 + t.minute) * 61 +
           t.second;
}

// ---- the summary --------------------------------------------------------------------

void check_summary(std::string_view input, const Split &lines, const std::vector<Got> &got) {
    std::istringstream in{std::string(input)};
    const Summary summary = summarize_lines(in);
    check(!summary.read_error, "the summary saw a read error in a string");

    size_t log_lines = 0, cut_short = 0, too_long = 0, other = 0;
    std::set<std::string> causes;
    std::set<std::tuple<int, int, int>> days;
    for (const Got &g : got) {
        switch (g.verdict) {
        case Verdict::CutShort:
            ++cut_short;
            break;
        case Verdict::TooLong:
            ++too_long;
            break;
        case Verdict::NotALogLine:
            ++other;
            break;
        default:
            ++log_lines;
            causes.insert(g.entry_key);
            days.insert({g.time.year, g.time.month, g.time.day});
        }
    }
    check(summary.log_lines == log_lines, "the summary counts other log lines than explain");
    check(summary.cut_short_lines == cut_short && summary.long_lines == too_long,
          "the summary counts other cut or long lines than explain");
    check(summary.stray_lines == cut_short + too_long + other,
          "the summary counts other skipped lines than explain");
    check(summary.blank_lines == lines.blank, "the summary counts other blank lines");
    check(summary.log_lines + summary.stray_lines + summary.blank_lines == lines.lines,
          "the summary does not count every line once");

    check(summary.causes.size() == std::min(causes.size(), kMaxSummaryCauses),
          "the summary lists another number of causes");
    check(summary.days.size() == std::min(days.size(), kMaxSummaryDays),
          "the summary lists another number of days");
    size_t in_causes = summary.other_cause_lines;
    std::set<std::string> listed;
    for (size_t i = 0; i < summary.causes.size(); ++i) {
        const SummaryCause &c = summary.causes[i];
        in_causes += c.count;
        check(c.count > 0, "a cause of no line");
        check(i == 0 || summary.causes[i - 1].count >= c.count, "causes out of order");
        check(time_key(c.first) <= time_key(c.last), "a cause's first line after its last");
        LogEntry key;
        key.function = c.function;
        key.site = c.site;
        key.message = c.message;
        check(listed.insert(cause_key(key)).second, "a cause listed twice");
        check(causes.count(cause_key(key)) == 1, "a cause of no line");
        const FailureSite *row = row_of(c.function, c.site);
        const bool same = row != nullptr && c.message == row->message;
        check(c.row == (same ? row : nullptr) && c.changed == (same ? nullptr : row),
              "a cause with another row than its export and site's");
    }
    check(in_causes == log_lines, "the causes' counts do not add up to the log lines");
    size_t in_days = summary.other_day_lines;
    for (size_t i = 0; i < summary.days.size(); ++i) {
        const SummaryDay &d = summary.days[i];
        in_days += d.count;
        check(d.count > 0, "a day of no line");
        check(days.count({d.year, d.month, d.day}) == 1, "a day of no line");
        const SummaryDay *before = i > 0 ? &summary.days[i - 1] : nullptr;
        check(before == nullptr || std::tie(before->year, before->month, before->day) <
                                       std::tie(d.year, d.month, d.day),
              "days out of order");
    }
    check(in_days == log_lines, "the days' counts do not add up to the log lines");

    std::ostringstream out;
    write_summary(out, summary);
    const std::string written = out.str();
    check_printable(written, "the summary");
    // Each cause's line and its action, each day's line, and the fixed words.
    const size_t bound = 2048 +
                         summary.causes.size() * (256 + 8 * kMaxLineBytes + longest_row_text()) +
                         summary.days.size() * 64;
    check(written.size() <= bound, "the summary writes more than its causes and days hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    g_line = {};
    const Split lines = split(input);

    // A file's bytes at once.
    std::istringstream file{std::string(input)};
    bool whole = false;
    const std::vector<Got> got = read_all(file, whole);
    check(whole, "a string could not be read to its end");
    if (got.size() != lines.wanted.size()) fail("another number of lines than the input holds");
    for (size_t i = 0; i < got.size(); ++i) {
        const Want &want = lines.wanted[i];
        g_line = want.text;
        check(got[i].number == want.number, "a line with another number");
        check((got[i].verdict == Verdict::TooLong) == want.too_long, "too long, or not");
        if (want.too_long) continue;
        const Explanation explanation = explain_line(want.text);
        check(explanation.verdict == got[i].verdict, "explained otherwise on its own");
        const bool parsed = parse_log_line(want.text).has_value();
        check(parsed == is_log_line(explanation.verdict), "a log line's verdict, or not");
        if (parsed) check_log_line(want.text, explanation, want.number);
        if (explanation.verdict == Verdict::CutShort)
            check(want.text.starts_with('['), "cut short, but not the start of a log line");
        if (explanation.verdict == Verdict::NotALogLine)
            check(!is_cut_short(want.text), "cut short, but not said so");
        check(got[i].written.size() <= explanation_bound(want.text.size()),
              "an explanation longer than its bound");
        check_printable(got[i].written, "an explanation");
    }
    g_line = {};

    // The same bytes as a pipe gives them.
    Trickle pipe(input, SIZE_MAX);
    std::istream piped(&pipe);
    const std::vector<Got> trickled = read_all(piped, whole);
    check(whole, "a pipe could not be read to its end");
    check(trickled.size() == got.size() &&
              std::equal(got.begin(), got.end(), trickled.begin(), same_lines),
          "a pipe gives other lines than a file");

    // A read error half-way: the lines before it, then the error.
    if (size > 0) {
        const size_t fail_at = size / 2;
        Trickle broken(input, fail_at);
        std::istream failing(&broken);
        const std::vector<Got> before = read_all(failing, whole);
        check(!whole, "a read error read as the end");
        size_t at = 0, number = 0;  // the lines whose LF came before the error
        while (true) {
            const size_t stop = input.find('\n', at);
            if (stop == std::string_view::npos || stop >= fail_at) break;
            ++number;
            at = stop + 1;
        }
        size_t complete = 0;
        while (complete < got.size() && got[complete].number <= number) ++complete;
        check(before.size() == complete &&
                  std::equal(before.begin(), before.end(), got.begin(), same_lines),
              "a read error gives other lines than those before it");
    }

    // The whole explanation: each line's, then the totals.
    std::istringstream again{std::string(input)};
    std::ostringstream out;
    const ExplainTotals totals = explain_lines(again, out);
    check(!totals.read_error, "explain_lines saw a read error in a string");
    std::string expected;
    size_t decoded = 0;
    for (const Got &g : got) {
        expected += g.written;
        if (g.verdict == Verdict::Decoded) ++decoded;
    }
    check(totals.decoded == decoded && totals.skipped == got.size() - decoded,
          "explain_lines counts otherwise");
    check(totals.lines == (got.empty() ? 0 : got.back().number), "explain_lines's last line");
    const std::string written = out.str();
    check(written.starts_with(expected) && written.size() - expected.size() <= 64 &&
              written.ends_with(" skipped\n"),
          "explain_lines writes more than each line's explanation and the totals");

    check_summary(input, lines, got);
    return 0;
}
