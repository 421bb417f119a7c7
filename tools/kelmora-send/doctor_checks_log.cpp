// doctor's checks of the failure log: its folder, and its file with the
// failures it holds.
#include <cstdint>
#include <deque>
#include <istream>
#include <sstream>
#include <string>
#include <utility>

#include "doctor_checks.h"
#include "explain.h"
#include "input_file.h"
#include "machine.h"
#include "platform/platform.h"

namespace kelmora::send::doctor {
namespace {

constexpr size_t kLastLines = 3;
constexpr int64_t kRecentSeconds = 7 * 24 * 3600;

// Reads the log once, one bounded line at a time: its count of lines, how
// many are failures of the last seven days, and its last lines.
struct LogReading {
    size_t lines = 0;  // not blank
    size_t recent = 0;
    bool read_error = false;
    std::deque<std::pair<size_t, Explanation>> last;
};

LogReading read_log(const std::string &file, int64_t since) {
    LogReading reading;
    InputFile log(file, Accept::RegularFile);
    if (!log.is_open()) {
        reading.read_error = true;
        return reading;
    }
    InputFileBuffer buffer(log);
    std::istream in(&buffer);
    reading.read_error = !explain_each_line(in, [&](size_t number, const Explanation &explanation) {
        ++reading.lines;
        const LogEntry &e = explanation.entry;
        const bool entry = explanation.verdict == Verdict::Decoded ||
                           explanation.verdict == Verdict::UnknownSite ||
                           explanation.verdict == Verdict::MessageDiffers;
        if (entry && seconds_of(e) >= since) ++reading.recent;
        reading.last.emplace_back(number, explanation);
        if (reading.last.size() > kLastLines) reading.last.pop_front();
    });
    return reading;
}

// The failures of the last seven days, and the log's last lines explained.
void report_log_lines(Report &report, const std::string &file) {
    const platform::LocalTime now = platform::local_time();
    const int64_t since =
        seconds_of(LogTime{now.year, now.month, now.day, now.hour, now.minute, now.second}) -
        kRecentSeconds;
    const LogReading reading = read_log(file, since);
    if (reading.read_error) {
        report.check(Level::Warning, "lines", file + " cannot be read to its end",
                     "give this program's user the right to read " + file);
        return;
    }
    if (reading.recent == 0)
        report.check(Level::Ok, "recent failures", "none in the last seven days");
    else
        report.check(Level::Warning, "recent failures",
                     std::to_string(reading.recent) +
                         (reading.recent == 1 ? " failure" : " failures") +
                         " logged in the last seven days",
                     "run kelmora-send explain --summary " + file + " for their causes");
    report.check(Level::Ok, "lines",
                 std::to_string(reading.lines) +
                     (reading.last.empty()
                          ? ""
                          : ", the last " + std::to_string(reading.last.size()) + " explained:"));
    for (const auto &[number, explanation] : reading.last) {
        std::ostringstream explained;
        write_explanation(explained, number, explanation);
        std::istringstream lines(explained.str());
        for (std::string row; std::getline(lines, row);) report.note(row);
    }
}

}  // namespace

// Why no failure of a host run as this program's user can be logged: the
// log file is absent and cannot be made. Empty when it can be, or is there.
std::string why_no_log_is_made(const std::string &folder, const std::string &file) {
    const std::string user = machine::user_name();
    const std::string unlogged = ": no failure of a host run as " + user + " can be logged";
    if (machine::path_kind(folder) == machine::PathKind::Directory) {
        if (machine::path_kind(file) != machine::PathKind::Missing) return {};
        const std::string refused = machine::may_create_in(folder);
        if (refused.empty()) return {};
        return "the user " + user + " cannot create " + file.substr(folder.size() + 1) +
               " in it (" + refused + ")" + unlogged;
    }
    std::string parent = folder_of(folder);
    if (parent.size() > 1 && parent[parent.size() - 2] != ':') parent.pop_back();  // its separator
    if (machine::path_kind(parent) != machine::PathKind::Directory)
        return "absent, and so is " + parent + ", which the library does not create" + unlogged;
    const std::string refused = machine::may_create_in(parent);
    if (refused.empty()) return {};
    return "absent, and the user " + user + " cannot create it in " + parent + " (" + refused +
           ")" + unlogged;
}

// The log's folder, which the first failure creates, and in which the
// first failure creates the log file.
void check_log_folder(Context &context) {
    Report &report = context.report();
    report.heading("failure log");
    const std::string folder = platform::kLogFolder;
    const machine::PathKind kind = machine::path_kind(folder);
    if (kind != machine::PathKind::Missing && kind != machine::PathKind::Directory) {
        report.check(Level::Fault, "folder",
                     folder + " is a file, not a folder: no failure can be logged",
                     "rename or remove the file " + folder);
        return;
    }
    const std::string unlogged = why_no_log_is_made(folder, platform::kLogFile);
    if (!unlogged.empty())
        report.check(
            Level::Fault, "folder", folder + ": " + unlogged,
            kind == machine::PathKind::Missing
                ? "create " + folder + ", and give the host's user the right to write to it"
                : "give the host's user the right to write to " + folder);
    else if (kind == machine::PathKind::Missing)
        report.check(Level::Ok, "folder", folder + ": absent; the first failure creates it");
    else
        report.check(Level::Ok, "folder", folder);
}

// The log file: whether a line can be appended, and what it holds.
void check_log_file(Context &context) {
    Report &report = context.report();
    const std::string file = platform::kLogFile;
    if (machine::path_kind(platform::kLogFolder) != machine::PathKind::Directory)
        return context.not_applicable("file", std::string("no folder ") + platform::kLogFolder +
                                                  " (kelmora-send doctor --check log-folder)");
    report.heading("failure log");
    switch (machine::path_kind(file)) {
    case machine::PathKind::Missing:
        if (!why_no_log_is_made(platform::kLogFolder, file).empty())
            return context.not_applicable(
                "file", file +
                            " is absent and cannot be made (kelmora-send doctor --check "
                            "log-folder)");
        report.check(Level::Ok, "file", file + ": absent; the first failure creates it");
        return;
    case machine::PathKind::File:
        break;
    default:
        report.check(Level::Fault, "file", file + " is not a plain file: no failure can be logged",
                     "rename or remove " + file);
        return;
    }
    const std::string refused = machine::try_append(file);
    if (!refused.empty()) {
        report.check(
            Level::Fault, "file",
            file + " cannot be opened for appending (" + refused + "): failures are not logged",
            "give the host's user the right to write to " + file);
        return;
    }
    report.check(Level::Ok, "file", file + ": a line can be appended (opened, nothing written)");
    report_log_lines(report, file);
}

}  // namespace kelmora::send::doctor
