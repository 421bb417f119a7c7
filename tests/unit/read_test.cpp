// Reading a PC file that is not a disk file never waits: a pipe gives the
// bytes already in it, a device nothing (Windows; the POSIX build's FIFOs
// are tested through the exports).
#if defined(_WIN32)
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

namespace platform = kelmora::platform;

std::string pipe_name(const char *what) {
    return std::string("\\\\.\\pipe\\kelmora_read_") + what + "_" +
           std::to_string(GetCurrentProcessId());
}

// The library's end is opened first, so that the server's connect returns
// at once and its bytes are in the pipe, or not, before the read.
TEST(ReadUpTo, PipeGivesTheBytesAlreadyInIt) {
    struct Case {
        const char *label;
        DWORD sent;  // bytes in the pipe when it is read
        size_t asked;
        size_t got;
    };
    const Case cases[] = {
        {"nothing sent", 0, 144, 0},
        {"part of a record", 100, 144, 100},
        {"more than a record", 200, 144, 144},
    };
    for (const Case &c : cases) {
        const std::string name = pipe_name("bytes");
        const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << c.label;
        const platform::File file = platform::open_for_reading(name.c_str());
        ASSERT_NE(file, platform::kNoFile) << c.label;
        EXPECT_FALSE(ConnectNamedPipe(server, nullptr)) << c.label;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED)) << c.label;
        std::array<uint8_t, 256> sent = {};
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
        DWORD written = 0;
        if (c.sent > 0) {
            ASSERT_TRUE(WriteFile(server, sent.data(), c.sent, &written, nullptr)) << c.label;
        }

        std::array<uint8_t, 256> read = {};
        EXPECT_EQ(platform::read_up_to(file, read.data(), c.asked), c.got) << c.label;
        EXPECT_EQ(std::string(read.begin(), read.begin() + static_cast<ptrdiff_t>(c.got)),
                  std::string(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(c.got)))
            << c.label;
        EXPECT_TRUE(platform::close_file(file));
        CloseHandle(server);
    }
}

// A pipe whose server has gone, with nothing left in it, reads as empty.
TEST(ReadUpTo, PipeWhoseServerHasGoneGivesNothing) {
    const std::string name = pipe_name("gone");
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const platform::File file = platform::open_for_reading(name.c_str());
    ASSERT_NE(file, platform::kNoFile);
    CloseHandle(server);
    std::array<uint8_t, 144> read = {};
    EXPECT_EQ(platform::read_up_to(file, read.data(), read.size()), 0u);
    EXPECT_TRUE(platform::close_file(file));
}

// A device (the null device, a character device) reads as empty.
TEST(ReadUpTo, DeviceGivesNothing) {
    const platform::File file = platform::open_for_reading("NUL");
    ASSERT_NE(file, platform::kNoFile);
    std::array<uint8_t, 144> read = {};
    EXPECT_EQ(platform::read_up_to(file, read.data(), read.size()), 0u);
    EXPECT_TRUE(platform::close_file(file));
}

}  // namespace
#endif
