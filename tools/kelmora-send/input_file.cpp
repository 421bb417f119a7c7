#include "input_file.h"

#include <algorithm>
#include <stdexcept>

namespace kelmora::send {

InputFile::InputFile(const std::string &path, Accept accept) { open(path, accept); }

InputFile::~InputFile() { close(); }

FileRead read_file(const std::string &path, Accept accept, size_t limit) {
    FileRead result;
    InputFile file(path, accept);
    result.kind = file.kind();
    if (!file.is_open()) {
        result.error = file.error();
        return result;
    }
    char block[65536];
    for (;;) {
        // One byte beyond the limit tells whether the file ends within it.
        const size_t wanted = std::min(sizeof block, limit + 1 - result.bytes.size());
        const std::optional<size_t> got = file.read(block, wanted);
        if (!got) {
            result.error = file.error();
            return result;
        }
        if (*got == 0) break;
        result.bytes.append(block, *got);
        if (result.bytes.size() > limit) break;
    }
    result.whole = result.bytes.size() <= limit;
    if (!result.whole) result.bytes.resize(limit);
    result.read = true;
    return result;
}

BinaryInfo read_module(const std::string &path) {
    const FileRead file = read_file(path, Accept::RegularFile, kModuleFileLimit);
    BinaryInfo info;
    switch (file.kind) {
    case FileKind::Folder:
        info.kind = BinaryKind::Folder;
        return info;
    case FileKind::Other:
        info.kind = BinaryKind::NotAFile;
        return info;
    case FileKind::None:
    case FileKind::Regular:
        break;
    }
    if (!file.read) {
        info.error = file.error;
        return info;
    }
    return parse_binary(file.bytes);
}

InputFileBuffer::int_type InputFileBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::optional<size_t> got = file_.read(chunk_, sizeof chunk_);
    if (!got) throw std::runtime_error(file_.error());
    setg(chunk_, chunk_, chunk_ + *got);
    return *got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

}  // namespace kelmora::send
