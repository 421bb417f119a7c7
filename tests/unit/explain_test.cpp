// The log explainer decodes every line the library can log, and skips, with
// a report, text that is not a log line or names a site it does not know.
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>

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

const kelmora::platform::LocalTime kTime = {2026, 2, 3, 9, 5, 7};

std::string explained(const std::string &line) {
    std::ostringstream out;
    kelmora::send::write_explanation(out, 1, explain_line(line));
    return out.str();
}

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

        const std::string text =
            explained(formatted_line(kTime, row.function, row.site, row.message, 0));
        EXPECT_NE(text.find(std::string("cause:   ") + row.cause + "\n"), std::string::npos)
            << text;
        // The host gets a device step's code only when no later step of
        // the same write logs after it.
        const std::string result =
            kelmora::send::later_step_may_log(row)
                ? " returned unless a later step of the same call failed too\n"
                : " returned to the host\n";
        EXPECT_NE(text.find("result:  " + std::to_string(row.code) + result), std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("value:   0 (") + row.value), std::string::npos) << text;
    }
}

TEST(Explain, SkipsTextThatIsNotALogLine) {
    const std::string good =
        formatted_line(kTime, kelmora::kDiskExport, 91, "read PC file failed", 143);
    auto changed = [&good](const std::string &from, const std::string &to) {
        std::string line = good;
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return line.replace(at, from.size(), to);
    };
    const std::pair<const char *, std::string> cases[] = {
        {"empty", ""},
        {"plain text", "the device was unplugged\n"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"month 13", changed("2026/2/3", "2026/13/3")},
        {"day 0", changed("2026/2/3", "2026/2/0")},
        {"unpadded hour", changed("09:05:07", "9:05:07")},
        {"minute 60", changed("09:05:07", "09:60:07")},
        {"other program", changed("kelmora_log:", "other_log:")},
        {"no version", changed("version is v1.0.1, ", "version is , ")},
        {"no brackets after the name", changed("write_file_to_disk()", "write_file_to_disk")},
        {"no function name", changed("write_file_to_disk()", "()")},
        {"site not a number", changed("number:91", "number:9x1")},
        {"no blank after the site", changed("number:91 ", "number:91")},
        {"no tab before the value", changed(";\treturn", "; return")},
        {"value not a number", changed("value=143", "value=14three")},
        {"value with a plus sign", changed("value=143", "value=+143")},
        {"value beyond 32 bits", changed("value=143", "value=4294967296")},
        {"text after the value", changed("value=143", "value=143 ok")},
        {"a second line ending", good + "\n"},
    };
    for (const auto &[what, line] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(explain_line(line).verdict, Verdict::NotALogLine) << line;
        EXPECT_EQ(explained(line), "line 1: not a log line, skipped\n");
    }
    // The extremes of the 32-bit fields still parse.
    EXPECT_EQ(explain_line(changed("value=143", "value=-2147483648")).entry.value, INT32_MIN);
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
        EXPECT_EQ(explanation.entry.function, c.function);
        EXPECT_EQ(explanation.entry.site, c.site);
        const std::string text = explained(line);
        EXPECT_NE(text.find(std::string(c.function) + "() site " + std::to_string(c.site)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("skipped"), std::string::npos) << text;
        EXPECT_EQ(text.find("cause:"), std::string::npos) << text;
    }
}

TEST(Explain, NotesWhatALineDoesNotFit) {
    std::string other_version =
        formatted_line(kTime, kelmora::kDongleExport, 472, "can not load VEDorur.DLL", 0);
    other_version.replace(other_version.find("v1.0.1"), 6, "v2.0");
    EXPECT_NE(explained(other_version).find("note:    logged by version v2.0"), std::string::npos);

    const std::string odd_value =
        formatted_line(kTime, kelmora::kDiskExport, 72, "input parameters not match", 3);
    EXPECT_NE(explained(odd_value).find("value:   3 (always 0; this line says otherwise)"),
              std::string::npos)
        << explained(odd_value);
}

TEST(Explain, ExplainsALogFileLineByLine) {
    std::istringstream in(
        formatted_line(kTime, kelmora::kDiskExport, 91, "read PC file failed", 143, "\r\n") +
        "\r\n" +
        "not a log line\n" +
        formatted_line(kTime, kelmora::kDongleExport, 433, "SHCreateFile: can not create file",
                       31, "\r\n") +
        formatted_line(kTime, kelmora::kDongleExport, 999, "No devices", 0));
    std::ostringstream out;
    const auto totals = kelmora::send::explain_lines(in, out);
    EXPECT_EQ(totals.decoded, 2u);
    EXPECT_EQ(totals.skipped, 2u);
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
    EXPECT_NE(text.find("2 lines explained, 2 skipped\n"), std::string::npos) << text;
}

TEST(Summary, CountsCausesDaysAndStrayLines) {
    using kelmora::kDongleExport;
    const kelmora::platform::LocalTime day1_late = {2026, 2, 3, 10, 0, 0};
    const kelmora::platform::LocalTime day1_early = {2026, 2, 3, 8, 0, 0};
    const kelmora::platform::LocalTime day2 = {2026, 2, 14, 23, 59, 59};
    const char create[] = "SHCreateFile: can not create file";
    std::istringstream in(
        formatted_line(kTime, kDongleExport, 433, create, 31, "\r\n") +
        formatted_line(day1_late, kDongleExport, 433, create, 5) + "printer out of paper\n" +
        "\n" + formatted_line(day2, kelmora::kDiskExport, 91, "read PC file failed", 143) +
        formatted_line(day1_early, kDongleExport, 433, create, 31) +
        formatted_line(day2, kDongleExport, 999, "No devices", 0) +
        formatted_line(day2, kDongleExport, 433, "another message", 0) +
        formatted_line(kTime, kDongleExport, 472, "can not load VEDorur.DLL", 0).substr(0, 40) +
        "\n");
    const kelmora::send::Summary summary = kelmora::send::summarize_lines(in);
    EXPECT_EQ(summary.log_lines, 6u);
    EXPECT_EQ(summary.stray_lines, 2u);
    EXPECT_EQ(summary.blank_lines, 1u);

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
    EXPECT_EQ(summary.causes[3].message, "another message");
    EXPECT_EQ(summary.causes[3].row, nullptr);

    ASSERT_EQ(summary.days.size(), 2u);
    EXPECT_EQ(summary.days[0].day, 3);
    EXPECT_EQ(summary.days[0].count, 3u);
    EXPECT_EQ(summary.days[1].day, 14);
    EXPECT_EQ(summary.days[1].count, 3u);

    std::ostringstream out;
    kelmora::send::write_summary(out, summary);
    const std::string text = out.str();
    EXPECT_NE(text.find("6 log lines, 2 other lines skipped\n"), std::string::npos) << text;
    EXPECT_NE(text.find("        3  2026/02/03 08:00:00  2026/02/03 10:00:00    -6  "
                        "write_file_to_dongle() 433: SHCreateFile: can not create file\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   ?  write_file_to_dongle() 999: No devices (not a failure site"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2026/02/14         3\n"), std::string::npos) << text;
}

TEST(Summary, OfNothing) {
    std::istringstream in("");
    std::ostringstream out;
    kelmora::send::write_summary(out, kelmora::send::summarize_lines(in));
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
    // The one failure that leaves no log line is named too.
    EXPECT_NE(result_meaning(kelmora::kDongleExport, -1).find("without a log line"),
              std::string::npos);
    EXPECT_EQ(result_meaning(kelmora::kDiskExport, -7),
              "not a result code of write_file_to_disk()");
}

}  // namespace
