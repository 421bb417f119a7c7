/*
 * Holds the file, record, log and environment helpers that the fixtures build on. The log checks
 * run in layers: log_text reads the whole file, parse_log cuts it at the platform's line ending,
 * and parse_log_line turns each piece into fields. The log folder is one fixed path shared by all
 * tests, so reset_log has to come before the call whose lines a test wants to check.
 */
#include "support/support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "test_config.h"

namespace kt {

fs::path scratch_dir() {
    // This is null outside a running test, so scratch_dir can be called only from a test body or
    // its fixture.
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would create nested folders:
    // "Close/DiskClose" becomes "Close_DiskClose".
    std::replace(name.begin(), name.end(), '/', '_');
    fs::path dir = fs::current_path() / "scratch" / name;
    // Clears what an earlier run left behind. Nothing removes the folder after the test, so its
    // files remain for inspection.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string as_prefix(const fs::path &folder) { return folder.string() + kSeparator; }

Bytes read_bytes(const fs::path &path) {
    // A file that cannot be opened reads as empty, so callers cannot tell a missing file from one
    // of zero bytes.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> file_names(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order, so sorting is what lets tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path build_machine_path(const std::string &posix_path) {
#if defined(_WIN32)
    std::string path = "Z:" + posix_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
#else
    return posix_path;
#endif
}

Bytes transfer_record(const Tag &tag, uint8_t seed) {
    Bytes record(tag.begin(), tag.end());
    // The cast wraps at 256: from seed 1 the bytes run 1, 4, 7 and so on, and at i = 85 the sum
    // 256 becomes 0.
    for (int i = 0; i < 140; ++i) record.push_back(static_cast<uint8_t>(seed + i * 3));
    return record;
}

Bytes follow_up_record(uint8_t seed) {
    Bytes record;
    for (int i = 0; i < 128; ++i) record.push_back(static_cast<uint8_t>(seed + i * 5));
    return record;
}

// Skips the four tag bytes, so 144 bytes give 140. The record must hold at least four bytes.
Bytes payload_of(const Bytes &record) { return Bytes(record.begin() + 4, record.end()); }

std::string tag_text(const Tag &tag) {
    // Eight hexadecimal digits and the terminating zero; snprintf would cut the last digit in a
    // smaller array.
    char text[9] = {};
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);
    return text;
}

fs::path log_folder() { return KELMORA_TEST_LOG_FOLDER; }
fs::path log_file() { return log_folder() / "log.txt"; }

void reset_log() {
    std::error_code ignored;
    fs::remove_all(log_folder(), ignored);
}

std::string log_text() {
    Bytes bytes = read_bytes(log_file());
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        // A last line without a newline is kept, while a closing newline adds no empty line:
        // "a\n\nb\n" gives "a", "" and "b".
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<LogLine> parse_log_line(const std::string &line) {
    // Static, so the expression is compiled once. The version field stops at the first comma,
    // whereas the message may itself contain commas and semicolons.
    static const std::regex pattern(
        R"(\[(\d+/\d+/\d+) (\d\d:\d\d:\d\d)\] kelmora_log: Fs dll version is ([^,]*), )"
        R"((\w+)\(\) line number:(-?\d+) (.*);\treturn value=(-?\d+))");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) return std::nullopt;
    return LogLine{m[1], m[2], m[3], m[4], std::stoi(m[5]), m[6], std::stoi(m[7])};
}

namespace {

std::vector<LogLine> parse_log(bool skip_empty) {
    const std::string text = log_text();
    std::vector<LogLine> lines;
    std::string::size_type start = 0;
    const std::string ending = kLineEnding;
    while (start < text.size()) {
        std::string::size_type end = text.find(ending, start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log line without its line ending: " << text.substr(start);
            // Without an ending there is no point to resume from, so parsing stops; a line that
            // merely fails to parse is reported and the next one is still read.
            break;
        }
        std::string line = text.substr(start, end - start);
        start = end + ending.size();
        if (skip_empty && line.empty()) continue;
        std::optional<LogLine> parsed = parse_log_line(line);
        if (!parsed) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        lines.push_back(std::move(*parsed));
    }
    return lines;
}

}  // namespace

std::vector<LogLine> log_lines() { return parse_log(false); }

std::vector<LogLine> concurrent_log_lines() { return parse_log(true); }

void expect_only_log_line(const std::string &function, int site, const std::string &message,
                          int value) {
    const std::vector<LogLine> lines = log_lines();
    // ASSERT_EQ returns from this helper, which keeps lines[0] from being read when the log is
    // empty. The calling test carries on.
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_EQ(lines[0].version, kLogVersion);
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].site, site);
    EXPECT_EQ(lines[0].message, message);
    EXPECT_EQ(lines[0].value, value);
}

void set_env(const char *name, const std::string &value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value.c_str());
#else
    // The last argument makes setenv replace a value that is already there.
    setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char *name) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, nullptr);
#else
    unsetenv(name);
#endif
}

ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name) {
    set_env(name, value);
}

// A value that the variable held before the scope is not restored.
ScopedEnv::~ScopedEnv() { unset_env(name_.c_str()); }

}  // namespace kt
