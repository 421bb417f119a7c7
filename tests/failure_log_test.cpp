// The failure log as the exports leave it: its folder, its line format,
// its line endings, and what happens when it cannot be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "kelmora_vedorur.h"
#include "support/disk.h"

namespace {

using kt::Bytes;
namespace fs = std::filesystem;

class FailureLog : public kt::DiskTest {
protected:
    void SetUp() override {
        kt::DiskTest::SetUp();
        missing = dir / "missing.bin";
        folder = kt::as_prefix(out);
    }

    // Fails with -2 at site 85: the PC file does not exist.
    int32_t fail_once() const { return to_disk(missing, folder); }

    fs::path missing;
    std::string folder;
};

std::string local_stamp(std::time_t when) {
    std::tm parts = *std::localtime(&when);
    char text[64] = {};
    std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

TEST_F(FailureLog, FirstFailureCreatesTheFolderAndOneLine) {
    ASSERT_FALSE(fs::exists(kt::log_folder()));
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(fail_once(), -2);
    const std::time_t after = std::time(nullptr);

    EXPECT_TRUE(fs::is_directory(kt::log_folder()));
    kt::expect_only_log_line("write_file_to_disk", 85, "open PC file failed", 0);
    const kt::LogLine line = kt::log_lines().at(0);
    const std::string stamp = line.date + " " + line.time;
    EXPECT_TRUE(stamp == local_stamp(before) || stamp == local_stamp(after))
        << stamp << " is not the local time of the call";
}

TEST_F(FailureLog, DateIsUnpaddedAndTimeIsPadded) {
    EXPECT_EQ(fail_once(), -2);
    const kt::LogLine line = kt::log_lines().at(0);
    EXPECT_TRUE(std::regex_match(line.date, std::regex(R"(\d{4}/[1-9]\d?/[1-9]\d?)"))) << line.date;
    EXPECT_TRUE(std::regex_match(line.time, std::regex(R"(\d\d:\d\d:\d\d)"))) << line.time;
}

TEST_F(FailureLog, EachFailureAppendsOneLineWithThePlatformsEnding) {
    EXPECT_EQ(fail_once(), -2);
    EXPECT_EQ(write_file_to_disk("abc", record.data(), 128, missing.string().c_str(), folder.c_str()), -1);
    EXPECT_EQ(fail_once(), -2);

    const std::vector<kt::LogLine> lines = kt::log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].site, 85);
    EXPECT_EQ(lines[1].site, 72);
    EXPECT_EQ(lines[2].site, 85);

    const std::string text = kt::log_text();
    size_t line_feeds = 0, crlf = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++line_feeds;
        if (i > 0 && text[i - 1] == '\r') ++crlf;
    }
    EXPECT_EQ(line_feeds, 3u);
#if defined(_WIN32)
    EXPECT_EQ(crlf, 3u) << "Windows lines end in CR LF";
#else
    EXPECT_EQ(crlf, 0u) << "POSIX lines end in LF";
#endif
}

TEST_F(FailureLog, NegativeValueKeepsItsSign) {
    const fs::path pc = dir / "record.bin";
    Bytes file = record;
    file[50] = 0xFF;
    kt::write_bytes(pc, file);
    EXPECT_EQ(to_disk(pc, folder), -4);
    EXPECT_NE(kt::log_text().find(";\treturn value=-1"), std::string::npos) << kt::log_text();
}

// When the log cannot be opened the entry is dropped and the export still
// returns its own code.
TEST_F(FailureLog, UnwritableLogDropsTheEntry) {
    struct Case {
        const char *label;
        void (*block)();
        bool (*untouched)();
    };
    const Case cases[] = {
        {"plain file in place of the folder",
         [] { kt::write_bytes(kt::log_folder(), Bytes{'x'}); },
         [] { return kt::read_bytes(kt::log_folder()) == Bytes{'x'}; }},
        {"folder in place of the file", [] { fs::create_directories(kt::log_file()); },
         [] { return fs::is_directory(kt::log_file()) && fs::is_empty(kt::log_file()); }},
    };
    for (const Case &c : cases) {
        kt::reset_log();
        c.block();
        EXPECT_EQ(fail_once(), -2) << c.label;
        EXPECT_TRUE(c.untouched()) << c.label;
    }
    kt::reset_log();
}

// A log whose last line was cut short, as an append that only part of a
// line reached on a full disk leaves it: the next entry starts with a line
// ending, in the same write, and is written once; the cut line stays as it
// is. An empty log gets no line ending first.
TEST_F(FailureLog, EntryAfterACutLineStartsALineOfItsOwnAndIsWrittenOnce) {
    struct Case {
        const char *label;
        std::string before;
    };
    const Case cases[] = {
        {"cut line", "[2026/2/3 09:05:07] kelmora_log: Fs dll ver"},
        {"cut after the carriage return", "[2026/2/3 09:05:07] partial\r"},
        {"empty log", ""},
    };
    for (const Case &c : cases) {
        kt::reset_log();
        fs::create_directories(kt::log_folder());
        kt::write_bytes(kt::log_file(), Bytes(c.before.begin(), c.before.end()));
        EXPECT_EQ(fail_once(), -2) << c.label;
        EXPECT_EQ(fail_once(), -2) << c.label;

        const std::string text = kt::log_text();
        ASSERT_EQ(text.compare(0, c.before.size(), c.before), 0) << c.label << ": " << text;
        const std::string added = text.substr(c.before.size());
        const std::string ending = c.before.empty() ? "" : kt::kLineEnding;
        ASSERT_EQ(added.compare(0, ending.size(), ending), 0) << c.label << ": " << text;
        const std::vector<std::string> entries = kt::split_lines(added.substr(ending.size()));
        ASSERT_EQ(entries.size(), 2u) << c.label << ": one entry a failure\n" << text;
        for (std::string entry : entries) {
            if (!entry.empty() && entry.back() == '\r') entry.pop_back();
            EXPECT_TRUE(kt::parse_log_line(entry).has_value()) << c.label << ": " << entry;
        }
        EXPECT_EQ(text.substr(text.size() - std::strlen(kt::kLineEnding)), kt::kLineEnding);
    }
    kt::reset_log();
}

// A log that the caller may append to but not read still gets its entry,
// appended without the look at its last byte. Windows: another program (a
// log shipper) holds the log open for appending and shares it for writing
// only; holding it without sharing writes keeps every other writer out.
// POSIX: the log's mode lets its owner write only, and a child process
// without the rights that pass over a file's mode writes it.
#if defined(_WIN32)
TEST_F(FailureLog, LogHeldWithoutReadSharingStillGetsTheEntry) {
    struct Case {
        const char *label;
        DWORD share;
        bool written;
    };
    const Case cases[] = {
        {"shared for writing only", FILE_SHARE_WRITE, true},
        {"not shared at all", 0, false},
    };
    for (const Case &c : cases) {
        kt::reset_log();
        fs::create_directories(kt::log_folder());
        const std::string before = "[2026/2/3 09:05:07] an earlier line\r\n";
        kt::write_bytes(kt::log_file(), Bytes(before.begin(), before.end()));
        const HANDLE holder = CreateFileW(kt::log_file().c_str(), FILE_APPEND_DATA, c.share,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.label;
        EXPECT_EQ(fail_once(), -2) << c.label;
        CloseHandle(holder);

        const std::vector<std::string> lines = kt::split_lines(kt::log_text());
        ASSERT_EQ(lines.size(), c.written ? 2u : 1u) << c.label << ": " << kt::log_text();
        EXPECT_EQ(lines[0] + "\n", before) << c.label;
        if (c.written) {
            ASSERT_EQ(lines[1].back(), '\r') << c.label;
            const auto entry = kt::parse_log_line(lines[1].substr(0, lines[1].size() - 1));
            ASSERT_TRUE(entry.has_value()) << c.label << ": " << lines[1];
            EXPECT_EQ(entry->site, 85) << c.label;
        }
    }
    kt::reset_log();
}
#else
TEST_F(FailureLog, LogTheCallerMayAppendToButNotReadStillGetsTheEntry) {
    fs::create_directories(kt::log_folder());
    fs::permissions(kt::log_folder(), fs::perms(0755));
    const std::string before = "[2026/2/3 09:05:07] an earlier line\n";
    kt::write_bytes(kt::log_file(), Bytes(before.begin(), before.end()));
    fs::permissions(kt::log_file(), fs::perms(0222));

    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without the rights that pass over a file's mode (root's), the
        // owner of the log may only write to it. The child keeps its user,
        // so that it can still write its coverage counters.
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0) _exit(3);
        for (const int right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[right / 32].effective &= ~(1u << (right % 32));
        if (syscall(SYS_capset, &header, data) != 0) _exit(3);
        // The log cannot be read by this caller: the right to append only.
        if (open(kt::log_file().c_str(), O_RDONLY) >= 0 || errno != EACCES) _exit(4);
        const int status = fail_once() == -2 ? 0 : 5;
#if defined(KELMORA_COVERAGE)
        std::exit(status);  // the counters are written by exit handlers, which _exit skips
#else
        _exit(status);
#endif
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::permissions(kt::log_file(), fs::perms(0644));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: the rights were kept; 4: the log was readable; 5: the code";

    const std::vector<std::string> lines = kt::split_lines(kt::log_text());
    ASSERT_EQ(lines.size(), 2u) << kt::log_text();
    EXPECT_EQ(lines[0] + "\n", before);
    const auto entry = kt::parse_log_line(lines[1]);
    ASSERT_TRUE(entry.has_value()) << lines[1];
    EXPECT_EQ(entry->site, 85);
}
#endif

#if !defined(_WIN32)
// A log that may not be written at all (an immutable file: EPERM for every
// open for writing) drops the entry; the call returns its own code.
TEST_F(FailureLog, ImmutableLogDropsTheEntry) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mark the log immutable";
    fs::create_directories(kt::log_folder());
    kt::write_bytes(kt::log_file(), Bytes{'x', '\n'});
    const int fd = open(kt::log_file().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system of the log keeps no file flags";
    }
    int immutable = flags | FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system of the log refuses the immutable flag";
    }
    EXPECT_EQ(fail_once(), -2);
    EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    close(fd);
    EXPECT_EQ(kt::read_bytes(kt::log_file()), (Bytes{'x', '\n'}));
}
#endif

#if !defined(_WIN32)
// The same with a write that really stops part-way: the file may not grow
// past a limit, so the first entry's append is cut short. Once the limit is
// lifted, the next entry is a whole line again.
TEST_F(FailureLog, AppendCutShortByTheFileSizeLimitIsFollowedByAWholeLine) {
    EXPECT_EQ(fail_once(), -2);
    const uintmax_t first = fs::file_size(kt::log_file());

    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit limit = {}, saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(first + 40);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(fail_once(), -2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
    ASSERT_EQ(fs::file_size(kt::log_file()), first + 40) << "the append was not cut short";

    EXPECT_EQ(fail_once(), -2);
    const std::vector<std::string> lines = kt::split_lines(kt::log_text());
    ASSERT_EQ(lines.size(), 3u) << kt::log_text();
    EXPECT_TRUE(kt::parse_log_line(lines[0]).has_value());
    EXPECT_FALSE(kt::parse_log_line(lines[1]).has_value()) << "the cut line";
    EXPECT_EQ(lines[1].size(), 40u) << "the cut line, left as it is";
    EXPECT_EQ(lines[1].rfind("[", 0), 0u) << "the start of an entry";
    EXPECT_TRUE(kt::parse_log_line(lines[2]).has_value()) << kt::log_text();
}
#endif

#if !defined(_WIN32)
// Whole lines under concurrency are checked on the POSIX build only: Wine 8
// does not append atomically through FILE_APPEND_DATA across threads (two
// writers can land at one offset), which Windows itself does.
TEST_F(FailureLog, ConcurrentFailuresLeaveWholeSeparateLines) {
    constexpr int kThreads = 8;
    constexpr int kCallsEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < kCallsEach; ++i) EXPECT_EQ(fail_once(), -2);
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(kt::concurrent_log_lines().size(), static_cast<size_t>(kThreads * kCallsEach));
}

TEST_F(FailureLog, FailuresInSeveralProcessesLeaveWholeSeparateLines) {
    constexpr int kProcesses = 4;
    constexpr int kCallsEach = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < kCallsEach; ++i) (void)fail_once();
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(kt::concurrent_log_lines().size(), static_cast<size_t>(kProcesses * kCallsEach));
}
#endif

}  // namespace
