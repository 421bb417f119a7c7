// A response file whose bytes are lost only when it is closed, as on a
// network or quota-bound file system: the disk export reports the loss
// once, with the bytes that the write had accepted. This program defines
// close() itself, so that a test can make the close of one chosen file fail;
// every other close passes straight to the system.
#if !defined(_WIN32)
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kelmora_vedorur.h"
#include "support/support.h"
#include "test_config.h"

namespace {

// The file whose next close fails with EIO (after closing it); empty: none.
// A plain array, so that closes during the program's start and end find it
// in place.
char g_failing_close[PATH_MAX];

void fail_next_close_of(const std::string &path) {
    std::snprintf(g_failing_close, sizeof g_failing_close, "%s", path.c_str());
}

std::string target_of(int fd) {
    char link[64] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX] = {};
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    return size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
}

}  // namespace

extern "C" int close(int fd) {
    const bool fail = g_failing_close[0] != 0 && target_of(fd) == g_failing_close;
    const long result = ::syscall(SYS_close, fd);
    if (fail) {
        g_failing_close[0] = 0;
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}

namespace {

using kt::Bytes;
namespace fs = std::filesystem;

struct CloseCase {
    const char *label;
    bool full_disk;  // the write itself fails too
    int written;     // the logged value
};

class DiskClose : public testing::TestWithParam<CloseCase> {};

TEST_P(DiskClose, FailureAtCloseIsAWriteFailureLoggedOnce) {
    const CloseCase &c = GetParam();
    kt::reset_log();
    const fs::path dir = kt::scratch_dir();
    const Bytes record = kt::transfer_record({1, 2, 3, 4});
    const fs::path pc = dir / "record.bin";
    kt::write_bytes(pc, record);
    const fs::path out = c.full_disk ? fs::path(KELMORA_TEST_FIXTURES "/full") : dir / "out";
    const fs::path response = out / "abc_01020304_response.txt";
    fail_next_close_of(c.full_disk ? "/dev/full" : fs::weakly_canonical(response).string());

    EXPECT_EQ(write_file_to_disk("abc", record.data(), 144, pc.string().c_str(),
                                 kt::as_prefix(out).c_str()),
              -6);
    EXPECT_EQ(g_failing_close[0], 0) << "the response file was never closed";
    g_failing_close[0] = 0;
    kt::expect_only_log_line("write_file_to_disk", 119, "write disk file failed", c.written);
}

INSTANTIATE_TEST_SUITE_P(Close, DiskClose,
                         testing::Values(CloseCase{"after_a_whole_write", false, 140},
                                         CloseCase{"after_a_failed_write", true, 0}),
                         [](const testing::TestParamInfo<CloseCase> &param) {
                             return param.param.label;
                         });

}  // namespace
#endif
