// PC files, response files and log files that are not plain files: a
// folder given as the PC file, a pipe (Windows) and FIFOs (POSIX), which
// never make a call wait.
#include <cstdio>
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
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "kelmora_vedorur.h"
#include "support/disk.h"

namespace {

using kt::Bytes;
namespace fs = std::filesystem;

class SpecialFiles : public kt::DiskTest {
protected:
    void SetUp() override {
        kt::DiskTest::SetUp();
        fs::create_directory(out);
    }
};

// A folder is a PC file that cannot be opened, on every build (POSIX opens
// it and then finds it a folder; Windows cannot open it): the call fails
// once with -2, without a file.
TEST_F(SpecialFiles, FolderAsPcFileFailsWithoutWaiting) {
    struct Case {
        const char *function;
        bool disk;
        int site;
    };
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    for (const Case &c :
         {Case{"write_file_to_disk", true, 85}, Case{"write_file_to_dongle", false, 175}}) {
        kt::reset_log();
        const int32_t code =
            c.disk ? to_disk(folder, kt::as_prefix(out))
                   : write_file_to_dongle("abc", record.data(), 144, folder.string().c_str(),
                                          "0:\\request\\", 2, 305);
        EXPECT_EQ(code, -2) << c.function;
        kt::expect_only_log_line(c.function, c.site, "open PC file failed", 0);
    }
    EXPECT_TRUE(fs::is_empty(out));
}

#if defined(_WIN32)

// A pipe as the PC file is never waited on: the call takes the bytes
// already in it. With a server that never writes both exports fail at once
// with 0 bytes read; with one that sends 100 bytes and stays connected the
// count is what had arrived when the library looked, 0 or 100. A call that
// waits after all ends the test program after 30 s.
TEST_F(SpecialFiles, PipeAsPcFileIsNeverWaitedOn) {
    struct Case {
        const char *function;
        bool disk;
        int site;
        DWORD sent;
    };
    const Case cases[] = {
        {"write_file_to_disk", true, 91, 0},
        {"write_file_to_dongle", false, 184, 0},
        {"write_file_to_disk", true, 91, 100},
        {"write_file_to_dongle", false, 184, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + ", bytes sent: " + std::to_string(c.sent));
        kt::reset_log();
        const std::string pc =
            std::string("\\\\.\\pipe\\kelmora_record_") + std::to_string(GetCurrentProcessId());
        const HANDLE server = CreateNamedPipeA(pc.c_str(), PIPE_ACCESS_OUTBOUND,
                                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread writer([&] {
            if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD written = 0;
                if (c.sent > 0) (void)WriteFile(server, record.data(), c.sent, &written, nullptr);
            }
            // Connected until the call has returned: an end of the pipe
            // would end a waiting read too.
            (void)WaitForSingleObject(done, INFINITE);
        });
        int32_t code = 1;
        const HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread call([&] {
            code = c.disk ? to_disk(pc, kt::as_prefix(out))
                          : write_file_to_dongle("abc", record.data(), 144, pc.c_str(),
                                                 "0:\\request\\", 2, 305);
            (void)SetEvent(returned);
        });
        if (WaitForSingleObject(returned, 30000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the call waits on the pipe";
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        call.join();
        (void)SetEvent(done);
        // A connect still pending (the call never opened the pipe) ends
        // when a client comes; an instance already connected refuses one.
        const HANDLE client = CreateFileA(pc.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                          nullptr);
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        writer.join();
        CloseHandle(returned);
        CloseHandle(done);
        CloseHandle(server);

        EXPECT_EQ(code, -3);
        const std::vector<kt::LogLine> lines = kt::log_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].function, c.function);
        EXPECT_EQ(lines[0].site, c.site);
        EXPECT_EQ(lines[0].message, "read PC file failed");
        if (c.sent == 0) {
            EXPECT_EQ(lines[0].value, 0);
        } else {
            EXPECT_TRUE(lines[0].value == 0 || lines[0].value == 100) << lines[0].value;
        }
    }
    EXPECT_TRUE(fs::is_empty(out));
}

#else

// A FIFO never makes a call wait: the PC file gives the bytes already in
// it, a response file takes what fits at once, and the failure log takes
// nothing. An alarm ends the test program if a call waits after all.
class FifoFiles : public SpecialFiles {
protected:
    void SetUp() override {
        SpecialFiles::SetUp();
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous_pipe), 0);
        (void)alarm(30);
    }
    void TearDown() override {
        (void)alarm(0);
        for (int fd : held)
            if (fd >= 0) (void)::close(fd);
        (void)sigaction(SIGPIPE, &previous_pipe, nullptr);
        // A FIFO in place of the log file is no log for the tests after.
        kt::reset_log();
    }

    fs::path make_fifo(const fs::path &path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }
    // Opens both ends at once, so that the FIFO has a reader and a writer
    // that stay for the whole test.
    int hold(const fs::path &fifo) {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0) << fifo;
        held.push_back(fd);
        return fd;
    }
    // A PC file that holds the record.
    fs::path pc_path() const {
        const fs::path pc = dir / "record.bin";
        kt::write_bytes(pc, record);
        return pc;
    }
    int32_t to_dongle(const fs::path &pc) {
        return write_file_to_dongle("abc", record.data(), 144, pc.c_str(), "0:\\request\\", 2,
                                    305);
    }

    std::vector<int> held;
    struct sigaction previous_pipe = {};
};

TEST_F(FifoFiles, PcFileGivesOnlyTheBytesAlreadyThere) {
    struct Case {
        const char *label;
        size_t waiting;  // bytes the writer has sent; it stays connected unless 0
    };
    for (const Case &c : {Case{"no writer", 0}, Case{"a writer that sent 100 bytes", 100}}) {
        SCOPED_TRACE(c.label);
        const fs::path pc = make_fifo(dir / ("record" + std::to_string(c.waiting) + ".pipe"));
        if (c.waiting > 0) {
            const int fd = hold(pc);
            ASSERT_EQ(::write(fd, record.data(), c.waiting), static_cast<ssize_t>(c.waiting));
        }
        const int value = static_cast<int>(c.waiting);

        kt::reset_log();
        EXPECT_EQ(to_disk(pc, kt::as_prefix(out)), -3);
        kt::expect_only_log_line("write_file_to_disk", 91, "read PC file failed", value);

        if (c.waiting > 0) {
            ASSERT_EQ(::write(held.back(), record.data(), c.waiting), value);
        }
        kt::reset_log();
        EXPECT_EQ(to_dongle(pc), -3);
        kt::expect_only_log_line("write_file_to_dongle", 184, "read PC file failed", value);
    }
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(FifoFiles, ResponseFileWithoutReaderCannotBeOpened) {
    make_fifo(out / "abc_01020304_response.txt");
    EXPECT_EQ(to_disk(pc_path(), kt::as_prefix(out)), -5);
    kt::expect_only_log_line("write_file_to_disk", 111, "open disk file failed", 0);
}

// A full FIFO takes no byte of the payload at once: the write fails.
TEST_F(FifoFiles, ResponseFileThatIsFullTakesNoBytes) {
    const int fd = hold(make_fifo(out / "abc_01020304_response.txt"));
    std::vector<uint8_t> filler(4096, 0xEE);
    while (::write(fd, filler.data(), filler.size()) > 0) {
    }
    EXPECT_EQ(to_disk(pc_path(), kt::as_prefix(out)), -6);
    kt::expect_only_log_line("write_file_to_disk", 119, "write disk file failed", 0);
}

// A FIFO in place of the log file takes no line, also with a reader
// waiting on it, and the call returns its own code.
TEST_F(FifoFiles, LogFileThatIsAFifoDropsTheLine) {
    fs::create_directories(kt::log_folder());
    const int fd = hold(make_fifo(kt::log_file()));
    EXPECT_EQ(to_disk(dir / "missing.bin", kt::as_prefix(out)), -2);
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), -1) << "a line reached the FIFO";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(fs::is_fifo(kt::log_file()));
}

#endif

}  // namespace
