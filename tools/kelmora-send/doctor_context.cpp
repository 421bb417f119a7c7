// doctor's context: what the checks find out about this computer, each
// fact found once, whichever check asks first, for each copy of the
// library.
#include <string>
#include <vector>

#include "device/vedorur.h"
#include "doctor_checks.h"
#include "machine.h"

namespace kelmora::send::doctor {

Context::~Context() {
    for (auto &[copy, search] : searches_)
        if (search.module != nullptr) platform::unload_module(search.module);
}

void Context::not_applicable(const std::string &subject, const std::string &why) {
    if (alone_) report_.check(Level::Note, subject, "not checked: " + why);
}

std::string Context::exe_folder() const {
    if (options_.host_exe.empty()) return host_folder_;
    return folder_of(machine::absolute(options_.host_exe));
}

const HostPrograms &Context::host_programs() {
    if (!host_programs_) host_programs_ = find_host_programs(host_folder_, options_.host_exe);
    return *host_programs_;
}

const Libraries &Context::libraries() {
    if (!libraries_)
        libraries_ =
            find_libraries(host_folder_, options_.library_folder,
                           !kWindows && options_.host_folder.empty() && options_.host_exe.empty() &&
                               options_.library_folder.empty());
    return *libraries_;
}

const LibraryFound *Context::copy_for(bool wide) {
    const std::vector<LibraryFound> &copies = libraries().copies;
    auto find = [&copies](auto take) -> const LibraryFound * {
        for (const LibraryFound &copy : copies)
            if (copy.info.kind != BinaryKind::Missing && take(copy)) return &copy;
        return nullptr;
    };
    // The folder given, else a wheel's package folder, else the binding's
    // sub-folder of the process's bitness, else the copy beside the
    // program, else the runtime's own (.NET's runtimes\).
    const auto bitness = [wide](bool runtimes) {
        return [wide, runtimes](const LibraryFound &copy) {
            const bool in_runtimes =
                copy.place == LibraryPlace::RuntimesX86 || copy.place == LibraryPlace::RuntimesX64;
            return in_runtimes == runtimes && wide_for(copy.place) == wide;
        };
    };
    if (const LibraryFound *given =
            find([](const LibraryFound &copy) { return copy.place == LibraryPlace::Given; }))
        return given;
    // A wheel's binding loads the DLL in its own package folder, whatever
    // else the folder holds.
    if (const LibraryFound *wheel = find(
            [](const LibraryFound &copy) { return copy.place == LibraryPlace::PythonPackage; }))
        return wheel;
    if (const LibraryFound *own = find(bitness(false))) return own;
    if (const LibraryFound *beside =
            find([](const LibraryFound &copy) { return copy.place == LibraryPlace::Beside; }))
        return beside;
    return find(bitness(true));
}

std::vector<size_t> Context::copies(bool in_use) {
    const std::vector<LibraryFound> &copies = libraries().copies;
    std::vector<size_t> all;
    for (size_t i = 0; i < copies.size(); ++i) all.push_back(i);
    const std::optional<bool> wide =
        in_use && copies.size() > 1 ? host_process_wide(host_programs()) : std::nullopt;
    const LibraryFound *used = wide ? copy_for(*wide) : nullptr;
    if (used == nullptr) return all;
    return {static_cast<size_t>(used - copies.data())};
}

const LibraryFound &Context::library() { return libraries().copies[current_]; }

ModuleSearch &Context::search() {
    auto found = searches_.find(current_);
    if (found != searches_.end()) return found->second;
    ModuleSearch &search = searches_[current_];
    if (!host_folder_.empty() && !library().windows_files)
        search = search_device_module(exe_folder(), library(), [this](const std::string &path) {
            doing("device module", "loading " + path);
        });
    return search;
}

const ModuleEntry *Context::entry() {
    if (search().module == nullptr) return nullptr;
    auto found = entries_.find(current_);
    if (found == entries_.end()) {
        doing("  entry point", std::string(vedorur::kEntryPointName) + " of " + search().path);
        found = entries_.emplace(current_, read_entry(search())).first;
    }
    return &found->second;
}

const std::string &Context::simulator_disk_fix() {
    if (!disk_fix_) disk_fix_ = doctor::simulator_disk_fix();
    return *disk_fix_;
}

void Context::doing(const std::string &subject, const std::string &what) {
    report_.doing({subject, what, library().kind == LibraryKind::Dll64});
}

void Context::unload_all() {
    const size_t current = current_;
    for (auto &[copy, search] : searches_) {
        current_ = copy;
        (void)unload();
    }
    current_ = current;
}

bool Context::unload() {
    auto found = searches_.find(current_);
    if (found == searches_.end() || found->second.module == nullptr) return false;
    doing("unload", "unloading " + found->second.path);
    platform::unload_module(found->second.module);
    found->second.module = nullptr;
    entries_.erase(current_);
    return true;
}

}  // namespace kelmora::send::doctor
