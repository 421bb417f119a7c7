// doctor's table of checks and its run, and the checks of the device
// module: its search, the module used, its tables, the simulator.
#include "doctor.h"

#include <cctype>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "command_line.h"
#include "device/operations.h"
#include "diag/failures.h"
#include "doctor_checks.h"
#include "input_file.h"
#include "machine.h"
#include "module_reader.h"
#include "platform/module_search.h"

namespace kelmora::send::doctor {

using platform::SearchPlace;
using platform::SearchStep;

namespace {

// ---- the device module's search ----------------------------------------------

void listed(void *context, const SearchStep &step) {
    auto &candidates = *static_cast<std::vector<Candidate> *>(context);
    Candidate candidate;
    candidate.place = step.place;
    candidate.path = step.path != nullptr ? step.path : u"";
    candidate.present = step.present;
    candidates.push_back(std::move(candidate));
}

void tried(void *context, const SearchStep &step) {
    auto &candidates = *static_cast<std::vector<Candidate> *>(context);
    const std::u16string path = step.path != nullptr ? step.path : u"";
    Candidate *match = nullptr;
    for (Candidate &c : candidates)
        if (c.place == step.place && (c.path == path || step.place == SearchPlace::LoaderSearch))
            match = &c;
    if (match == nullptr) {
        candidates.emplace_back();
        match = &candidates.back();
        match->place = step.place;
    }
    match->path = path;
    match->present = step.present;
    match->tried = true;
    match->loaded = step.module != nullptr;
    match->error = step.error;
}

// The file's own checks, for the module the library would load and for
// one it passes over. Returns what the file says about itself.
BinaryInfo check_module_file(Report &report, const std::string &path, bool chosen,
                             const ModuleLoader &loader, const std::string &real_after = {}) {
    BinaryInfo info = read_module(path);
    const std::string machine = wrong_machine(info, loader);
    if (!machine.empty()) {
        const bool in_the_way =
            info.kind == BinaryKind::Folder || info.kind == BinaryKind::NotAFile;
        report.check(chosen ? Level::Fault : Level::Warning, "  machine", machine,
                     in_the_way ? "remove or rename " + path
                                : "remove " + path + ", or replace it with " + module_for(loader));
        return info;
    }
    report.check(Level::Ok, "  machine", machine_text(info));
    if (!info.version) {
        if (chosen)
            report.check(Level::Ok, "  version",
                         loader.windows ? "no version resource" : "no version record");
    } else if (is_simulator(info) && !real_after.empty()) {
        // A leftover test tool in the way of the device maker's module.
        report.check(Level::Fault, "  version",
                     describe_version(*info.version) +
                         ": the simulated device, ahead of the device maker's module " +
                         real_after +
                         " in the search: every dongle write goes to a folder on "
                         "this PC, not to the dongle",
                     "remove or rename " + path + " (a test tool); " + real_after + " then loads");
    } else if (is_simulator(info)) {
        report.check(Level::Warning, "  version",
                     describe_version(*info.version) +
                         ": the simulated device; writes go to a folder on this PC, not to a "
                         "dongle",
                     "replace it with " + module_from_maker());
    } else {
        report.check(Level::Ok, "  version", describe_version(*info.version));
    }
    return info;
}

// An API set ("api-ms-win-...", "ext-ms-...") is resolved by the loader
// itself and is never a file that could be missing.
bool is_api_set(std::string_view name) {
    auto starts = [name](std::string_view prefix) {
        if (name.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
        return true;
    };
    return starts("api-ms-") || starts("ext-ms-");
}

// A module of the right machine type that does not load for want of a
// module it imports: which of them are not found where they are looked for.
struct MissingImports {
    std::string path;      // the module; empty when it lacks none
    std::string names;     // the imports not found; empty: each is found, one lacks its own
    size_t count = 0;      // how many names
    std::string searched;  // where they were looked for
};

// The loader's reason for a missing import, "NAME: cannot open shared
// object file: ...": NAME. Empty for any other reason.
std::string import_the_loader_lacks(const std::string &message) {
    const size_t end = message.find(": cannot open shared object file");
    return end == std::string::npos ? std::string() : message.substr(0, end);
}

// Windows: the module's direct imports not found where the library's load
// form looks for them (error 126). First level only: one found may still
// lack its own. POSIX: the one the loader names.
MissingImports missing_imports(const std::string &path, const Candidate &c,
                               const std::string &host_folder, const std::string &message) {
    MissingImports missing;
    if (!kWindows) {
        missing.names = import_the_loader_lacks(message);
        if (missing.names.empty()) return missing;
        missing.path = path;
        missing.count = 1;
        missing.searched = "LD_LIBRARY_PATH, the module's run path and the system's folders";
        return missing;
    }
    // Windows: ERROR_MOD_NOT_FOUND, a module it imports is missing.
    constexpr uint32_t kModuleNotFound = 126;
    const BinaryInfo info = read_module(path);
    if (c.error != kModuleNotFound || info.imports.empty()) return missing;
    const machine::DependencySearch search = machine::dependency_search(path, host_folder);
    missing.path = path;
    missing.searched = search.described;
    for (const std::string &name : info.imports) {
        if (is_api_set(name)) continue;
        bool found = false;
        for (const std::string &folder : search.folders)
            found = found || (!folder.empty() &&
                              machine::path_kind(folder + name) == machine::PathKind::File);
        if (found) continue;
        missing.names += (missing.names.empty() ? "" : ", ") + name;
        ++missing.count;
    }
    return missing;
}

// What to do about a module that lacks an import.
std::string fix_for(const MissingImports &missing) {
    if (missing.names.empty()) return "reinstall the device's software";
    if (kWindows)
        return "put " + missing.names + " beside " + missing.path +
               ", or reinstall the device's software";
    return "put " + missing.names + " beside " + missing.path +
           " (its folder is on LD_LIBRARY_PATH), or reinstall the device's software";
}

// The imports of a module passed over for want of one; the fix with it
// only when `with_fix` (else the verdict on the whole search says it).
void check_imports(Report &report, const MissingImports &missing, bool with_fix) {
    const std::string fix = with_fix ? fix_for(missing) : std::string();
    if (missing.names.empty()) {
        report.check(Level::Warning, "  imports",
                     "each module it imports is found (" + missing.searched +
                         "); one of them lacks a module of its own",
                     fix);
        return;
    }
    report.check(Level::Warning, "  imports",
                 std::string(missing.count == 1 ? "not found: " : "not found, each: ") +
                     missing.names + " (searched in " + missing.searched + ")",
                 fix);
}

void check_tables(Report &report, const vedorur::Tables &tables) {
    for (const vedorur::TableInfo &table : vedorur::kTables) {
        const std::string subject =
            "  table " + std::to_string(table.table) + " (" + table.name + ")";
        if (tables.supplied(table.table)) {
            report.check(Level::Ok, subject, "supplied");
        } else {
            const SlotUse use = what_a_missing_table_gets(table.table);
            report.check(use.level, subject, "not supplied: " + use.effect,
                         "install " + module_from_maker() + "; this one lacks the table");
        }
    }
    std::string filled;
    for (const vedorur::OperationInfo &operation : vedorur::kOperations) {
        if (!tables.supplied(operation.table)) continue;
        const std::string subject = "  slot " + std::to_string(operation.table) + "." +
                                    std::to_string(operation.slot) + " " + operation.name;
        if (tables.slot(operation.table, operation.slot) == nullptr) {
            const SlotUse use = use_of(operation.if_missing);
            report.check(use.level, subject, "empty: " + use.effect,
                         "install " + module_from_maker() + "; this one leaves the slot empty");
        } else {
            filled += std::string(filled.empty() ? "" : ", ") + operation.name;
        }
    }
    if (!filled.empty()) report.check(Level::Ok, "  slots filled", filled);
}

// The simulator's virtual disk, as it will find it: VEDORUR_SIM_DISK, or
// vedorur-disk in the host's current directory; SHOpen makes the last level.
struct SimulatorDisk {
    std::string folder;
    std::string fix;  // empty when SHOpen can open it
};

constexpr const char *kSimulatorSettings[] = {
    "VEDORUR_SIM_DISK", "VEDORUR_SIM_FAIL",   "VEDORUR_SIM_WITHHOLD", "VEDORUR_SIM_ERROR",
    "VEDORUR_SIM_SIZE", "VEDORUR_SIM_HANDLE", "VEDORUR_SIM_DEVICE",   "VEDORUR_SIM_JOURNAL",
};

void check_simulator_settings(Report &report) {
    std::string settings;
    for (const char *name : kSimulatorSettings) {
        const std::string value = machine::environment(name);
        if (!value.empty())
            settings += (settings.empty() ? "" : ", ") + std::string(name) + "=" + value;
    }
    if (!settings.empty())
        report.check(Level::Note, "  simulator settings",
                     settings + " (this program's environment; the host's may differ)");
}

SimulatorDisk check_disk_folder(Report &report) {
    SimulatorDisk disk;
    const std::string given = machine::environment("VEDORUR_SIM_DISK");
    std::string folder = given.empty() ? std::string("vedorur-disk") : given;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    disk.folder = machine::absolute(folder);
    const std::string subject = "  disk folder";
    const std::string named =
        disk.folder + (given.empty() ? " (VEDORUR_SIM_DISK unset: vedorur-disk in the current "
                                       "directory, which at a write is the host's)"
                                     : " (VEDORUR_SIM_DISK)");
    const std::string refused = "SHOpen fails with " + error_value_text(3, true) + ": " +
                                what_a_write_gets(failure_of(vedorur::Operation::SHOpen));
    switch (machine::path_kind(disk.folder)) {
    case machine::PathKind::Directory:
        report.check(Level::Ok, subject, named + ": present");
        return disk;
    case machine::PathKind::Missing:
        break;
    default:
        disk.fix = "remove the file " + disk.folder + ", or point VEDORUR_SIM_DISK at a folder";
        report.check(Level::Fault, subject, named + ": a file, not a folder: " + refused, disk.fix);
        return disk;
    }
    std::string parent = folder_of(disk.folder);
    while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
    if (parent.empty() || machine::path_kind(parent) == machine::PathKind::Directory ||
        (parent.size() == 2 && parent[1] == ':')) {
        report.check(Level::Ok, subject, named + ": absent; SHOpen creates it");
        return disk;
    }
    disk.fix =
        "create the folder " + parent + ", or point VEDORUR_SIM_DISK at a folder that exists";
    report.check(
        Level::Fault, subject,
        named + ": absent, and so is " + parent + ", which SHOpen does not create: " + refused,
        disk.fix);
    return disk;
}

// A place by its number in the search as the manual gives it, so that a
// line reads as the manual's "place 2" does.
std::string place_text(const Candidate &c) {
    return std::to_string(platform::search_place_number(c.place)) + " " +
           platform::search_place_name(c.place);
}

// POSIX: what stands under the module's name in LD_LIBRARY_PATH's folders
// before the first module of this machine; a FIFO or a device there makes
// the loader wait when it reaches it. Empty when there is none.
std::string entry_the_loader_waits_on(const ModuleLoader &loader) {
    for (const machine::NamedEntry &entry : machine::library_path_modules()) {
        if (entry.kind == machine::PathKind::Other) return entry.path;
        if (entry.kind == machine::PathKind::File &&
            wrong_machine(read_module(entry.path), loader).empty())
            return {};
    }
    return {};
}

// What a candidate passed over is, for the verdict on the whole search.
struct PassedOver {
    bool other_machine = false;  // a module of a machine type the loader cannot load
    MissingImports missing;      // a module of the right one that lacks an import
};

// A candidate that is there but is passed over: why, and what to do. The
// fix for a missing import is left to the verdict on the whole search when
// no module loads (`none_loads`).
PassedOver check_passed_over(Report &report, const std::string &label, const std::string &path,
                             const Candidate &c, const std::string &host_folder,
                             const ModuleLoader &loader, bool none_loads) {
    PassedOver passed;
    const machine::PathKind kind = machine::path_kind(path);
    if (kind == machine::PathKind::Directory) {
        report.check(Level::Warning, label,
                     path + ": a folder of that name, not a module; passed over",
                     "remove or rename the folder " + path);
        return passed;
    }
    if (kind == machine::PathKind::Other) {
        report.check(Level::Warning, label,
                     path + ": not a plain file (a FIFO or a device), not a module; passed over",
                     "remove " + path);
        return passed;
    }
    std::string why =
        c.tried || c.place == SearchPlace::LoaderSearch ? "present, but does not load" : "present";
    if (c.error != 0) why += " (" + machine::error_text(c.error) + ")";
    report.doing({"device module", "loading " + path, loader.searcher == "the helper"});
    const std::string message = machine::loader_message(path);
    if (!message.empty()) why += " (" + message + ")";
    report.check(Level::Warning, label, path + ": " + why + "; passed over");
    const BinaryInfo info = check_module_file(report, path, false, loader);
    passed.other_machine = not_a_module(info).empty() && !wrong_machine(info, loader).empty();
    if (wrong_machine(info, loader).empty())
        passed.missing = missing_imports(path, c, host_folder, message);
    if (!passed.missing.path.empty()) check_imports(report, passed.missing, !none_loads);
    return passed;
}

// POSIX, a Windows host's files: the device module beside the host's
// program and beside the DLL (places 2 and 3 of the search), read. The
// rest of the search (the system folders, PATH) is the host's PC's.
void check_windows_module_file(Report &report, const std::string &exe_folder,
                               const std::string &dll_folder, const ModuleLoader &loader) {
    std::vector<std::pair<std::string, std::string>> places = {{"beside the host", exe_folder}};
    if (!dll_folder.empty() && dll_folder != exe_folder)
        places.emplace_back("beside the DLL", dll_folder);
    bool found = false;
    for (size_t i = 0; i < places.size(); ++i) {
        const auto &[label, folder] = places[i];
        const std::string path = folder + kWindowsModuleFile;
        if (machine::path_kind(path) == machine::PathKind::Missing) {
            if (i + 1 < places.size() || found)
                report.check(Level::Ok, label, path + ": absent");
            else
                report.check(Level::Note, label,
                             path +
                                 ": absent; not checked: the later places of the search are "
                                 "the host's PC's");
        } else if (found) {
            report.check(Level::Ok, label, path + ": present, after it in the search");
        } else {
            found = true;
            report.check(Level::Ok, label, path + ": present, first in the search");
            (void)check_module_file(report, path, true, loader);
        }
    }
}

}  // namespace

// ---- the device module's search, found ------------------------------------------

// The search, in order; loads the module the library would load, which
// stays loaded for the later checks. For the 64-bit DLL the search is that
// of its helper, which this program, 32-bit like it, runs alike: the
// host's folder and the DLL's as places 2 and 3 (place 1, a module the
// process has loaded already, never applies to either), then the system
// folders as a 32-bit program sees them, then PATH.
namespace {

// The search as it goes: each candidate tried, and the next one that is
// there named before it is loaded.
struct SearchProgress {
    std::vector<Candidate> *candidates;
    const std::function<void(const std::string &)> *loading;
};

// Names the first candidate after `from` (all, when null) that is there:
// the one the search loads next.
void name_next(const SearchProgress &progress, const Candidate *from) {
    bool past = from == nullptr;
    for (const Candidate &c : *progress.candidates) {
        if (past && c.present && !c.tried) {
            (*progress.loading)(machine::narrow(c.path.c_str()));
            return;
        }
        past = past || &c == from;
    }
    if (!kWindows && from == nullptr)
        (*progress.loading)(std::string(machine::kDeviceModuleFile) + " through dlopen's search");
}

void tried_then_next(void *context, const SearchStep &step) {
    const auto &progress = *static_cast<const SearchProgress *>(context);
    tried(progress.candidates, step);
    for (const Candidate &c : *progress.candidates)
        if (c.tried && c.place == step.place && c.path == (step.path != nullptr ? step.path : u""))
            return name_next(progress, &c);
}

}  // namespace

ModuleSearch search_device_module(const std::string &exe_folder, const LibraryFound &library,
                                  const std::function<void(const std::string &)> &loading) {
    ModuleSearch search;
    search.waits_on = entry_the_loader_waits_on(loader_of(library));
    if (!search.waits_on.empty()) return search;
    auto strip = [](std::string folder) {
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
            folder.pop_back();
        return folder;
    };
    const std::u16string executable = machine::widen(strip(exe_folder));
    const std::u16string library_folder =
        machine::widen(strip(library.folder.empty() ? exe_folder : library.folder));
    const platform::SearchOverrides overrides = {executable.c_str(), library_folder.c_str()};

    platform::list_module_candidates(vedorur::kModuleName, &overrides, listed, &search.candidates);
    SearchProgress progress = {&search.candidates, &loading};
    name_next(progress, nullptr);
    search.module =
        platform::load_module(vedorur::kModuleName, &overrides, tried_then_next, &progress);
    // What stands after the one that loads: later candidates that are
    // there, then (POSIX) what LD_LIBRARY_PATH's folders hold after it.
    bool past_chosen = false;
    for (const Candidate &c : search.candidates) {
        const std::string path = machine::full_path(machine::narrow(c.path.c_str()));
        if (c.loaded) {
            search.path = path;
            past_chosen = true;
        } else if (past_chosen && c.present) {
            search.later.push_back(path);
        }
    }
    past_chosen = false;
    for (const machine::NamedEntry &entry : machine::library_path_modules()) {
        if (past_chosen) search.later.push_back(entry.path);
        past_chosen = past_chosen || (!search.path.empty() && entry.path == search.path);
    }
    return search;
}

// The module that loads: what its file says, and its tables.
ModuleEntry read_entry(const ModuleSearch &search) {
    ModuleEntry entry;
    entry.info = read_module(search.path);
    entry.simulator = is_simulator(entry.info);
    entry.entry = vedorur::slot_as<vedorur::DllGetClassObjectFn>(
        platform::find_symbol(search.module, vedorur::kEntryPointName));
    if (entry.entry != nullptr) vedorur::fetch_tables(entry.entry, entry.tables);
    return entry;
}

std::string simulator_disk_fix() {
    std::ostringstream unseen;
    Report quiet(unseen);
    return check_disk_folder(quiet).fix;
}

std::string module_heading(Context &context) {
    const LibraryFound &library = context.library();
    std::string heading =
        "device module " +
        (library.windows_files ? kWindowsModuleFile : std::string(machine::kDeviceModuleFile));
    if (!context.libraries().layout.empty()) heading += " of " + library.label;
    if (library.windows_files)
        return heading + ", 32-bit for either DLL: beside the host" +
               (context.libraries().layout.empty() ? "" : " and the DLL");
    if (!kWindows)
        heading += ", through dlopen's search";
    else if (library.kind == LibraryKind::Dll64)
        heading += ", 32-bit for either DLL: in the order of the search of " + kHelperFile +
                   ", which loads it for the 64-bit DLL";
    else
        heading += ", 32-bit for either DLL: in the order of the library's search";
    return heading;
}

// ---- the device module's search, reported ---------------------------------------

namespace {

// What the places of the search show, for the verdict on the whole.
struct SearchSeen {
    std::string other_machine;  // the first one passed over for its machine type
    MissingImports missing;     // the first one passed over for want of an import
};

void take(SearchSeen &seen, const std::string &path, PassedOver passed) {
    if (passed.other_machine && seen.other_machine.empty()) seen.other_machine = path;
    if (!passed.missing.path.empty() && seen.missing.path.empty())
        seen.missing = std::move(passed.missing);
}

// Each candidate of the search, in order, with what became of it.
void report_candidates(Report &report, const ModuleSearch &search, const std::string &host_folder,
                       const ModuleLoader &loader, SearchSeen &seen) {
    // On 64-bit Windows the system folder this program and the helper see
    // is the redirected one: named so, since a 64-bit program sees another.
    std::string redirected = machine::redirected_system_folder();
    if (redirected.size() > 3) redirected.pop_back();  // its separator
    bool chosen = false;
    for (const Candidate &c : search.candidates) {
        const std::string path = machine::full_path(machine::narrow(c.path.c_str()));
        std::string shown = path;
        if (c.place == SearchPlace::SystemFolder && !redirected.empty())
            shown += " (" + redirected + " for 32-bit programs)";
        if (c.loaded) {
            chosen = true;
            report.check(Level::Ok, place_text(c),
                         shown + ": loads; " + loader.searcher + " uses this one");
        } else if (!c.present) {
            report.check(Level::Ok, place_text(c), shown + ": absent");
        } else if (chosen) {
            // Places after the one that loads are never reached.
            report.check(Level::Ok, place_text(c),
                         shown + ": present, not used (an earlier one loads)");
        } else {
            take(seen, path,
                 check_passed_over(report, place_text(c), path, c, host_folder, loader,
                                   search.path.empty()));
        }
    }
}

// POSIX: dlopen says only whether a module loaded; what stands under that
// name in LD_LIBRARY_PATH's folders and was not taken is shown too, up to
// the one it took.
void report_library_path(Report &report, const ModuleSearch &search, const std::string &host_folder,
                         const ModuleLoader &loader, SearchSeen &seen) {
    for (const machine::NamedEntry &entry : machine::library_path_modules()) {
        if (!search.path.empty() && entry.path == search.path) return;
        Candidate c;
        c.place = SearchPlace::LoaderSearch;
        take(seen, entry.path,
             check_passed_over(report, "LD_LIBRARY_PATH", entry.path, c, host_folder, loader,
                               search.path.empty()));
    }
}

// The first of `paths` that is a device module `loader` can load and not
// the simulated one; empty when there is none.
std::string first_real(const std::vector<std::string> &paths, const ModuleLoader &loader) {
    for (const std::string &path : paths) {
        const BinaryInfo info = read_module(path);
        if (wrong_machine(info, loader).empty() && !is_simulator(info)) return path;
    }
    return {};
}

// No place of the search gives a module that loads.
void report_none_loads(Report &report, const std::string &host_folder, const LibraryFound &library,
                       const SearchSeen &seen) {
    const ModuleLoader loader = loader_of(library);
    const std::string in_current = machine::current_folder() + machine::kDeviceModuleFile;
    const bool there = machine::path_kind(in_current) == machine::PathKind::File;
    std::string finding =
        std::string("no ") + machine::kDeviceModuleFile +
        " loads from any place of the search: " + what_a_write_gets(Failure::DeviceLoad);
    if (there) finding += "; the one in the current directory (" + in_current + ") is never used";
    std::string fix;
    if (!seen.missing.path.empty()) {
        // The device's module is there: what it imports is not.
        finding +=
            "; " + seen.missing.path +
            (seen.missing.names.empty()
                 ? " does not load: a module it imports lacks one of its own"
                 : " does not load for want of " + seen.missing.names + ", which it imports");
        fix = fix_for(seen.missing);
    } else if (!seen.other_machine.empty())
        fix = "replace " + seen.other_machine + " with " + module_for(loader) + ": " +
              (!loader.windows ? std::string("only a module of this computer's machine type loads")
               : library.kind == LibraryKind::Dll64
                   ? "the 64-bit DLL's helper is 32-bit and loads only a 32-bit one"
                   : "a 32-bit host loads only a 32-bit one");
    else if (kWindows)
        fix = "put the device maker's 32-bit " + std::string(machine::kDeviceModuleFile) +
              " beside the host's program (" + host_folder + ")";
    else
        fix =
            std::string("put the folder of ") + machine::kDeviceModuleFile + " on LD_LIBRARY_PATH";
    report.check(Level::Fault, "device module", finding, fix);
}

}  // namespace

// Every place of the search, in order, and the module that loads.
void check_device_module_of(Context &context) {
    Report &report = context.report();
    const LibraryFound &library = context.library();
    const ModuleLoader loader = loader_of(library);
    report.heading(module_heading(context));
    if (library.windows_files)
        return check_windows_module_file(report, context.exe_folder(), library.folder, loader);
    const ModuleSearch &search = context.search();
    if (!search.waits_on.empty()) {
        report.check(Level::Fault, "LD_LIBRARY_PATH",
                     search.waits_on +
                         ": not a plain file (a FIFO or a device): the loader waits on it "
                         "when it searches for " +
                         machine::kDeviceModuleFile +
                         ", so every dongle write hangs; not loaded here",
                     "remove " + search.waits_on);
        return;
    }
    SearchSeen seen;
    report_candidates(report, search, context.exe_folder(), loader, seen);
    report_library_path(report, search, context.exe_folder(), loader, seen);
    if (search.path.empty()) return report_none_loads(report, context.exe_folder(), library, seen);
    report.check(Level::Ok, "the module used", search.path);
    (void)check_module_file(report, search.path, true, loader, first_real(search.later, loader));
}

// The module's entry point, and the tables and slots it gives the library.
void check_device_tables_of(Context &context) {
    const LibraryFound &library = context.library();
    if (library.windows_files)
        return context.not_applicable("entry point",
                                      "a Windows host's device module loads on Windows only");
    const ModuleSearch &search = context.search();
    if (search.module == nullptr)
        return context.not_applicable("entry point",
                                      std::string("no ") + machine::kDeviceModuleFile +
                                          " loads (kelmora-send doctor --check device-module)");
    Report &report = context.report();
    report.heading(module_heading(context));
    if (context.alone()) report.note("the module used: " + search.path);
    const ModuleEntry *entry = context.entry();
    if (entry->entry == nullptr) {
        // The search stops at the first module that loads: this one is in
        // the way of any later one.
        std::string fix = "remove or rename " + search.path + ": " + loader_of(library).searcher +
                          " takes the first " + machine::kDeviceModuleFile +
                          " that loads, and this one is not the device library";
        if (!search.later.empty()) fix += "; " + search.later.front() + " comes next";
        report.check(Level::Fault, "  entry point",
                     std::string("no ") + vedorur::kEntryPointName + ": " +
                         what_a_write_gets(Failure::DeviceLoad),
                     fix);
        return;
    }
    report.check(Level::Ok, "  entry point", vedorur::kEntryPointName);
    check_tables(report, entry->tables);
}

// The simulated device's settings and its disk folder.
void check_simulator_of(Context &context) {
    const std::string path = context.library().windows_files ? "" : context.search().path;
    if (path.empty() || !is_simulator(read_module(path)))
        return context.not_applicable("simulator", "the module used is not the simulated device");
    Report &report = context.report();
    report.heading(module_heading(context));
    check_simulator_settings(report);
    (void)check_disk_folder(report);
}

// Each of them for every copy of the library the host's process takes.
void check_device_module(Context &context) {
    context.each_copy(true, [&context] { check_device_module_of(context); });
}
void check_device_tables(Context &context) {
    context.each_copy(true, [&context] { check_device_tables_of(context); });
}
void check_simulator(Context &context) {
    context.each_copy(true, [&context] { check_simulator_of(context); });
}

// ---- the checks -------------------------------------------------------------------

namespace {

// A check of the table: its name for --check, what it looks at, and when a
// full run makes it.
struct Check {
    const char *name;
    const char *description;
    void (*run)(Context &context);
    bool needs_host_folder;  // skipped when the host's folder cannot be checked
    bool only_with_probe;    // a full run makes it with --probe only
    bool runs_module_code;   // made in a child process (run_in_child)
};

constexpr Check kChecks[] = {
    {"library", "the library beside the host: which DLL it is, its build, version and exports",
     check_library, true, false, false},
    {"helper", "the 64-bit DLL's helper beside it: there, 32-bit, of the DLL's build", check_helper,
     true, false, false},
    {"host-program",
     "the host's program: whether the process it runs in (32-bit or 64-bit) loads the library",
     check_host_program, true, false, false},
    {"device-module",
     "every place of the device module's search, in order, and the module that loads",
     check_device_module, true, false, true},
    {"device-tables", "the device module's entry point, and the tables and slots it gives",
     check_device_tables, true, false, true},
    {"simulator", "the simulated device's settings and its disk folder", check_simulator, true,
     false, true},
    {"log-folder", "the failure log's folder", check_log_folder, false, false, false},
    {"log-file", "the failure log: whether a line can be appended, its recent failures",
     check_log_file, false, false, false},
    {"probe", "a connection to the device (SHInit to SHRelease), writing nothing", check_probe,
     false, true, true},
};

const Check *check_named(const std::string &name) {
    for (const Check &check : kChecks)
        if (name == check.name) return &check;
    return nullptr;
}

// A child's run: the one check, in this process, its lines as records; no
// totals (the parent counts them). Its start's lines are the parent's.
DoctorTotals run_child(const DoctorOptions &options, std::ostream &out) {
    const Check *check = check_named(options.child_check);
    if (check == nullptr) throw UsageError("doctor --child-check: no such check");
    machine::prepare_child();
    Report report(out, true);
    {
        std::ostringstream unseen;
        Report quiet(unseen);
        Context context(options, report, !options.check.empty());
        context.set_host_folder(start_run(quiet, options));
        if (!check->needs_host_folder || !context.host_folder().empty()) check->run(context);
        context.unload_all();
    }
    report.end();
    return {};
}

void write_totals(std::ostream &out, const DoctorTotals &totals) {
    out << totals.faults << (totals.faults == 1 ? " fault, " : " faults, ") << totals.warnings
        << (totals.warnings == 1 ? " warning\n" : " warnings\n");
}

}  // namespace

}  // namespace kelmora::send::doctor

namespace kelmora::send {

DoctorTotals run_doctor(const DoctorOptions &options, std::ostream &out) {
    using namespace doctor;
    if (options.list_checks) {
        for (const Check &check : kChecks) out << check.name << '\n';
        return {};
    }
    const Check *only = nullptr;
    if (!options.check.empty() && (only = check_named(options.check)) == nullptr)
        throw UsageError("doctor --check: no check is named '" + options.check +
                         "'; kelmora-send doctor --list-checks names them");
    if (!options.child_check.empty()) return run_child(options, out);
    Report report(out);
    Context context(options, report, only != nullptr);
    context.set_host_folder(start_run(report, options));
    for (const Check &check : kChecks) {
        if (only != nullptr ? &check != only : check.only_with_probe && !options.probe) continue;
        if (check.needs_host_folder && context.host_folder().empty()) continue;
        if (check.runs_module_code)
            run_in_child(context, check.name, check.only_with_probe);
        else
            check.run(context);
    }
    write_totals(out, report.totals());
    return report.totals();
}

}  // namespace kelmora::send
