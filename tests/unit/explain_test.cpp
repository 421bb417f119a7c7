// The log explainer decodes every line the library can log, and skips, with
// a report, text that is not a log line or names a site it does not know.
#include <cstdint>
#include <istream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "diag/failures.h"
#include "diag/log.h"
#include "explain.h"
#include "unit/log_line.h"

namespace {

using kelmora::FailureSite;
using kelmora::kFailureSites;
using kelmora::send::explain_line;
using kelmora::send::Verdict;
using kt::formatted_line;

// Single digits throughout show how the log pads: the date is written 2026/2/3, the time 09:05:07.
// Several cases below search for exactly these texts.
const kelmora::platform::LocalTime kTime = {2026, 2, 3, 9, 5, 7};

std::string explained(const std::string &line) {
    std::ostringstream out;
    kelmora::send::write_explanation(out, 1, explain_line(line));
    return out.str();
}

// A stream whose reads fail, as a file with a bad sector does: libstdc++'s
// file buffers throw from underflow.
class FailingBuffer : public std::streambuf {
public:
    // The get area must point into first_, not into the parameter, which has been moved from.
    // Reads are served from it until it is used up; the next one reaches underflow.
    explicit FailingBuffer(std::string first) : first_(std::move(first)) {
        setg(first_.data(), first_.data(), first_.data() + first_.size());
    }

protected:
    // The read functions of std::istream catch this and set badbit, so with the default exception
    // mask the failure shows in the stream's state and not as an exception.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string first_;
};

TEST(Explain, DecodesEveryFailureSiteWithEitherLineEnding) {
    std::set<std::pair<std::string, int32_t>> seen;
    for (const FailureSite &row : kFailureSites) {
        SCOPED_TRACE(std::string(row.function) + " site " + std::to_string(row.site));
        // Decoding goes by export and site: each pair must name one row.
        EXPECT_TRUE(seen.emplace(row.function, row.site).second) << "site listed twice";

        for (const char *ending : {"\n", "\r\n", ""}) {
            const auto explanation = explain_line(
                formatted_line(kTime, row.function, row.site, row.message, -row.site, ending));
            ASSERT_EQ(explanation.verdict, Verdict::Decoded);
            EXPECT_EQ(explanation.row, &row);
            EXPECT_EQ(explanation.entry.function, row.function);
            EXPECT_EQ(explanation.entry.site, row.site);
            EXPECT_EQ(explanation.entry.message, row.message);
            EXPECT_EQ(explanation.entry.value, -row.site);
            EXPECT_EQ(explanation.entry.version, kelmora::kVersionText);
            EXPECT_EQ(explanation.entry.year, 2026);
            EXPECT_EQ(explanation.entry.month, 2);
            EXPECT_EQ(explanation.entry.day, 3);
            EXPECT_EQ(explanation.entry.hour, 9);
            EXPECT_EQ(explanation.entry.minute, 5);
            EXPECT_EQ(explanation.entry.second, 7);
        }

        // Every answer comes from the row: its cause, its code with the
        // hedge its `then` column asks for, its value's meaning and kind,
        // what to do.
        const std::string text =
            explained(formatted_line(kTime, row.function, row.site, row.message, 0));
        EXPECT_NE(text.find(std::string("cause:   ") + row.cause + "\n"), std::string::npos)
            << text;
        // The host gets a device step's code only when no later step of
        // the same write logs after it.
        const std::string result = row.then == kelmora::Then::GoesOn
                                       ? " returned unless a later step of the same call failed too\n"
                                       : " returned to the host\n";
        EXPECT_NE(text.find("result:  " + std::to_string(row.code) + result), std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("message: ") + row.message + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("value:   0 ") +
                            (row.value_kind == kelmora::ValueKind::ExitCode ? "(0x00000000) " : "") +
                            "(" + row.value),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("to do:   ") + row.action + "\n"), std::string::npos)
            << text;
    }
}

// An exit code, a crash's exception code most often, is shown in hex too:
// that is the form people search for. Other values are decimal only.
TEST(Explain, ShowsAnExitCodeInHexToo) {
    for (const FailureSite &row : kFailureSites) {
        SCOPED_TRACE(std::string(row.function) + " site " + std::to_string(row.site));
        const std::string text =
            explained(formatted_line(kTime, row.function, row.site, row.message, -1073741819));
        if (row.value_kind == kelmora::ValueKind::ExitCode)
            EXPECT_NE(text.find("  value:   -1073741819 (0xC0000005) (" + std::string(row.value) +
                                ")\n"),
                      std::string::npos)
                << text;
        else
            EXPECT_NE(text.find("  value:   -1073741819 (" + std::string(row.value)),
                      std::string::npos)
                << text;
    }
    // The helper's exit code is one (site 902, both exports).
    for (const kelmora::Failure failure :
         {kelmora::Failure::DiskHelperEnded, kelmora::Failure::DongleHelperEnded}) {
        const FailureSite &row = kelmora::failure_site(failure);
        EXPECT_EQ(row.site, 902);
        EXPECT_EQ(kelmora::send::value_text(row, 259), "259 (0x00000103)");
        EXPECT_EQ(kelmora::send::value_text(row, -1073741819), "-1073741819 (0xC0000005)");
    }
    EXPECT_EQ(kelmora::send::value_text(kelmora::failure_site(kelmora::Failure::DeviceOpenDisk), -2),
              "-2");
}

TEST(Explain, SkipsTextThatIsNotALogLine) {
    const std::string good =
        formatted_line(kTime, kelmora::kDiskExport, 91, "read PC file failed", 143);
    // Changes the first match in a copy of the good line, so each case differs from a valid line
    // in one place. EXPECT_NE does not stop the test: with a text that is not found, replace
    // throws std::out_of_range.
    auto changed = [&good](const std::string &from, const std::string &to) {
        std::string line = good;
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return line.replace(at, from.size(), to);
    };
    constexpr Verdict kOther = Verdict::NotALogLine;
    constexpr Verdict kCut = Verdict::CutShort;
    // The date, version and site before the value do not contain "143", so the first match is
    // where the value starts.
    const size_t value_at = good.find("143");
    struct Case {
        const char *what;
        std::string line;
        Verdict verdict;
    };
    // A line that departs from the format is no log line, while one that follows it and then runs
    // out is cut short. So "14three" is rejected, but a lone "-" may still be the start of a
    // number. An empty line has no start to recognize. Without the tab before "return", the
    // message has no end, and the rest of the line reads as a message whose value is missing.
    const Case cases[] = {
        {"empty", "", kOther},
        {"plain text", "the device was unplugged\n", kOther},
        {"month 13", changed("2026/2/3", "2026/13/3"), kOther},
        {"day 0", changed("2026/2/3", "2026/2/0"), kOther},
        {"unpadded hour", changed("09:05:07", "9:05:07"), kOther},
        {"minute 60", changed("09:05:07", "09:60:07"), kOther},
        {"other program", changed("kelmora_log:", "other_log:"), kOther},
        {"no version", changed("version is v1.0.1, ", "version is , "), kOther},
        {"no brackets after the name", changed("write_file_to_disk()", "write_file_to_disk"), kOther},
        {"no function name", changed("write_file_to_disk()", "()"), kOther},
        {"site not a number", changed("number:91", "number:9x1"), kOther},
        {"no blank after the site", changed("number:91 ", "number:91"), kOther},
        {"value not a number", changed("value=143", "value=14three"), kOther},
        {"value with a plus sign", changed("value=143", "value=+143"), kOther},
        {"value beyond 32 bits", changed("value=143", "value=4294967296"), kOther},
        {"text after the value", changed("value=143", "value=143 ok"), kOther},
        {"a second line ending", good + "\n", kOther},
        // The start of an entry that stops before its value: cut short,
        // as a full disk leaves the end of a log.
        {"cut in the date", good.substr(0, 5), kCut},
        {"cut in the version", good.substr(0, good.find("v1.0.1") + 3), kCut},
        {"cut in the function's name", good.substr(0, good.find("_to_disk")), kCut},
        {"cut in the message", good.substr(0, good.find("PC file")), kCut},
        {"cut before the value", good.substr(0, value_at) + "\n", kCut},
        {"cut after the minus", good.substr(0, value_at) + "-", kCut},
        {"no tab before the value", changed(";\treturn", "; return"), kCut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(explain_line(c.line).verdict, c.verdict) << c.line;
        // Compares the whole output, so a skipped line must yield this one report and nothing
        // else, such as a cause or a note.
        EXPECT_EQ(explained(c.line),
                  c.verdict == kCut ? "line 1: cut short: the start of a log line without its end "
                                      "(a full disk leaves one), skipped\n"
                                    : "line 1: not a log line, skipped\n");
    }
    // The extremes of the 32-bit fields still parse.
    EXPECT_EQ(explain_line(changed("value=143", "value=-2147483648")).entry.value, INT32_MIN);
    // The minimum tested above is the harder case: its digits, 2147483648, are one more than this
    // maximum and do not fit an int32_t until the minus is applied.
    EXPECT_EQ(explain_line(changed("value=143", "value=2147483647")).entry.value, INT32_MAX);
}

TEST(Explain, ReportsSitesThatAreNotInTheTable) {
    struct Case {
        const char *what;
        const char *function;
        int32_t site;
        const char *message;
        Verdict verdict;
    };
    // The lookup goes by function and site together: 184 belongs to the other export and must not
    // match here. The message is compared after that, so a known pair with other text gives
    // MessageDiffers instead of UnknownSite.
    const Case cases[] = {
        {"site next to a real one", kelmora::kDiskExport, 92, "read PC file failed",
         Verdict::UnknownSite},
        {"the other export's site", kelmora::kDiskExport, 184, "read PC file failed",
         Verdict::UnknownSite},
        {"another function", "write_file_to_disc", 91, "read PC file failed", Verdict::UnknownSite},
        {"known site, other message", kelmora::kDongleExport, 433, "can not create file",
         Verdict::MessageDiffers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = formatted_line(kTime, c.function, c.site, c.message, 5);
        const auto explanation = explain_line(line);
        EXPECT_EQ(explanation.verdict, c.verdict);
        // The entry's fields are filled in for undecoded verdicts too, because the report names
        // the function and site it could not explain.
        EXPECT_EQ(explanation.entry.function, c.function);
        EXPECT_EQ(explanation.entry.site, c.site);
        const std::string text = explained(line);
        EXPECT_NE(text.find(std::string(c.function) + "() site " + std::to_string(c.site)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("skipped"), std::string::npos) << text;
        // A cause for a line whose row is unknown or whose message differs would be a guess, so
        // none may be printed.
        EXPECT_EQ(text.find("cause:"), std::string::npos) << text;
        // A known site is never "not a failure site".
        EXPECT_EQ(text.find("not a failure site") == std::string::npos,
                  c.verdict == Verdict::MessageDiffers)
            << text;
    }
    // The report quotes both messages, the logged one first and then the table's, which here
    // differ by the "SHCreateFile: " prefix.
    EXPECT_EQ(explained(formatted_line(kTime, kelmora::kDongleExport, 433, "can not create file", 5)),
              "line 1: write_file_to_dongle() site 433: a changed message: \"can not create file\" "
              "here, \"SHCreateFile: can not create file\" in this library, skipped\n");
}

TEST(Explain, NotesWhatALineDoesNotFit) {
    std::string other_version =
        formatted_line(kTime, kelmora::kDongleExport, 472, "can not load VEDorur.DLL", 0);
    // Another version does not make a line unreadable: it is still explained, with a note that
    // names the version.
    other_version.replace(other_version.find("v1.0.1"), 6, "v2.0");
    EXPECT_NE(explained(other_version).find("note:    logged by version v2.0"), std::string::npos);

    // Site 72 is listed with a value that is always 0. A 3 does not stop the decoding, but the
    // contradiction is pointed out beside the value.
    const std::string odd_value =
        formatted_line(kTime, kelmora::kDiskExport, 72, "input parameters not match", 3);
    EXPECT_NE(explained(odd_value).find("value:   3 (always 0; this line says otherwise)"),
              std::string::npos)
        << explained(odd_value);
}

TEST(Explain, ExplainsALogFileLineByLine) {
    // Six lines: 1 and 4 decode, 2 is blank, 3 is plain text, 5 has an unknown site and 6 is too
    // long. That makes 2 decoded and 3 skipped, with the blank line in neither total.
    std::istringstream in(
        formatted_line(kTime, kelmora::kDiskExport, 91, "read PC file failed", 143, "\r\n") +
        "\r\n" +
        "not a log line\n" +
        formatted_line(kTime, kelmora::kDongleExport, 433, "SHCreateFile: can not create file",
                       31, "\r\n") +
        formatted_line(kTime, kelmora::kDongleExport, 999, "No devices", 0) +
        std::string(600, 'x') + "\n");
    std::ostringstream out;
    const auto totals = kelmora::send::explain_lines(in, out);
    EXPECT_EQ(totals.decoded, 2u);
    EXPECT_EQ(totals.skipped, 3u);
    EXPECT_FALSE(totals.read_error);
    const std::string text = out.str();
    // Blank lines are not reported but still counted, so numbers match the file.
    EXPECT_NE(text.find("line 1: write_file_to_disk(), site 91, logged 2026/2/3 09:05:07\n"
                        "  cause:   the PC file holds fewer than 144 bytes\n"
                        "  result:  -3 returned to the host\n"
                        "  message: read PC file failed\n"
                        "  value:   143 (bytes read)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("line 2:"), std::string::npos) << text;
    EXPECT_NE(text.find("line 3: not a log line, skipped\n"), std::string::npos) << text;
    EXPECT_NE(text.find("line 4: write_file_to_dongle(), site 433"), std::string::npos) << text;
    EXPECT_NE(text.find("  value:   31 (the device library's error value)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("line 5: write_file_to_dongle() site 999 is not"), std::string::npos)
        << text;
    // An overlong line takes up one line number however many bytes it has, so lines after it would
    // keep the numbers they have in the file.
    EXPECT_NE(text.find("line 6: longer than 512 bytes: not a log line, skipped\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2 lines explained, 3 skipped\n"), std::string::npos) << text;

    // A read error stops the explaining, without the totals.
    FailingBuffer failing(formatted_line(kTime, kelmora::kDiskExport, 91, "read PC file failed", 1));
    std::istream broken(&failing);
    std::ostringstream partial;
    const auto stopped = kelmora::send::explain_lines(broken, partial);
    EXPECT_TRUE(stopped.read_error);
    // The line before the failure was read whole and still counts; the error is met when the
    // second line is asked for.
    EXPECT_EQ(stopped.lines, 1u);
    // The comma matters: the totals read "2 lines explained, 3 skipped", so this text would appear
    // only if they had been written.
    EXPECT_EQ(partial.str().find("explained,"), std::string::npos) << partial.str();
}

TEST(Summary, CountsCausesDaysAndStrayLines) {
    using kelmora::kDongleExport;
    // In the log below, site 433 comes at 9:05, then 10:00, then 8:00. Taking the first and last
    // by position would give the hours 9 and 8 instead of 8 and 10.
    const kelmora::platform::LocalTime day1_late = {2026, 2, 3, 10, 0, 0};
    const kelmora::platform::LocalTime day1_early = {2026, 2, 3, 8, 0, 0};
    const kelmora::platform::LocalTime day2 = {2026, 2, 14, 23, 59, 59};
    const char create[] = "SHCreateFile: can not create file";
    // Ten lines: six well-formed entries, three strays (the printer text, the entry cut to 40
    // bytes and the run of x) and one blank. Entries with an unknown site or a changed message
    // still count as log lines.
    std::istringstream in(
        formatted_line(kTime, kDongleExport, 433, create, 31, "\r\n") +
        formatted_line(day1_late, kDongleExport, 433, create, 5) + "printer out of paper\n" +
        "\n" + formatted_line(day2, kelmora::kDiskExport, 91, "read PC file failed", 143) +
        formatted_line(day1_early, kDongleExport, 433, create, 31) +
        formatted_line(day2, kDongleExport, 999, "No devices", 0) +
        formatted_line(day2, kDongleExport, 433, "another\x1b[2J message", 0) +
        formatted_line(kTime, kDongleExport, 472, "can not load VEDorur.DLL", 0).substr(0, 40) +
        "\n" + std::string(1000, 'x') + "\n");
    const kelmora::send::Summary summary = kelmora::send::summarize_lines(in);
    EXPECT_EQ(summary.log_lines, 6u);
    EXPECT_EQ(summary.stray_lines, 3u);
    // The cut and the overlong line are already among the three strays, so adding these counts to
    // stray_lines would count them twice.
    EXPECT_EQ(summary.cut_short_lines, 1u);
    EXPECT_EQ(summary.long_lines, 1u);
    EXPECT_EQ(summary.blank_lines, 1u);
    EXPECT_FALSE(summary.read_error);

    // Site 433 takes up two of the four causes because its changed message is kept apart from the
    // known one: 3 + 1 + 1 + 1 gives the six log lines.
    ASSERT_EQ(summary.causes.size(), 4u);
    const auto &top = summary.causes[0];
    EXPECT_EQ(top.count, 3u);
    EXPECT_EQ(top.site, 433);
    ASSERT_NE(top.row, nullptr);
    EXPECT_EQ(top.row->code, -6);
    // First and last by time, not by their place in the log.
    EXPECT_EQ(top.first.hour, 8);
    EXPECT_EQ(top.last.hour, 10);
    EXPECT_EQ(summary.causes[1].site, 91);  // then in order of first sight
    EXPECT_EQ(summary.causes[2].site, 999);
    EXPECT_EQ(summary.causes[2].row, nullptr);
    // With row null, changed tells two cases apart: null means that the site is not in the table,
    // otherwise it points at the row whose message the line does not match.
    EXPECT_EQ(summary.causes[2].changed, nullptr);
    // The summary keeps the message's raw bytes. Escaping happens when it is written, as the
    // search for "another\\x1b[2J" below shows.
    EXPECT_EQ(summary.causes[3].message, "another\x1b[2J message");
    EXPECT_EQ(summary.causes[3].row, nullptr);
    EXPECT_EQ(summary.causes[3].changed, &kelmora::failure_site(kelmora::Failure::DeviceCreateFile));

    // Each day has three entries. Those with an unknown site or a changed message count towards
    // the 14th, while the stray lines, which have no usable date, count for no day.
    ASSERT_EQ(summary.days.size(), 2u);
    EXPECT_EQ(summary.days[0].day, 3);
    EXPECT_EQ(summary.days[0].count, 3u);
    EXPECT_EQ(summary.days[1].day, 14);
    EXPECT_EQ(summary.days[1].count, 3u);

    std::ostringstream out;
    kelmora::send::write_summary(out, summary);
    const std::string text = out.str();
    EXPECT_NE(text.find("6 log lines, 3 other lines skipped (1 cut short, 1 longer than 512 bytes)\n"),
              std::string::npos)
        << text;
    // A device step's code carries the hedge that explain gives it.
    EXPECT_NE(text.find("        3  2026/02/03 08:00:00  2026/02/03 10:00:00    -6*  "
                        "write_file_to_dongle() 433: SHCreateFile: can not create file\n"),
              std::string::npos)
        << text;
    // No asterisk here: a blank takes its place after the code, because site 91's result is
    // returned without the hedge.
    EXPECT_NE(text.find("    -3   write_file_to_disk() 91: read PC file failed\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  * returned unless a later step of the same call failed too"),
              std::string::npos)
        << text;
    // The question mark fills the result column where no table row gives a code.
    EXPECT_NE(text.find("    ?  write_file_to_dongle() 999: No devices (not a failure site"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    ?  write_file_to_dongle() 433: another\\x1b[2J message (a changed "
                        "message: this library logs \"SHCreateFile: can not create file\" here)\n"),
              std::string::npos)
        << text;
    // What to do, once per decoded cause, from the failure table.
    EXPECT_NE(text.find(std::string("\nwhat to do\n  write_file_to_dongle() 433: ") +
                        kelmora::failure_site(kelmora::Failure::DeviceCreateFile).action +
                        "\n  write_file_to_disk() 91: " +
                        kelmora::failure_site(kelmora::Failure::DiskReadPcFile).action + "\n\n"),
              std::string::npos)
        << text;
    // The summary pads the month and day to two digits, unlike the log itself, which writes this
    // date as 2026/2/14.
    EXPECT_NE(text.find("2026/02/14         3\n"), std::string::npos) << text;
}

TEST(Summary, ListsABoundedNumberOfCausesAndDays) {
    // A hostile log of a new cause on a new day in every line: the lists
    // stop growing, and the lines beyond them are counted.
    std::string log;
    // The days have the larger bound, 4096 against 256 causes, so 4106 lines overflow both lists
    // in one pass.
    const size_t lines = kelmora::send::kMaxSummaryDays + 10;
    for (size_t i = 0; i < lines; ++i) {
        // Counts days in base 25, 12 and then years, as 300 is 25 * 12, so no date repeats. For i
        // = 4105 this gives 2013/9/6. Stopping at day 25 keeps every date valid, February
        // included.
        const kelmora::platform::LocalTime day = {static_cast<int>(2000 + i / 300),
                                                  static_cast<int>(1 + i / 25 % 12),
                                                  static_cast<int>(1 + i % 25), 0, 0, 0};
        // The running number serves as the site, which makes each line a cause of its own even
        // though function and message stay the same.
        log += formatted_line(day, kelmora::kDiskExport, static_cast<int32_t>(i), "x", 0);
    }
    std::istringstream in(log);
    const kelmora::send::Summary summary = kelmora::send::summarize_lines(in);
    EXPECT_EQ(summary.log_lines, lines);
    EXPECT_EQ(summary.causes.size(), kelmora::send::kMaxSummaryCauses);
    // 4106 - 256 = 3850 lines go uncounted by cause, yet log_lines above still includes them: a
    // full list must not lose lines from the totals.
    EXPECT_EQ(summary.other_cause_lines, lines - kelmora::send::kMaxSummaryCauses);
    EXPECT_EQ(summary.days.size(), kelmora::send::kMaxSummaryDays);
    EXPECT_EQ(summary.other_day_lines, 10u);
    std::ostringstream out;
    kelmora::send::write_summary(out, summary);
    // The expected texts spell out 256 and 4096, so changing either bound means changing the text
    // here as well.
    EXPECT_NE(out.str().find(std::to_string(lines - kelmora::send::kMaxSummaryCauses) +
                             "  lines of further causes, beyond the 256 listed\n"),
              std::string::npos);
    EXPECT_NE(out.str().find("10  on further days, beyond the 4096 listed\n"), std::string::npos);
}

TEST(LineReader, KeepsLinesWithinTheirBoundAndSkipsLongerOnes) {
    using Result = kelmora::send::LineReader::Result;
    // The bound covers the line ending: 511 bytes and an LF fit into 512, and so do 512 bytes at
    // the end of the input without one.
    constexpr size_t kMax = kelmora::send::kMaxLineBytes;
    const std::string fits(kMax - 1, 'a');  // with its LF, as long as a line may be
    struct Case {
        const char *what;
        std::string input;
        std::vector<std::pair<Result, std::string>> lines;
    };
    // The reader removes the LF but leaves a CR in place, so "b\r" comes back with it and a CR LF
    // costs two bytes of the bound. An LF at the end of the input does not produce a further empty
    // line.
    const Case cases[] = {
        {"nothing", "", {}},
        {"lines and their endings", "a\nb\r\n\nlast", {{Result::Line, "a"}, {Result::Line, "b\r"}, {Result::Line, ""}, {Result::Line, "last"}}},
        {"as long as a line may be", fits + "\n" + fits + "a", {{Result::Line, fits}, {Result::Line, fits + "a"}}},
        {"one byte longer, with its LF", fits + "a\nnext\n", {{Result::TooLong, ""}, {Result::Line, "next"}}},
        {"one byte longer, its CR LF", fits + "\r\nnext", {{Result::TooLong, ""}, {Result::Line, "next"}}},
        {"one byte longer, at the end", fits + "aa", {{Result::TooLong, ""}}},
        {"far longer, then a line", std::string(100'000, 'x') + "\nnext\n", {{Result::TooLong, ""}, {Result::Line, "next"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.input);
        kelmora::send::LineReader reader(in);
        std::string_view line;
        for (const auto &[result, text] : c.lines) {
            // Stops at the first wrong result, since after it the remaining expected lines would
            // be out of step with the reader.
            ASSERT_EQ(reader.next(line), result);
            // The text paired with TooLong is a placeholder and is not compared; what line holds
            // after such a result is left open.
            if (result == Result::Line) {
                EXPECT_EQ(line, text);
            }
        }
        // Also catches an overlong line handed out in pieces: the 100,000 bytes must give a single
        // TooLong, not one for each 512 read.
        EXPECT_EQ(reader.next(line), Result::End);
    }

    // A read error ends the input as an error, never as its end.
    FailingBuffer failing("first\nsecond");
    std::istream in(&failing);
    kelmora::send::LineReader reader(in);
    std::string_view line;
    ASSERT_EQ(reader.next(line), Result::Line);
    EXPECT_EQ(line, "first");
    // The bytes of "second" were read before the failure but have no ending, so they must not be
    // passed off as a last line. The error is also lasting: asking again gives it again.
    EXPECT_EQ(reader.next(line), Result::Error);
    EXPECT_EQ(reader.next(line), Result::Error);
}

TEST(Explain, ShowsControlBytesAsEscapes) {
    using kelmora::send::printable;
    // A tab and a backslash pass through unchanged. The output is meant for reading and cannot be
    // turned back, since a logged backslash followed by "x1b" looks the same as an escaped byte.
    EXPECT_EQ(printable("plain text\twith a tab, ~ and \\"), "plain text\twith a tab, ~ and \\");
    // The length of 10 is needed because the text holds a NUL, at which a plain literal would end.
    // Bytes from 0x80 up are escaped one by one, so a two-byte UTF-8 letter becomes two escapes.
    EXPECT_EQ(printable(std::string("\x1b[2J\r\n\0\x7f\xc3\xbc", 10)), "\\x1b[2J\\x0d\\x0a\\x00\\x7f\\xc3\\xbc");

    // What a hostile log puts in the fields that are shown: the message of
    // a known site, the version.
    std::string line = formatted_line(kTime, kelmora::kDongleExport, 433,
                                      "SHCreateFile\x1b]0;owned\x07", 0);
    // The semicolon inside the message does not end it: the value is set off by a semicolon and a
    // tab together.
    EXPECT_EQ(explained(line),
              "line 1: write_file_to_dongle() site 433: a changed message: "
              "\"SHCreateFile\\x1b]0;owned\\x07\" here, \"SHCreateFile: can not create file\" in "
              "this library, skipped\n");
    line = formatted_line(kTime, kelmora::kDongleExport, 472, "can not load VEDorur.DLL", 0);
    line.replace(line.find("v1.0.1"), 6, "v\x1b[31m");
    EXPECT_NE(explained(line).find("note:    logged by version v\\x1b[31m;"), std::string::npos)
        << explained(line);
}

TEST(Summary, OfNothing) {
    std::istringstream in("");
    std::ostringstream out;
    kelmora::send::write_summary(out, kelmora::send::summarize_lines(in));
    // The whole output is compared: with nothing to list there are no headings, and with no stray
    // lines the bracketed counts are left out too.
    EXPECT_EQ(out.str(), "0 log lines, 0 other lines skipped\n");
}

TEST(ResultMeaning, NamesEveryCauseOfACode) {
    using kelmora::send::result_meaning;
    for (const FailureSite &row : kFailureSites) {
        SCOPED_TRACE(std::string(row.function) + " " + std::to_string(row.code));
        EXPECT_NE(result_meaning(row.function, row.code).find(row.cause), std::string::npos);
    }
    EXPECT_EQ(result_meaning(kelmora::kDiskExport, 0), "success");
    EXPECT_EQ(result_meaning(kelmora::kDiskExport, -3), "the PC file holds fewer than 144 bytes");
    // A code with several causes says that the log line tells them apart.
    EXPECT_NE(result_meaning(kelmora::kDongleExport, -3).find("(the log line tells which)"),
              std::string::npos);
    // The failures that leave no log line are named too, in their rows'
    // words.
    for (const kelmora::UnloggedFailure &row : kelmora::kUnloggedFailures) {
        SCOPED_TRACE(row.name);
        const std::string meaning = result_meaning(row.function, row.code);
        const size_t cause = meaning.find(row.cause);
        ASSERT_NE(cause, std::string::npos) << meaning;
        EXPECT_NE(meaning.substr(0, cause).rfind("without a log line"), std::string::npos)
            << meaning;
    }
    EXPECT_NE(result_meaning(kelmora::kDongleExport, -1)
                  .find("(the log line tells which; with none, one of those without a log line)"),
              std::string::npos);
    EXPECT_EQ(result_meaning(kelmora::kDiskExport, -7),
              "not a result code of write_file_to_disk()");
}

}  // namespace
