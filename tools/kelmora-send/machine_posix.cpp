#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf8.h"
#include "input_file.h"
#include "machine.h"

namespace kelmora::send::machine {

const char kSeparator = '/';
const char kDeviceModuleFile[] = "libVEDorur.so";
const char kLibraryFile[] = "libkelmora_vedorur.so";

std::string narrow(const char16_t *wide) {
    return wide == nullptr ? std::string() : utf8(std::u16string_view(wide));
}

std::u16string widen(const std::string &narrow) {
    // Paths given to doctor are only compared and printed on POSIX.
    std::u16string out;
    for (const char c : narrow) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::string program_folder() {
    char path[PATH_MAX] = {};
    // readlink writes no terminator, so the text is built from the returned size.
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) return {};
    std::string text(path, static_cast<size_t>(size));
    // Keeps the last slash: "/opt/a/tool" gives "/opt/a/".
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
    // An absolute path skips realpath, so its links stay as they are; a relative one that cannot
    // be resolved is returned unchanged.
    if (path.empty() || path.front() == '/' || realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

std::string absolute(const std::string &path) {
    if (path.empty() || path.front() == '/') return path;
    return current_folder() + path;
}

PathKind path_kind(const std::string &path) {
    struct stat status {};
    // Any stat failure counts as missing, including a dangling link or a folder that may not be
    // searched.
    if (stat(path.c_str(), &status) != 0) return PathKind::Missing;
    if (S_ISREG(status.st_mode)) return PathKind::File;
    if (S_ISDIR(status.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

std::vector<std::string> folder_entries(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::string try_append(const std::string &path) {
    // Without O_CREAT a missing file is an error and is not created; O_NONBLOCK makes a FIFO
    // without a reader fail at once.
    const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return std::strerror(errno);
    close(file);
    return {};
}

std::string may_create_in(const std::string &folder) {
    if (access(folder.c_str(), W_OK | X_OK) == 0) return {};
    return std::strerror(errno);
}

std::string user_name() {
    const passwd *user = getpwuid(geteuid());
    if (user != nullptr && user->pw_name != nullptr) return user->pw_name;
    return "uid " + std::to_string(geteuid());
}

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

DependencySearch dependency_search(const std::string &, const std::string &) { return {}; }

std::string redirected_system_folder() { return {}; }

std::vector<NamedEntry> library_path_modules() {
    std::vector<NamedEntry> found;
    std::string folders = environment("LD_LIBRARY_PATH");
    size_t start = 0;
    // "a::b" visits "a", an empty entry that is skipped, and "b". After the last entry start is
    // folders.size() + 1, which ends the loop.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::string path = full_path(as_folder(folder) + kDeviceModuleFile);
        const PathKind kind = path_kind(path);
        if (kind != PathKind::Missing) found.push_back({path, kind});
    }
    return found;
}

std::string loader_message(const std::string &path) {
    // RTLD_NOW resolves every symbol here, so a missing function gives a reason now and not at its
    // first call. Loading also runs the module's initialisers.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
        dlclose(module);
        return {};
    }
    const char *reason = dlerror();
    return reason != nullptr ? reason : "the loader gives no reason";
}

void binary_stdin() {}

std::string error_text(uint32_t code) {
    return code == 0 ? "" : std::strerror(static_cast<int>(code));
}

}  // namespace kelmora::send::machine

namespace kelmora::send {

// ---- the file reader (input_file.h) -------------------------------------------

namespace {

// What a file that is neither regular nor a folder is.
const char *other_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

}  // namespace

void InputFile::open(const std::string &path, Accept accept) {
    // Non-blocking: a FIFO without a writer opens at once, and is then
    // seen for what it is.
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        error_ = std::strerror(errno);
        return;
    }
    // fstat of a descriptor just opened does not fail; if it did, the
    // zeroed mode would read as neither a regular file nor a folder.
    struct stat status {};
    (void)fstat(file, &status);
    if (S_ISREG(status.st_mode)) {
        kind_ = FileKind::Regular;
    } else if (S_ISDIR(status.st_mode)) {
        kind_ = FileKind::Folder;
        error_ = "is a folder";
    } else {
        kind_ = FileKind::Other;
        if (accept == Accept::RegularFile)
            error_ = std::string("is ") + other_kind(status.st_mode) + ", not a regular file";
    }
    if (!error_.empty()) {
        (void)::close(file);
        return;
    }
    handle_ = file;
}

std::optional<size_t> InputFile::read(void *data, size_t size) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), data, size);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        // A FIFO or a device that has nothing more now: never waited for.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        error_ = std::strerror(errno);
        return std::nullopt;
    }
}

void InputFile::close() {
    if (handle_ != kClosed) (void)::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

}  // namespace kelmora::send
