// The machine's services on POSIX, and the load and unload events of the shared object.
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim.h"

namespace vedorur_sim::machine {

// Serves the environment, the journal and the disk's files through POSIX calls, and turns the
// shared object's constructor and destructor into the load and unload events. Journal lines are
// best effort: an empty path or a failed open drops the line without an error.
std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

void append_line(const std::string &path, const std::string &line) {
    if (path.empty()) return;
    // Text and newline go out in one write on an O_APPEND descriptor, so that another writer's
    // line does not land between them.
    const std::string text = line + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t put;
    do {
        put = ::write(fd, text.data(), text.size());
    } while (put < 0 && errno == EINTR);
    (void)::close(fd);
}

fs::path setting_path(const std::string &text) { return fs::path(text); }

std::FILE *open_file(const fs::path &path, const char *mode) {
    return std::fopen(path.c_str(), mode);
}

// Counts only bytes that have left the stream's buffer, so get_file_size flushes first.
bool file_size(std::FILE *file, uint64_t &size) {
    struct stat info;
    if (::fstat(::fileno(file), &info) != 0) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

}  // namespace vedorur_sim::machine

namespace {

__attribute__((constructor)) void on_load() {
    Dl_info info = {};
    const bool found =
        ::dladdr(reinterpret_cast<void *>(&on_load), &info) != 0 && info.dli_fname != nullptr;
    vedorur_sim::module_loaded(found ? info.dli_fname : "");
}

__attribute__((destructor)) void on_unload() { vedorur_sim::module_unloading(false); }

}  // namespace
