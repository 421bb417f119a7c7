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

#include "machine.h"
#include "module_reader.h"

namespace kelmora::send::machine {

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

BinaryInfo read_module(const std::string &path) {
    BinaryInfo info;
    // Non-blocking: a FIFO without a writer opens at once, and is then
    // seen for what it is and not read.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        info.error = std::strerror(errno);
        return info;
    }
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        info.kind = S_ISDIR(status.st_mode) ? BinaryKind::Folder : BinaryKind::NotAFile;
        close(file);
        return info;
    }
    // Modules of interest are small; more than this is read no further.
    constexpr size_t kLimit = 64u << 20;
    std::string data;
    char block[65536];
    bool failed = false;
    while (data.size() < kLimit) {
        const ssize_t got = read(file, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        data.append(block, static_cast<size_t>(got));
    }
    close(file);
    if (failed) {
        info.error = "read error";
        return info;
    }
    return parse_binary(data);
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
