// The POSIX platform's file operations that the failure log makes one
// after another, defined inline so that their system calls are made from the
// caller's own code: after a system call, a return through one more function
// costs more than that function's own work (out of line they made the log's
// call about 0.6 % slower against its floor, docs/measurements.md). Included
// by platform.h, which declares them.
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace kelmora::platform {

inline size_t write_once(File file, const void *data, size_t size) {
    const ssize_t put = ::write(static_cast<int>(file), data, size);
    return put < 0 ? 0 : static_cast<size_t>(put);
}

inline bool close_file(File file) { return ::close(static_cast<int>(file)) == 0; }

inline File open_for_appending(const char *path) {
    // Read access for the log's last byte, where the caller has it. A FIFO
    // or a device would make a write wait or go nowhere: only a regular
    // file takes the line.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path, O_RDWR | kFlags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(path, O_WRONLY | kFlags, 0644);
    if (fd < 0) return kNoFile;
    // fstat of a descriptor just opened does not fail; if it did, the
    // zeroed mode would read as not a regular file. (Only the mode is read.)
    struct stat info;
    info.st_mode = 0;
    (void)::fstat(fd, &info);
    if (!S_ISREG(info.st_mode)) {
        (void)::close(fd);
        return kNoFile;
    }
    return fd;
}

inline bool ends_mid_line(File file) {
    // A descriptor opened for writing alone fails the read (EBADF), which
    // leaves the line break the byte starts as: the line is then written
    // without a line ending before it. lseek does not fail on the regular
    // file open_for_appending gave; its -1 would read as an empty file.
    const off_t end = ::lseek(static_cast<int>(file), 0, SEEK_END);
    if (end <= 0) return false;
    char last = '\n';
    (void)::pread(static_cast<int>(file), &last, 1, end - 1);
    return last != '\n';
}

}  // namespace kelmora::platform
