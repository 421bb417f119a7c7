#include "explain.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iomanip>
#include <map>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>

#include "device/device_write.h"
#include "diag/log.h"

namespace kelmora::send {
namespace {

// Reads a log line from left to right; each step consumes what it matched.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool literal(std::string_view text) {
        if (!rest_.starts_with(text)) return false;
        rest_.remove_prefix(text.size());
        return true;
    }

    // A decimal number of `min_digits` to `max_digits` digits, no sign.
    bool digits(int &out, size_t min_digits, size_t max_digits, int min, int max) {
        size_t count = 0;
        while (count < rest_.size() && rest_[count] >= '0' && rest_[count] <= '9') ++count;
        if (count < min_digits || count > max_digits) return false;
        int value = 0;
        std::from_chars(rest_.data(), rest_.data() + count, value);
        if (value < min || value > max) return false;
        rest_.remove_prefix(count);
        out = value;
        return true;
    }

    // A signed decimal 32-bit number, as "%d" prints it.
    bool signed_number(int32_t &out) {
        const char *begin = rest_.data();
        const char *end = begin + rest_.size();
        if (begin == end || *begin == '+') return false;
        const auto [stop, error] = std::from_chars(begin, end, out);
        if (error != std::errc() || stop == begin) return false;
        rest_.remove_prefix(static_cast<size_t>(stop - begin));
        return true;
    }

    // The text up to the first `separator`, which is consumed too.
    bool until(std::string_view separator, std::string &out) {
        const size_t at = rest_.find(separator);
        if (at == std::string_view::npos) return false;
        out.assign(rest_.substr(0, at));
        rest_.remove_prefix(at + separator.size());
        return true;
    }

    // The text up to the last `separator`, which is consumed too.
    bool until_last(std::string_view separator, std::string &out) {
        const size_t at = rest_.rfind(separator);
        if (at == std::string_view::npos) return false;
        out.assign(rest_.substr(0, at));
        rest_.remove_prefix(at + separator.size());
        return true;
    }

    bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

std::string_view without_line_ending(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A meaning that holds for one value only, such as "always 0".
constexpr std::string_view kAlwaysZero = "always 0";

}  // namespace

std::optional<LogEntry> parse_log_line(std::string_view line) {
    LogEntry entry;
    if (!parse_log_line_into(line, entry)) return std::nullopt;
    return entry;
}

bool parse_log_line_into(std::string_view line, LogEntry &entry) {
    Cursor cursor(without_line_ending(line));
    const bool parsed =
        cursor.literal("[") && cursor.digits(entry.year, 1, 9, 0, 999'999'999) &&
        cursor.literal("/") && cursor.digits(entry.month, 1, 2, 1, 12) && cursor.literal("/") &&
        cursor.digits(entry.day, 1, 2, 1, 31) && cursor.literal(" ") &&
        cursor.digits(entry.hour, 2, 2, 0, 23) && cursor.literal(":") &&
        cursor.digits(entry.minute, 2, 2, 0, 59) && cursor.literal(":") &&
        cursor.digits(entry.second, 2, 2, 0, 60) &&
        cursor.literal("] kelmora_log: Fs dll version is ") &&
        cursor.until(", ", entry.version) && !entry.version.empty() &&
        cursor.until("() line number:", entry.function) && is_identifier(entry.function) &&
        cursor.signed_number(entry.site) && cursor.literal(" ") &&
        cursor.until_last(";\treturn value=", entry.message) &&
        cursor.signed_number(entry.value) && cursor.at_end();
    return parsed;
}

const FailureSite *find_failure_site(std::string_view function, int32_t site) {
    for (const FailureSite &row : kFailureSites)
        if (row.site == site && function == row.function) return &row;
    return nullptr;
}

Explanation explain_line(std::string_view line) {
    Explanation explanation;
    std::optional<LogEntry> entry = parse_log_line(line);
    if (!entry) return explanation;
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
    case Verdict::UnknownSite:
        out << entry.function << "() site " << entry.site
            << " is not a failure site of this library, skipped\n";
        return;
    case Verdict::MessageDiffers:
        out << entry.function << "() site " << entry.site << " logs \"" << entry.message
            << "\" here but \"" << explanation.row->message
            << "\" in this library, skipped\n";
        return;
    case Verdict::Decoded:
        break;
    }

    const FailureSite &row = *explanation.row;
    out << row.function << "(), site " << row.site << ", logged " << logged_time(entry) << '\n';
    out << "  cause:   " << row.cause << '\n';
    // After the file was created, the later steps still run and log; the
    // host receives the code of the last line the call logged.
    if (later_step_may_log(row))
        out << "  result:  " << row.code << " returned unless a later step of the same call "
            << "failed too\n";
    else
        out << "  result:  " << row.code << " returned to the host\n";
    out << "  message: " << row.message << '\n';
    out << "  value:   " << entry.value << " (" << row.value;
    if (std::string_view(row.value) == kAlwaysZero && entry.value != 0)
        out << "; this line says otherwise";
    out << ")\n";
    if (entry.version != kVersionText)
        out << "  note:    logged by version " << entry.version
            << "; these meanings are those of " << kVersionText << '\n';
}

ExplainTotals explain_lines(std::istream &in, std::ostream &out) {
    ExplainTotals totals;
    std::string line;
    size_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (is_blank(line)) continue;
        const Explanation explanation = explain_line(line);
        write_explanation(out, line_number, explanation);
        if (explanation.verdict == Verdict::Decoded)
            ++totals.decoded;
        else
            ++totals.skipped;
    }
    out << totals.decoded << (totals.decoded == 1 ? " line" : " lines") << " explained, "
        << totals.skipped << " skipped\n";
    return totals;
}

std::string logged_time(const LogEntry &entry) {
    char text[64] = {};
    std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", entry.year, entry.month, entry.day,
                  entry.hour, entry.minute, entry.second);
    return text;
}

bool later_step_may_log(const FailureSite &row) {
    switch (row.failure) {
    case Failure::DeviceCreateFile:
    case Failure::DeviceWriteFile:
    case Failure::DeviceFileSize:
    case Failure::DeviceCloseFile:
        return true;
    default:
        return false;
    }
}

namespace {

// Orders log times; the fields are in range, so one number per second.
int64_t time_key(const LogTime &entry) {
    return ((((static_cast<int64_t>(entry.year) * 13 + entry.month) * 32 + entry.day) * 24 +
             entry.hour) * 60 + entry.minute) * 61 + entry.second;
}

int64_t day_key(const LogEntry &entry) {
    return (static_cast<int64_t>(entry.year) * 13 + entry.month) * 32 + entry.day;
}

}  // namespace

Summary summarize_lines(std::istream &in) {
    Summary summary;
    // Causes by "function NUL site NUL message"; the key's text is reused,
    // so a line costs no allocation once its cause has been seen.
    std::map<std::string, size_t, std::less<>> cause_index;
    std::map<int64_t, SummaryDay> days;
    std::string line;
    std::string key;
    LogEntry parsed;
    while (std::getline(in, line)) {
        if (is_blank(line)) {
            ++summary.blank_lines;
            continue;
        }
        // One entry reused for every line: its strings keep their room.
        if (!parse_log_line_into(line, parsed)) {
            ++summary.stray_lines;
            continue;
        }
        const LogEntry *entry = &parsed;
        ++summary.log_lines;
        key.assign(entry->function);
        key += '\0';
        key.append(reinterpret_cast<const char *>(&entry->site), sizeof entry->site);
        key += '\0';
        key += entry->message;
        auto found = cause_index.find(key);
        if (found == cause_index.end()) {
            found = cause_index.emplace(key, summary.causes.size()).first;
            SummaryCause cause;
            cause.function = entry->function;
            cause.site = entry->site;
            cause.message = entry->message;
            const FailureSite *row = find_failure_site(entry->function, entry->site);
            if (row != nullptr && entry->message == row->message) cause.row = row;
            cause.first = *entry;
            cause.last = cause.first;
            summary.causes.push_back(std::move(cause));
        }
        SummaryCause &cause = summary.causes[found->second];
        ++cause.count;
        const LogTime time = *entry;
        const int64_t when = time_key(time);
        if (when < time_key(cause.first)) cause.first = time;
        if (when >= time_key(cause.last)) cause.last = time;

        SummaryDay &day = days[day_key(*entry)];
        day.year = entry->year;
        day.month = entry->month;
        day.day = entry->day;
        ++day.count;
    }
    std::stable_sort(summary.causes.begin(), summary.causes.end(),
                     [](const SummaryCause &a, const SummaryCause &b) { return a.count > b.count; });
    for (const auto &[when, day] : days) summary.days.push_back(day);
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

}  // namespace

void write_summary(std::ostream &out, const Summary &summary) {
    out << summary.log_lines << (summary.log_lines == 1 ? " log line, " : " log lines, ")
        << summary.stray_lines << (summary.stray_lines == 1 ? " other line" : " other lines")
        << " skipped\n";
    if (!summary.causes.empty()) {
        out << "\n    count  first                last                 code  export() site: message\n";
        for (const SummaryCause &cause : summary.causes) {
            out << std::setw(9) << cause.count << "  " << padded_time(cause.first) << "  "
                << padded_time(cause.last) << "  ";
            if (cause.row != nullptr)
                out << std::setw(4) << cause.row->code;
            else
                out << "   ?";
            out << "  " << cause.function << "() " << cause.site << ": " << cause.message;
            if (cause.row == nullptr) out << " (not a failure site of this library)";
            out << '\n';
        }
    }
    if (!summary.days.empty()) {
        out << "\n      day     lines\n";
        for (const SummaryDay &day : summary.days) {
            char date[40] = {};
            std::snprintf(date, sizeof date, "%04d/%02d/%02d", day.year, day.month, day.day);
            out << date << std::setw(10) << day.count << '\n';
        }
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
    // The two failures the library does not log: no file operations from
    // the device library, or no SHCreateFile among them. They share a code,
    // so one text names both.
    static_assert(kNoFileTable == kNoCreateFile);
    if (function == kDongleExport && (code == kNoFileTable || code == kNoCreateFile)) {
        if (causes++ > 0) meaning += "; or, without a log line, ";
        meaning += "the device library supplies no file operations or no SHCreateFile";
    }
    if (causes == 0) return "not a result code of " + std::string(function) + "()";
    if (causes > 1) meaning += " (the log line tells which)";
    return meaning;
}

}  // namespace kelmora::send
