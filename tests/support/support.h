// Helpers shared by the tests: scratch folders, records, the failure log,
// the environment, and the simulated device's journal.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kt {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tag = std::array<uint8_t, 4>;

// The exports, by the names their log lines carry.
inline constexpr char kDiskExport[] = "write_file_to_disk";
inline constexpr char kDongleExport[] = "write_file_to_dongle";

#if defined(_WIN32)
inline constexpr char kSeparator[] = "\\";
inline constexpr char kLineEnding[] = "\r\n";
#else
inline constexpr char kSeparator[] = "/";
inline constexpr char kLineEnding[] = "\n";
#endif

// ---- files ------------------------------------------------------------------

// An empty folder of the current test's own, under the working directory.
fs::path scratch_dir();
// A folder path as the exports take it: with its closing separator.
std::string as_prefix(const fs::path &folder);

Bytes read_bytes(const fs::path &path);
void write_bytes(const fs::path &path, const Bytes &bytes);
// Names of the regular files in `folder`, sorted.
std::vector<std::string> file_names(const fs::path &folder);

// A path on the build machine (as ctest sees it), in the form this program
// opens: unchanged on POSIX, through Wine's Z: drive on Windows.
fs::path build_machine_path(const std::string &posix_path);

// ---- records ----------------------------------------------------------------

// A 144-byte transfer record: `tag`, then 140 payload bytes from `seed`.
Bytes transfer_record(const Tag &tag, uint8_t seed = 1);
// A 128-byte follow-up record from `seed`.
Bytes follow_up_record(uint8_t seed = 7);
Bytes payload_of(const Bytes &record);
std::string tag_text(const Tag &tag);

// ---- the failure log --------------------------------------------------------

fs::path log_folder();
fs::path log_file();
// Removes the log file and its folder, so a test sees only its own lines.
void reset_log();

// The library's version as its log lines give it.
inline constexpr char kLogVersion[] = "v1.0.1";

struct LogLine {
    std::string date;  // "Y/M/D"
    std::string time;  // "hh:mm:ss"
    std::string version;
    std::string function;
    int site;
    std::string message;
    int value;
};

// One log line, without its ending; nothing when the text is not one.
std::optional<LogLine> parse_log_line(const std::string &line);

// A log line that a test expects of the export it calls.
struct Logged {
    int site;
    const char *message;
    int value;
};

// The log's lines, without their endings. Fails the test when a line does
// not end with the platform's ending or does not parse.
std::vector<LogLine> log_lines();
// The same for a log written by failures at the same moment: an entry that
// looked at the log's last byte while another was half written starts
// with a line ending of its own, which leaves an empty line; empty lines
// are skipped, and every other line must be a whole entry.
std::vector<LogLine> concurrent_log_lines();
std::string log_text();

// Checks that the log holds exactly one line, for this failure.
void expect_only_log_line(const std::string &function, int site, const std::string &message,
                          int value);

// ---- environment ------------------------------------------------------------

void set_env(const char *name, const std::string &value);
void unset_env(const char *name);

// Sets a variable for the rest of the scope, then removes it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
};

// ---- console ----------------------------------------------------------------

// Captures what the library prints to standard output while `call` runs.
template <typename Call>
std::string capture_stdout(Call call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> split_lines(const std::string &text);

}  // namespace kt
