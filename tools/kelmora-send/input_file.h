// The one way kelmora-send reads a file: the record and the buffer of a
// call, a failure log, a module file. The file is opened without waiting
// (POSIX: O_NONBLOCK, so that a FIFO without a writer opens at once), its
// kind is taken from the open file (fstat; Windows: GetFileType), so that
// what is read is what was checked, and a kind the caller does not take is
// refused at once, with the reason. The opening and reading are the tool's
// platform part (machine_posix.cpp, machine_windows.cpp). Narrow paths are
// in the ANSI code page (Windows) or the locale's encoding (POSIX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>

#include "module_reader.h"

namespace kelmora::send {

// The kinds of file a caller takes; a folder is never read.
enum class Accept {
    // A regular file only, read to its end as it is: a log, a module file.
    RegularFile,
    // Also a FIFO, a pipe or a device, read without waiting, as the library
    // reads a PC file: the bytes there now. A FIFO without a writer gives
    // none, /dev/zero as many as asked. The record and buffer of a call.
    AnyFile,
};

enum class FileKind {
    None,     // not opened: error() says why
    Regular,  // a regular file
    Folder,
    Other,  // a FIFO, a pipe, a device, a socket or a console
};

class InputFile {
public:
    InputFile(const std::string &path, Accept accept);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Whether the file is open for reading; when not, error() says why
    // ("is a folder", "is a FIFO, not a regular file", the system's words),
    // in words that follow "cannot read 'x': ".
    bool is_open() const { return handle_ != kClosed; }
    // What the path named when it was opened, also when it was refused.
    FileKind kind() const { return kind_; }
    const std::string &error() const { return error_; }

    // Reads at most `size` bytes: their number, 0 at the end of the file
    // (of a FIFO or a device: when no more is there now); nothing on a
    // read error, which error() then says.
    std::optional<size_t> read(void *data, size_t size);

private:
    static constexpr intptr_t kClosed = -1;
    void open(const std::string &path, Accept accept);
    void close();

    intptr_t handle_ = kClosed;  // POSIX: a descriptor; Windows: a HANDLE
    FileKind kind_ = FileKind::None;
    std::string error_;
};

// The first bytes of a file, at most `limit`.
struct FileRead {
    bool read = false;   // false: `error` says why
    bool whole = false;  // the file ended within `limit`
    FileKind kind = FileKind::None;
    std::string bytes;
    std::string error;
};
FileRead read_file(const std::string &path, Accept accept, size_t limit);

// Module files of interest are small: more than this is read no further.
inline constexpr size_t kModuleFileLimit = 64u << 20;

// A module file and what it says about itself (module_reader.h). Only a
// regular file is read: a FIFO or a device of that name is NotAFile.
BinaryInfo read_module(const std::string &path);

// The bytes of an open file for a std::istream. A read error throws from
// the buffer's underflow, which LineReader reports as an error, never as the
// end of the input.
class InputFileBuffer : public std::streambuf {
public:
    explicit InputFileBuffer(InputFile &file) : file_(file) {}

protected:
    int_type underflow() override;

private:
    InputFile &file_;
    char chunk_[65536];
};

}  // namespace kelmora::send
