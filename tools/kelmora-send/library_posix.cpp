// POSIX: dlopen's own search finds the library: LD_LIBRARY_PATH, then this
// program's run path ($ORIGIN/../lib), then the system's folders.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/failures.h"
#include "library.h"

namespace kelmora::send {
namespace {

constexpr char kLibraryName[] = "libkelmora_vedorur.so";

// The library in this program's ../lib folder, by its full path.
std::string beside_program() {
    std::string path(4096, '\0');
    const ssize_t size = readlink("/proc/self/exe", path.data(), path.size());
    if (size <= 0 || static_cast<size_t>(size) >= path.size()) return {};
    path.resize(static_cast<size_t>(size));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash) + "/../lib/" + kLibraryName;
}

// dlopen applies the run path of its caller. Where a sanitizer intercepts
// dlopen, the caller is the sanitizer's runtime and the program's run path
// is not searched, so the run path's folder is then tried by hand.
void *open_library(std::string &error) {
    void *module = dlopen(kLibraryName, RTLD_NOW);
    if (module != nullptr) return module;
    const char *reason = dlerror();
    error = std::string("cannot load ") + kLibraryName + ": " +
            (reason != nullptr ? reason : "unknown reason");
    const std::string fallback = beside_program();
    if (fallback.empty() || access(fallback.c_str(), F_OK) != 0) return nullptr;
    module = dlopen(fallback.c_str(), RTLD_NOW);
    if (module == nullptr) {
        reason = dlerror();
        error += std::string("; ") + (reason != nullptr ? reason : fallback.c_str());
    }
    return module;
}

template <typename Function>
bool look_up(void *module, const char *name, Function &out, std::string &error) {
    void *symbol = dlsym(module, name);
    if (symbol == nullptr) {
        error = std::string(kLibraryName) + " has no export " + name;
        return false;
    }
    out = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

bool load_library(Library &library, std::string &error) {
    void *module = open_library(error);
    if (module == nullptr) return false;
    if (look_up(module, kDiskExport, library.write_file_to_disk, error) &&
        look_up(module, kDongleExport, library.write_file_to_dongle, error)) {
        library.path = loaded_path(module, kDiskExport);
        return true;
    }
    dlclose(module);
    return false;
}

std::string loaded_path(void *module, const char *symbol) {
    Dl_info info{};
    void *address = dlsym(module, symbol);
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return "unknown";
    char resolved[PATH_MAX] = {};
    if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
    return info.dli_fname;
}

}  // namespace kelmora::send
