/*
 * Answers questions about paths, folders and error codes with POSIX calls. A failed lookup comes
 * back as an empty string, the unchanged path or Missing. The longest route is
 * library_path_modules, which closes each folder name with as_folder, makes the file's path
 * absolute with full_path and keeps it only when path_kind sees a regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binary.h"
#include "host.h"

namespace kelmora::send::host {

const char kSeparator = '/';
const char kDeviceModuleFile[] = "libVEDorur.so";
const char kLibraryFile[] = "libkelmora_vedorur.so";

std::string narrow(const char16_t *wide) {
    return wide == nullptr ? std::string() : utf8(std::u16string(wide));
}

std::u16string widen(const std::string &narrow) {
    // Paths given to doctor are only compared and printed on POSIX.
    std::u16string out;
    for (const char c : narrow) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::string program_folder() {
    char path[PATH_MAX] = {};
    // readlink adds no terminator, so its count sets the length. The + 1 keeps the slash:
    // /opt/k/bin/send gives /opt/k/bin/.
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) return {};
    std::string text(path, static_cast<size_t>(size));
    return text.substr(0, text.rfind('/') + 1);
}

std::string current_folder() {
    char path[PATH_MAX] = {};
    if (getcwd(path, sizeof path) == nullptr) return {};
    return as_folder(path);
}

std::string as_folder(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string full_path(const std::string &path) {
    char resolved[PATH_MAX] = {};
    // An absolute path comes back as given, links unresolved, and so does a relative one that
    // realpath cannot resolve.
    if (path.empty() || path.front() == '/' || realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

PathKind path_kind(const std::string &path) {
    struct stat status {};
    // stat follows links, so a link to a file is a File and a dangling link is Missing.
    if (stat(path.c_str(), &status) != 0) return PathKind::Missing;
    if (S_ISREG(status.st_mode)) return PathKind::File;
    if (S_ISDIR(status.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

std::string try_append(const std::string &path) {
    // Without O_CREAT a missing file is an error and is not created; O_NONBLOCK makes a FIFO
    // without a reader fail at once instead of waiting.
    const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return std::strerror(errno);
    close(file);
    return {};
}

std::vector<std::string> library_path_modules() {
    std::vector<std::string> found;
    const char *variable = std::getenv("LD_LIBRARY_PATH");
    std::string folders = variable != nullptr ? variable : "";
    size_t start = 0;
    // For "/a::/b" start takes the values 0, 3 and 4, then 7, which is past the size of 6 and ends
    // the loop; the empty middle name is skipped.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::string path = full_path(as_folder(folder) + kDeviceModuleFile);
        if (path_kind(path) == PathKind::File) found.push_back(path);
    }
    return found;
}

void binary_stdin() {}

std::string error_text(uint32_t code) { return code == 0 ? "" : std::strerror(static_cast<int>(code)); }

}  // namespace kelmora::send::host
