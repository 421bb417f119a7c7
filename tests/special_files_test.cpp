// PC files and response files that are not plain files: a folder given as
// the PC file, a pipe that breaks off in the middle of the record, and on
// POSIX pipes that deliver the record in pieces or take the payload only
// once a reader makes room, while signals interrupt the waiting reads and
// writes.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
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

// POSIX opens a folder for reading and then cannot read from it; Windows
// cannot open it at all. Either way the call fails once, without a file.
TEST_F(SpecialFiles, FolderAsPcFileFailsWithoutWaiting) {
    struct Case {
        const char *function;
        bool disk;
        int posix_site, windows_site;
    };
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    for (const Case &c : {Case{"write_file_to_disk", true, 91, 85},
                          Case{"write_file_to_dongle", false, 184, 175}}) {
        kt::reset_log();
        const int32_t code =
            c.disk ? to_disk(folder, kt::as_prefix(out))
                   : write_file_to_dongle("abc", record.data(), 144, folder.string().c_str(),
                                          "0:\\request\\", 2, 305);
#if defined(_WIN32)
        EXPECT_EQ(code, -2) << c.function;
        kt::expect_only_log_line(c.function, c.windows_site, "open PC file failed", 0);
#else
        EXPECT_EQ(code, -3) << c.function;
        kt::expect_only_log_line(c.function, c.posix_site, "read PC file failed", 0);
#endif
    }
    EXPECT_TRUE(fs::is_empty(out));
}

// The writer sends 100 bytes of the record and goes away: the read ends
// there, with an error on Windows and at the end of the data on POSIX.
TEST_F(SpecialFiles, PcFileThatBreaksOffIsAReadFailureWithTheBytesThatArrived) {
#if defined(_WIN32)
    const std::string pc =
        std::string("\\\\.\\pipe\\kelmora_record_") + std::to_string(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeA(pc.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread writer([&] {
        if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        DWORD written = 0;
        (void)WriteFile(server, record.data(), 100, &written, nullptr);
        (void)FlushFileBuffers(server);  // until the library has read them
        (void)CloseHandle(server);
    });
#else
    const fs::path pc = dir / "record.pipe";
    ASSERT_EQ(::mkfifo(pc.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(pc.c_str(), O_WRONLY);  // waits for the library to open it
        if (fd < 0) return;
        (void)::write(fd, record.data(), 100);
        (void)::close(fd);
    });
#endif
    const int32_t code = to_disk(pc, kt::as_prefix(out));
    writer.join();
    EXPECT_EQ(code, -3);
    kt::expect_only_log_line("write_file_to_disk", 91, "read PC file failed", 100);
    EXPECT_TRUE(fs::is_empty(out));
}

#if !defined(_WIN32)

std::atomic<int> g_signals{0};

void count_signal(int) { g_signals.fetch_add(1); }

// Interrupts the thread that calls the library with SIGUSR1, whose handler
// does not restart system calls, so a waiting read or write returns EINTR.
// SIGPIPE is ignored, so a library that gave up early fails the test
// instead of ending the program.
class InterruptedCalls : public SpecialFiles {
protected:
    void SetUp() override {
        SpecialFiles::SetUp();
        struct sigaction action = {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_usr1), 0);
        ASSERT_EQ(sigaction(SIGPIPE, nullptr, &previous_pipe), 0);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGPIPE, &ignore, nullptr), 0);
        caller = pthread_self();
        g_signals = 0;
    }

    void TearDown() override {
        (void)sigaction(SIGUSR1, &previous_usr1, nullptr);
        (void)sigaction(SIGPIPE, &previous_pipe, nullptr);
    }

    // Gives the caller time to block, then interrupts it `times` times.
    void interrupt(int times) const {
        for (int i = 0; i < times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            (void)pthread_kill(caller, SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    fs::path make_fifo(const fs::path &path) const {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }

    pthread_t caller{};
    struct sigaction previous_usr1 = {}, previous_pipe = {};
};

TEST_F(InterruptedCalls, PcFileThatArrivesInPiecesIsReadWhole) {
    const fs::path pc = make_fifo(dir / "record.pipe");
    std::thread writer([&] {
        const int fd = ::open(pc.c_str(), O_WRONLY);  // waits for the library to open it
        if (fd < 0) return;
        interrupt(3);
        (void)::write(fd, record.data(), 100);
        interrupt(2);
        (void)::write(fd, record.data() + 100, 44);
        (void)::close(fd);
    });
    const int32_t code = to_disk(pc, kt::as_prefix(out));
    writer.join();

    EXPECT_EQ(code, 0) << kt::log_text();
    EXPECT_EQ(kt::read_bytes(out / "abc_01020304_response.txt"), kt::payload_of(record));
    EXPECT_GT(g_signals.load(), 0) << "no signal arrived";
}

// The response file is a pipe that is already full: the payload goes in
// only once the reader has emptied it.
TEST_F(InterruptedCalls, ResponseFileThatMustWaitForRoomGetsThePayload) {
    const fs::path response = make_fifo(out / "abc_01020304_response.txt");
    const fs::path pc = dir / "record.bin";
    kt::write_bytes(pc, record);

    // Held open for reading and writing, so that the library's open does
    // not wait, and filled until it takes no more.
    const int held = ::open(response.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    std::vector<uint8_t> filler(4096, 0xEE);
    size_t filled = 0;
    for (ssize_t put; (put = ::write(held, filler.data(), filler.size())) > 0;)
        filled += static_cast<size_t>(put);

    Bytes received;
    std::thread reader([&] {
        interrupt(3);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint8_t chunk[4096];
        while (received.size() < filled + 140 && std::chrono::steady_clock::now() < deadline) {
            const ssize_t got = ::read(held, chunk, sizeof chunk);
            if (got > 0)
                received.insert(received.end(), chunk, chunk + got);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int32_t code = to_disk(pc, kt::as_prefix(out));
    reader.join();
    (void)::close(held);

    EXPECT_EQ(code, 0) << kt::log_text();
    ASSERT_EQ(received.size(), filled + 140);
    EXPECT_EQ(Bytes(received.begin() + static_cast<long>(filled), received.end()),
              kt::payload_of(record));
    EXPECT_GT(g_signals.load(), 0) << "no signal arrived";
}

#endif

}  // namespace
