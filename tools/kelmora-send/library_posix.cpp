// POSIX: dlopen's own search finds the library, first through the program's
// run path ($ORIGIN/../lib).
#include <dlfcn.h>

#include "library.h"

namespace kelmora::send {
namespace {

constexpr char kLibraryName[] = "libkelmora_vedorur.so";

template <typename Function>
bool look_up(void *module, const char *name, Function &out, std::string &error) {
    dlerror();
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
    void *module = dlopen(kLibraryName, RTLD_NOW);
    if (module == nullptr) {
        const char *reason = dlerror();
        error = std::string("cannot load ") + kLibraryName + ": " +
                (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    if (look_up(module, "write_file_to_disk", library.write_file_to_disk, error) &&
        look_up(module, "write_file_to_dongle", library.write_file_to_dongle, error))
        return true;
    dlclose(module);
    return false;
}

}  // namespace kelmora::send
