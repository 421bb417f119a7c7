#include "doctor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "module_reader.h"
#include "device/device_write.h"
#include "device/operations.h"
#include "diag/failures.h"
#include "explain.h"
#include "machine.h"
#include "identity.h"
#include "library.h"
#include "platform/module_search.h"

namespace kelmora::send {
namespace {

using platform::SearchPlace;
using platform::SearchStep;

// A check's verdict; a note says what was not checked, and counts as none.
enum class Level { Ok, Note, Warning, Fault };

// Writes the checks, one line each, and counts the verdicts.
class Report {
public:
    explicit Report(std::ostream &out) : out_(out) {}

    void heading(const std::string &text) { out_ << text << '\n'; }
    void check(Level level, const std::string &subject, const std::string &finding,
               const std::string &fix = {}) {
        static constexpr const char *kNames[] = {"ok      ", "note    ", "warning ", "fault   "};
        out_ << "  " << kNames[static_cast<int>(level)] << subject << ": " << finding;
        if (!fix.empty()) out_ << "; fix: " << fix;
        out_ << '\n';
        if (level == Level::Warning) ++totals_.warnings;
        if (level == Level::Fault) ++totals_.faults;
    }
    void note(const std::string &text) { out_ << "           " << text << '\n'; }
    std::ostream &stream() { return out_; }
    const DoctorTotals &totals() const { return totals_; }

private:
    std::ostream &out_;
    DoctorTotals totals_;
};

// What a failure of the library gives every dongle write, in the words of
// its row: "CODE at site SITE", "CODE (site SITE)".
std::string code_at_site(Failure failure) {
    const FailureSite &row = failure_site(failure);
    return std::to_string(row.code) + " at site " + std::to_string(row.site);
}
std::string code_with_site(Failure failure) {
    const FailureSite &row = failure_site(failure);
    return std::to_string(row.code) + " (site " + std::to_string(row.site) + ")";
}
std::string what_a_write_gets(Failure failure) {
    const FailureSite &row = failure_site(failure);
    return "every dongle write returns " + std::to_string(row.code) + " (logged at site " +
           std::to_string(row.site) + ")";
}
// A failure that is not logged: its code alone.
std::string what_a_write_gets(int32_t unlogged_code) {
    return "every dongle write returns " + std::to_string(unlogged_code) + ", with no log line";
}

// ---- this system's files, as fixes name them ------------------------------------

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The library file a fix asks for.
std::string library_to_use() {
    return kWindows ? std::string("the 32-bit ") + machine::kLibraryFile + " of this package"
                    : std::string("a ") + machine::kLibraryFile + " built for this computer";
}
// The device module a fix asks for: from the device's maker, and where a
// file of another machine type is in the way, built for this one.
std::string module_from_maker() {
    return std::string("the device maker's ") + machine::kDeviceModuleFile;
}
std::string module_for_this_machine() {
    return kWindows ? std::string("the 32-bit ") + machine::kDeviceModuleFile + " of the device's maker"
                    : std::string("a ") + machine::kDeviceModuleFile + " built for this computer";
}

std::string folder_of(const std::string &path) {
    return path.substr(0, path.find_last_of("\\/") + 1);
}

// ---- a module file ------------------------------------------------------------

// This program's own machine type (POSIX), read once.
const BinaryInfo &own_binary() {
    static const BinaryInfo own = machine::read_module("/proc/self/exe");
    return own;
}

// Whether `info` is a module this 32-bit (Windows) or native (POSIX) build
// can load; else why not.
std::string wrong_machine(const BinaryInfo &info) {
    switch (info.kind) {
    case BinaryKind::Missing:
        return "cannot be read (" + info.error + ")";
    case BinaryKind::Folder:
        return "a folder, not a module";
    case BinaryKind::NotAFile:
        return "not a plain file (a FIFO, a device or a socket), not a module";
    case BinaryKind::NotAModule:
        return "not a module at all";
    case BinaryKind::Pe:
    case BinaryKind::Elf:
        break;
    }
    if (kWindows) {
        if (info.kind != BinaryKind::Pe) return machine_text(info) + ", not a Windows module";
        if (info.machine != kMachineI386 || info.wide)
            return machine_text(info) + ", not PE32 i386 as a 32-bit host needs";
        if (!info.dll) return "a program, not a DLL";
        return {};
    }
    if (info.kind != BinaryKind::Elf) return machine_text(info) + ", not an ELF module";
    const BinaryInfo &own = own_binary();
    if (own.kind == BinaryKind::Elf && (own.machine != info.machine || own.wide != info.wide))
        return machine_text(info) + ", not " + machine_text(own) + " as this computer's programs";
    return {};
}

// The simulated device says so in its version resource (its version record
// on POSIX).
bool is_simulator(const BinaryInfo &info) {
    return info.version &&
           (!info.version->value("Simulator").empty() ||
            info.version->value("FileDescription").find("imulated") != std::string::npos);
}

std::string describe_version(const VersionResource &version) {
    std::string text = version.value("FileVersion");
    if (text.empty()) text = version_text(version);
    const std::string description = version.value("FileDescription");
    if (!description.empty()) text += ", \"" + description + "\"";
    const std::string product = version.value("ProductName");
    if (!product.empty()) text += ", product \"" + product + "\"";
    return text;
}

// ---- the simulator's error values ---------------------------------------------

// The system codes the simulator reports through SHGetLastError (the
// Windows codes, on every platform). A real device's values mean what its
// maker says, and are shown as numbers only.
struct SystemCode {
    uint32_t code;
    const char *name;
    const char *words;
};

constexpr SystemCode kSystemCodes[] = {
    {2, "ERROR_FILE_NOT_FOUND", "file not found"},
    {3, "ERROR_PATH_NOT_FOUND", "path not found"},
    {5, "ERROR_ACCESS_DENIED", "access denied"},
    {6, "ERROR_INVALID_HANDLE", "the handle is not valid"},
    {21, "ERROR_NOT_READY", "the device is not ready"},
    {31, "ERROR_GEN_FAILURE", "a device attached to the system is not functioning"},
    {80, "ERROR_FILE_EXISTS", "the file exists"},
    {87, "ERROR_INVALID_PARAMETER", "a parameter is not valid"},
    {123, "ERROR_INVALID_NAME", "the file or folder name is not valid"},
    {183, "ERROR_ALREADY_EXISTS", "something of that name already exists"},
    {1167, "ERROR_DEVICE_NOT_CONNECTED", "the device is not connected"},
};

// "device error value 3 (system code ERROR_PATH_NOT_FOUND: path not found)"
// for the simulator, "device error value 31" for any other module.
std::string error_value_text(uint32_t value, bool simulator) {
    std::string text = "device error value " + std::to_string(value);
    if (!simulator) return text;
    for (const SystemCode &known : kSystemCodes)
        if (known.code == value)
            return text + " (system code " + known.name + ": " + known.words + ")";
    if (value == 0) return text + " (none recorded)";
    return text + " (a system code)";
}

// ---- the host's folder ----------------------------------------------------------

// The host's folder as the checks use it: absolute, with its separator.
// Empty when it cannot be checked (then reported).
std::string check_host_folder(Report &report, const DoctorOptions &options) {
    if (options.host_folder.empty()) {
        const std::string own = machine::program_folder();
        report.heading("kelmora-send doctor: host folder " + own + " (this program's own)");
        return own;
    }
    // Made absolute here: the library's search takes only absolute folders.
    const std::string folder = machine::as_folder(machine::absolute(options.host_folder));
    std::string heading = "kelmora-send doctor: host folder " + folder;
    if (machine::as_folder(options.host_folder) != folder) heading += " (given as " + options.host_folder + ")";
    report.heading(heading);
    switch (machine::path_kind(folder)) {
    case machine::PathKind::Directory:
        return folder;
    case machine::PathKind::Missing:
        report.check(Level::Fault, "host folder", folder + ": folder does not exist",
                     "give --host-folder the folder that holds the host's program");
        break;
    default:
        report.check(Level::Fault, "host folder", folder + ": not a folder",
                     "give --host-folder the folder that holds the host's program");
        break;
    }
    report.check(Level::Note, "library and device module", "not checked without the host's folder");
    return {};
}

// ---- the library --------------------------------------------------------------

// The library beside the host; its folder, or empty when it is not there.
std::string check_library(Report &report, const std::string &host_folder) {
    report.heading("library");
    std::string path = host_folder + machine::kLibraryFile;
    if (!kWindows && host_folder.empty()) {
        // As this program loads it: dlopen's search and the run path.
        Library library;
        std::string error;
        if (load_library(library, error)) path = library.path;
    }
    const BinaryInfo info = machine::read_module(path);
    if (info.kind == BinaryKind::Missing) {
        report.check(Level::Fault, "file", path + " is missing; a host there cannot load the library",
                     kWindows || !host_folder.empty()
                         ? std::string("copy ") + machine::kLibraryFile + " into " +
                               (host_folder.empty() ? std::string("the host's folder") : host_folder)
                         : std::string("put ") + machine::kLibraryFile +
                               " in a folder the loader searches (LD_LIBRARY_PATH)");
        return {};
    }
    report.check(Level::Ok, "file", path);
    // What names this build exactly, for a support engineer's report; read
    // from a module file only (module_identity's read would wait on a FIFO).
    if (info.kind == BinaryKind::Pe || info.kind == BinaryKind::Elf)
        for (const IdentityLine &line : module_identity(path)) report.note(line.label + ": " + line.value);
    const std::string machine = wrong_machine(info);
    if (!machine.empty()) {
        report.check(Level::Fault, "machine", machine + "; the host cannot load it",
                     info.kind == BinaryKind::Folder || info.kind == BinaryKind::NotAFile
                         ? "remove or rename " + path + ", and use " + library_to_use()
                         : "use " + library_to_use());
        return folder_of(path);
    }
    report.check(Level::Ok, "machine", machine_text(info));
    if (kWindows) {
        if (info.version)
            report.check(Level::Ok, "version", describe_version(*info.version));
        else
            report.check(Level::Warning, "version", "no version resource: not a build of this project",
                         "use " + library_to_use());
        std::string found;
        bool both = true;
        for (uint32_t ordinal = 1; ordinal <= 2; ++ordinal) {
            const char *expected = ordinal == 1 ? kDiskExport : kDongleExport;
            std::string name;
            for (const PeExport &e : info.exports)
                if (e.ordinal == ordinal) name = e.name.empty() ? "(no name)" : e.name;
            if (!found.empty()) found += ", ";
            found += "@" + std::to_string(ordinal) + " " + (name.empty() ? "missing" : name);
            both = both && name == expected;
        }
        if (both)
            report.check(Level::Ok, "exports", found);
        else
            report.check(Level::Fault, "exports",
                         found + "; a host expects @1 write_file_to_disk, @2 write_file_to_dongle",
                         "use " + library_to_use());
    } else {
        report.check(Level::Ok, "version", "not recorded (a shared object has no version resource)");
    }
    return folder_of(path);
}

// ---- the device module's search ----------------------------------------------

struct Candidate {
    SearchPlace place;
    std::u16string path;
    bool present = false;
    bool tried = false;
    bool loaded = false;
    uint32_t error = 0;
};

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

// What an empty slot does to a write, and how grave that is. Every
// operation of the library's list has its case, so a new one cannot be
// left out.
struct SlotUse {
    Level level;
    std::string effect;
};

SlotUse use_of(vedorur::Operation operation) {
    using vedorur::Operation;
    switch (operation) {
    case Operation::SHInit:
        return {Level::Fault, what_a_write_gets(Failure::DeviceInit)};
    case Operation::SHRelease:
        return {Level::Warning, "writes work, but no connection is ever released"};
    case Operation::SHGetLastError:
        return {Level::Warning, "writes work; the log's device error values are all 0"};
    case Operation::SHEnumDevices:
        return {Level::Fault, what_a_write_gets(Failure::DeviceNoDevices)};
    case Operation::SHSetDriveSpeedDetect:
        return {Level::Warning, "writes work; drive speed detection is left as it is"};
    case Operation::SHOpen:
        return {Level::Fault, what_a_write_gets(Failure::DeviceOpenDisk)};
    case Operation::SHClose:
        return {Level::Fault, what_a_write_gets(Failure::DeviceCloseDisk)};
    case Operation::SHCreateFile:
        return {Level::Fault, what_a_write_gets(kNoCreateFile)};
    case Operation::SHWriteFile:
        return {Level::Fault, "every dongle write logs " + code_at_site(Failure::DeviceWriteFile) +
                                  ", then " + code_at_site(Failure::DeviceFileSize) +
                                  " (the file stays empty); the host gets " +
                                  std::to_string(failure_site(Failure::DeviceFileSize).code)};
    case Operation::SHGetFileAttributes:
        return {Level::Warning,
                "writes work; the request and response folders are created every time"};
    case Operation::SHGetFileSize:
        return {Level::Fault, what_a_write_gets(Failure::DeviceFileSize)};
    case Operation::SHCloseHandle:
        return {Level::Fault, what_a_write_gets(Failure::DeviceCloseFile)};
    case Operation::SHCreateDirectory:
        return {Level::Warning,
                "writes work only where the request and response folders already exist; "
                "elsewhere they return " +
                    code_with_site(Failure::DeviceCreateFile)};
    }
    return {Level::Fault, "unknown"};
}

// What a table the module does not supply does to a write: that of its
// first operation missing, or for the file table the failure that is not
// logged.
std::string what_a_missing_table_gets(uint32_t table) {
    if (table == vedorur::kFileTable) return what_a_write_gets(kNoFileTable);
    return what_a_write_gets(table == vedorur::kDeviceTable ? Failure::DeviceInit
                                                            : Failure::DeviceOpenDisk);
}

// The file's own checks, for the module the library would load and for
// one it passes over. Returns what the file says about itself.
BinaryInfo check_module_file(Report &report, const std::string &path, bool chosen) {
    BinaryInfo info = machine::read_module(path);
    const std::string machine = wrong_machine(info);
    if (!machine.empty()) {
        const bool in_the_way = info.kind == BinaryKind::Folder || info.kind == BinaryKind::NotAFile;
        report.check(chosen ? Level::Fault : Level::Warning, "  machine", machine,
                     in_the_way ? "remove or rename " + path
                                : "remove " + path + ", or replace it with " + module_for_this_machine());
        return info;
    }
    report.check(Level::Ok, "  machine", machine_text(info));
    if (!info.version) {
        if (chosen)
            report.check(Level::Ok, "  version",
                         kWindows ? "no version resource" : "no version record");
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

// A module that exists but does not load for want of a module it imports
// (Windows: error 126): which of its imports are not found where the load
// form looks for them. First level only: one found may still lack its own.
void check_imports(Report &report, const std::string &path, const std::string &host_folder) {
    const BinaryInfo info = machine::read_module(path);
    if (info.imports.empty()) return;
    const machine::DependencySearch search = machine::dependency_search(path, host_folder);
    std::string missing;
    size_t count = 0;
    for (const std::string &name : info.imports) {
        if (is_api_set(name)) continue;
        bool found = false;
        for (const std::string &folder : search.folders)
            found = found || (!folder.empty() && machine::path_kind(folder + name) == machine::PathKind::File);
        if (found) continue;
        missing += (missing.empty() ? "" : ", ") + name;
        ++count;
    }
    if (count == 0) {
        report.check(Level::Warning, "  imports",
                     "each module it imports is found (" + search.described +
                         "); one of them lacks a module of its own",
                     "reinstall the device's software");
        return;
    }
    report.check(Level::Warning, "  imports",
                 std::string(count == 1 ? "not found: " : "not found, each: ") + missing +
                     " (searched in " + search.described + ")",
                 "put " + missing + " beside " + path + ", or reinstall the device's software");
}

void check_tables(Report &report, const vedorur::Tables &tables) {
    for (const vedorur::TableInfo &table : vedorur::kTables) {
        const std::string subject =
            "  table " + std::to_string(table.table) + " (" + table.name + ")";
        if (tables.supplied(table.table))
            report.check(Level::Ok, subject, "supplied");
        else
            report.check(Level::Fault, subject,
                         "not supplied: " + what_a_missing_table_gets(table.table),
                         "install " + module_from_maker() + "; this one lacks the table");
    }
    std::string filled;
    for (const vedorur::OperationInfo &operation : vedorur::kOperations) {
        if (!tables.supplied(operation.table)) continue;
        const std::string subject = "  slot " + std::to_string(operation.table) + "." +
                                    std::to_string(operation.slot) + " " + operation.name;
        if (tables.slot(operation.table, operation.slot) == nullptr) {
            const SlotUse use = use_of(operation.operation);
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
    "VEDORUR_SIM_DISK",  "VEDORUR_SIM_FAIL",   "VEDORUR_SIM_WITHHOLD", "VEDORUR_SIM_ERROR",
    "VEDORUR_SIM_SIZE",  "VEDORUR_SIM_HANDLE", "VEDORUR_SIM_DEVICE",   "VEDORUR_SIM_JOURNAL",
};

SimulatorDisk check_simulator(Report &report) {
    std::string settings;
    for (const char *name : kSimulatorSettings) {
        const std::string value = machine::environment(name);
        if (!value.empty()) settings += (settings.empty() ? "" : ", ") + std::string(name) + "=" + value;
    }
    if (!settings.empty())
        report.check(Level::Note, "  simulator settings",
                     settings + " (this program's environment; the host's may differ)");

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
                                what_a_write_gets(Failure::DeviceOpenDisk);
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
    disk.fix = "create the folder " + parent + ", or point VEDORUR_SIM_DISK at a folder that exists";
    report.check(Level::Fault, subject,
                 named + ": absent, and so is " + parent + ", which SHOpen does not create: " + refused,
                 disk.fix);
    return disk;
}

struct LoadedModule {
    platform::Module module = nullptr;
    vedorur::DllGetClassObjectFn entry = nullptr;
    vedorur::Tables tables = {};
    bool simulator = false;
    SimulatorDisk disk;
};

std::string place_text(const Candidate &c, size_t number) {
    return std::to_string(number) + " " + platform::search_place_name(c.place);
}

// POSIX: what stands under the module's name in LD_LIBRARY_PATH's folders
// before the first module of this machine; a FIFO or a device there makes
// the loader wait when it reaches it. Empty when there is none.
std::string entry_the_loader_waits_on() {
    for (const machine::NamedEntry &entry : machine::library_path_modules()) {
        if (entry.kind == machine::PathKind::Other) return entry.path;
        if (entry.kind == machine::PathKind::File && wrong_machine(machine::read_module(entry.path)).empty())
            return {};
    }
    return {};
}

// A candidate that is there but is passed over: why, and what to do.
void check_passed_over(Report &report, const std::string &label, const std::string &path,
                       const Candidate &c, const std::string &host_folder) {
    const machine::PathKind kind = machine::path_kind(path);
    if (kind == machine::PathKind::Directory) {
        report.check(Level::Warning, label, path + ": a folder of that name, not a module; passed over",
                     "remove or rename the folder " + path);
        return;
    }
    if (kind == machine::PathKind::Other) {
        report.check(Level::Warning, label,
                     path + ": not a plain file (a FIFO or a device), not a module; passed over",
                     "remove " + path);
        return;
    }
    std::string why = c.tried || c.place == SearchPlace::LoaderSearch ? "present, but does not load"
                                                                      : "present";
    if (c.error != 0) why += " (" + machine::error_text(c.error) + ")";
    const std::string message = machine::loader_message(path);
    if (!message.empty()) why += " (" + message + ")";
    report.check(Level::Warning, label, path + ": " + why + "; passed over");
    const BinaryInfo info = check_module_file(report, path, false);
    // Windows: ERROR_MOD_NOT_FOUND, a module it imports is missing.
    constexpr uint32_t kModuleNotFound = 126;
    if (kWindows && c.error == kModuleNotFound && wrong_machine(info).empty())
        check_imports(report, path, host_folder);
}

// The search, in order; loads the module the library would load, which
// stays loaded for the probe. Null when none loads.
LoadedModule check_device_module(Report &report, const std::string &host_folder,
                                 const std::string &library_folder) {
    report.heading(std::string("device module ") + machine::kDeviceModuleFile +
                   (kWindows ? ", in the order of the library's search" : ", through dlopen's search"));
    LoadedModule loaded;
    const std::string waits_on = entry_the_loader_waits_on();
    if (!waits_on.empty()) {
        report.check(Level::Fault, "LD_LIBRARY_PATH",
                     waits_on + ": not a plain file (a FIFO or a device): the loader waits on it "
                                "when it searches for " + machine::kDeviceModuleFile +
                         ", so every dongle write hangs; not loaded here",
                     "remove " + waits_on);
        return loaded;
    }
    auto strip = [](std::string folder) {
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
        return folder;
    };
    const std::u16string executable = machine::widen(strip(host_folder));
    const std::u16string library = machine::widen(strip(library_folder.empty() ? host_folder : library_folder));
    const platform::SearchOverrides overrides = {executable.c_str(), library.c_str()};

    std::vector<Candidate> candidates;
    platform::list_module_candidates(vedorur::kModuleName, &overrides, listed, &candidates);
    loaded.module = platform::load_module(vedorur::kModuleName, &overrides, tried, &candidates);

    const Candidate *chosen = nullptr;
    std::string next_present;  // the first one after the chosen that is there
    size_t number = 0;
    for (const Candidate &c : candidates) {
        ++number;
        const std::string path = machine::full_path(machine::narrow(c.path.c_str()));
        if (c.loaded) {
            chosen = &c;
            report.check(Level::Ok, place_text(c, number), path + ": loads; the library uses this one");
            continue;
        }
        if (!c.present) {
            report.check(Level::Ok, place_text(c, number), path + ": absent");
            continue;
        }
        // Places after the one that loads are never reached.
        if (chosen != nullptr) {
            if (next_present.empty()) next_present = path;
            report.check(Level::Ok, place_text(c, number), path + ": present, not used (an earlier one loads)");
            continue;
        }
        check_passed_over(report, place_text(c, number), path, c, host_folder);
    }
    // POSIX: dlopen says only whether a module loaded; what stands under
    // that name in LD_LIBRARY_PATH's folders and was not taken is shown too,
    // up to the one it took.
    bool past_chosen = false;
    for (const machine::NamedEntry &entry : machine::library_path_modules()) {
        if (past_chosen) {
            if (next_present.empty()) next_present = entry.path;
            continue;
        }
        if (chosen != nullptr && machine::full_path(machine::narrow(chosen->path.c_str())) == entry.path) {
            past_chosen = true;
            continue;
        }
        Candidate c;
        c.place = SearchPlace::LoaderSearch;
        check_passed_over(report, "LD_LIBRARY_PATH", entry.path, c, host_folder);
    }
    if (chosen == nullptr) {
        const std::string in_current = machine::current_folder() + machine::kDeviceModuleFile;
        const bool there = machine::path_kind(in_current) == machine::PathKind::File;
        std::string finding = std::string("no ") + machine::kDeviceModuleFile +
                              " loads from any place of the search: " +
                              what_a_write_gets(Failure::DeviceLoad);
        if (there)
            finding += "; the one in the current directory (" + in_current +
                       ") is never used";
        report.check(Level::Fault, "device module", finding,
                     kWindows ? "put " + module_from_maker() + " beside the host's program (" +
                                    host_folder + ")"
                              : std::string("put the folder of ") + machine::kDeviceModuleFile +
                                    " on LD_LIBRARY_PATH");
        return loaded;
    }

    const std::string path = machine::full_path(machine::narrow(chosen->path.c_str()));
    report.check(Level::Ok, "the module used", path);
    const BinaryInfo info = check_module_file(report, path, true);
    loaded.simulator = is_simulator(info);
    loaded.entry = vedorur::slot_as<vedorur::DllGetClassObjectFn>(
        platform::find_symbol(loaded.module, vedorur::kEntryPointName));
    if (loaded.entry == nullptr) {
        // The search stops at the first module that loads: this one is in
        // the way of any later one.
        std::string fix = "remove or rename " + path + ": the library takes the first " +
                          machine::kDeviceModuleFile + " that loads, and this one is not the device library";
        if (!next_present.empty()) fix += "; " + next_present + " comes next";
        report.check(Level::Fault, "  entry point",
                     std::string("no ") + vedorur::kEntryPointName + ": " +
                         what_a_write_gets(Failure::DeviceLoad),
                     fix);
        return loaded;
    }
    report.check(Level::Ok, "  entry point", vedorur::kEntryPointName);
    vedorur::fetch_tables(loaded.entry, loaded.tables);
    check_tables(report, loaded.tables);
    if (loaded.simulator) loaded.disk = check_simulator(report);
    return loaded;
}

// ---- the failure log ------------------------------------------------------------

constexpr size_t kLastLines = 3;
constexpr int64_t kRecentSeconds = 7 * 24 * 3600;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
}

int64_t seconds_of(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                   int64_t second) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Reads the log once, one bounded line at a time: its count of lines, how
// many are failures of the last seven days, and its last lines.
struct LogReading {
    size_t lines = 0;  // not blank
    size_t recent = 0;
    bool read_error = false;
    std::deque<std::pair<size_t, Explanation>> last;
};

LogReading read_log(const std::string &file, int64_t since) {
    LogReading reading;
    std::ifstream in(file, std::ios::binary);
    reading.read_error = !explain_each_line(in, [&](size_t number, const Explanation &explanation) {
        ++reading.lines;
        const LogEntry &e = explanation.entry;
        const bool entry = explanation.verdict == Verdict::Decoded ||
                           explanation.verdict == Verdict::UnknownSite ||
                           explanation.verdict == Verdict::MessageDiffers;
        if (entry && seconds_of(e.year, e.month, e.day, e.hour, e.minute, e.second) >= since)
            ++reading.recent;
        reading.last.emplace_back(number, explanation);
        if (reading.last.size() > kLastLines) reading.last.pop_front();
    });
    return reading;
}

void check_log(Report &report) {
    report.heading("failure log");
    const std::string folder = platform::kLogFolder;
    const std::string file = platform::kLogFile;
    switch (machine::path_kind(folder)) {
    case machine::PathKind::Missing:
        report.check(Level::Ok, "folder", folder + ": absent; the first failure creates it");
        return;
    case machine::PathKind::Directory:
        report.check(Level::Ok, "folder", folder);
        break;
    default:
        report.check(Level::Fault, "folder",
                     folder + " is a file, not a folder: no failure can be logged",
                     "rename or remove the file " + folder);
        return;
    }
    switch (machine::path_kind(file)) {
    case machine::PathKind::Missing:
        report.check(Level::Ok, "file", file + ": absent; the first failure creates it");
        return;
    case machine::PathKind::File:
        break;
    default:
        report.check(Level::Fault, "file", file + " is not a plain file: no failure can be logged",
                     "rename or remove " + file);
        return;
    }
    const std::string refused = machine::try_append(file);
    if (!refused.empty()) {
        report.check(Level::Fault, "file",
                     file + " cannot be opened for appending (" + refused +
                         "): failures are not logged",
                     "give the host's user the right to write to " + file);
        return;
    }
    report.check(Level::Ok, "file", file + ": a line can be appended (opened, nothing written)");

    const platform::LocalTime now = platform::local_time();
    const int64_t since =
        seconds_of(now.year, now.month, now.day, now.hour, now.minute, now.second) - kRecentSeconds;
    const LogReading reading = read_log(file, since);
    if (reading.read_error) {
        report.check(Level::Warning, "lines", file + " cannot be read to its end",
                     "give this program's user the right to read " + file);
        return;
    }
    if (reading.recent == 0)
        report.check(Level::Ok, "recent failures", "none in the last seven days");
    else
        report.check(Level::Warning, "recent failures",
                     std::to_string(reading.recent) +
                         (reading.recent == 1 ? " failure" : " failures") +
                         " logged in the last seven days",
                     "run kelmora-send explain --summary " + file + " for their causes");
    report.check(Level::Ok, "lines",
                 std::to_string(reading.lines) +
                     (reading.last.empty() ? ""
                                           : ", the last " + std::to_string(reading.last.size()) +
                                                 " explained:"));
    for (const auto &[number, explanation] : reading.last) {
        std::ostringstream explained;
        write_explanation(explained, number, explanation);
        std::istringstream lines(explained.str());
        for (std::string row; std::getline(lines, row);) report.note(row);
    }
}

// ---- the probe -----------------------------------------------------------------

void probe(Report &report, const LoadedModule &loaded, const std::optional<uint32_t> &open_arg) {
    report.heading("probe: a connection to the device, nothing written");
    if (loaded.entry == nullptr) {
        report.check(Level::Fault, "probe", "no device module with an entry point to probe");
        return;
    }
    const vedorur::Operations ops = vedorur::operations_of(loaded.tables);
    // What the probe calls; every other operation of the list is untested.
    std::vector<vedorur::Operation> called;
    auto untested = [&called] {
        std::string names;
        for (const vedorur::OperationInfo &operation : vedorur::kOperations)
            if (std::find(called.begin(), called.end(), operation.operation) == called.end())
                names += (names.empty() ? "" : ", ") + std::string(operation.name);
        return names;
    };
    auto finish = [&] {
        report.check(Level::Note, "not tested",
                     untested() + " (the probe writes nothing; a dongle write calls these too)");
    };

    if (ops.init == nullptr) {
        report.check(Level::Fault, "SHInit", "missing: " + what_a_write_gets(Failure::DeviceInit));
        return finish();
    }
    const uint32_t h = ops.init();
    called.push_back(vedorur::Operation::SHInit);
    auto error_value = [&] {
        if (ops.get_last_error == nullptr) return std::string("no SHGetLastError");
        called.push_back(vedorur::Operation::SHGetLastError);
        return error_value_text(ops.get_last_error(h), loaded.simulator);
    };
    if (h == 0) {
        report.check(Level::Fault, "SHInit",
                     "returned 0 (" + error_value() + "): " + what_a_write_gets(Failure::DeviceInit),
                     failure_site(Failure::DeviceInit).action);
        return finish();
    }
    report.check(Level::Ok, "SHInit", "handle " + std::to_string(h));
    bool connected = true;
    uint32_t device = 0;
    if (ops.enum_devices == nullptr) {
        report.check(Level::Fault, "SHEnumDevices", "missing: " + what_a_write_gets(Failure::DeviceNoDevices));
        connected = false;
    } else {
        uint8_t record[vedorur::kDeviceRecordSize] = {};
        const int32_t result = ops.enum_devices(h, record);
        called.push_back(vedorur::Operation::SHEnumDevices);
        std::memcpy(&device, record, sizeof device);
        if (result == 0) {
            report.check(Level::Fault, "SHEnumDevices",
                         "returned 0 (" + error_value() + "): no dongle found; " +
                             what_a_write_gets(Failure::DeviceNoDevices),
                         failure_site(Failure::DeviceNoDevices).action);
            connected = false;
        } else {
            report.check(Level::Ok, "SHEnumDevices",
                         "returned " + std::to_string(result) + ", device id " + std::to_string(device));
        }
    }
    if (connected && open_arg == 0u) {
        // The library refuses open_arg 0 before it loads the device module.
        report.check(Level::Warning, "SHOpen",
                     "not tried with open_arg 0: every dongle write with open_arg 0 is refused, " +
                         code_at_site(Failure::DongleArguments) + ", before the device is reached",
                     "pass the open argument of the device's maker, never 0");
    } else if (connected && open_arg) {
        if (ops.open == nullptr) {
            report.check(Level::Fault, "SHOpen", "missing: " + what_a_write_gets(Failure::DeviceOpenDisk));
        } else if (const int32_t result = ops.open(h, device, *open_arg); result == 0) {
            called.push_back(vedorur::Operation::SHOpen);
            report.check(Level::Fault, "SHOpen",
                         "returned 0 with open_arg " + std::to_string(*open_arg) + " (" +
                             error_value() + "): writes with this open_arg return " +
                             code_with_site(Failure::DeviceOpenDisk),
                         loaded.simulator && !loaded.disk.fix.empty()
                             ? loaded.disk.fix
                             : std::string(failure_site(Failure::DeviceOpenDisk).action));
        } else {
            called.push_back(vedorur::Operation::SHOpen);
            report.check(Level::Ok, "SHOpen", "returned " + std::to_string(result) + " with open_arg " +
                                                  std::to_string(*open_arg));
            if (ops.close == nullptr) {
                report.check(Level::Fault, "SHClose", "missing: " + what_a_write_gets(Failure::DeviceCloseDisk));
            } else if (const int32_t closed = ops.close(h); closed == 0) {
                called.push_back(vedorur::Operation::SHClose);
                report.check(Level::Fault, "SHClose",
                             "returned 0 (" + error_value() + "): " +
                                 what_a_write_gets(Failure::DeviceCloseDisk),
                             failure_site(Failure::DeviceCloseDisk).action);
            } else {
                called.push_back(vedorur::Operation::SHClose);
                report.check(Level::Ok, "SHClose", "returned " + std::to_string(closed));
            }
        }
    } else if (connected) {
        report.check(Level::Ok, "SHOpen", "not tried: give --open-arg N to open the virtual disk");
    }
    if (ops.release == nullptr) {
        report.check(Level::Warning, "SHRelease", "missing: the connection stays open");
    } else {
        called.push_back(vedorur::Operation::SHRelease);
        report.check(Level::Ok, "SHRelease", "returned " + std::to_string(ops.release(h)));
    }
    finish();
}

}  // namespace

DoctorTotals run_doctor(const DoctorOptions &options, std::ostream &out) {
    Report report(out);
    const std::string host_folder = check_host_folder(report, options);
    LoadedModule loaded;
    if (!host_folder.empty()) {
        const std::string library_folder = check_library(
            report, kWindows || !options.host_folder.empty() ? host_folder : std::string());
        loaded = check_device_module(report, host_folder, library_folder);
    }
    check_log(report);
    if (options.probe) probe(report, loaded, options.open_arg);
    if (loaded.module != nullptr) {
        platform::unload_module(loaded.module);
        if (options.probe) report.check(Level::Ok, "unload", "the module was unloaded");
    }
    const DoctorTotals &totals = report.totals();
    out << totals.faults << (totals.faults == 1 ? " fault, " : " faults, ") << totals.warnings
        << (totals.warnings == 1 ? " warning\n" : " warnings\n");
    return totals;
}

}  // namespace kelmora::send
