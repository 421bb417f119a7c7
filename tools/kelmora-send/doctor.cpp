#include "doctor.h"

#include <cstring>
#include <deque>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "binary.h"
#include "device/device_write.h"
#include "device/operations.h"
#include "diag/failures.h"
#include "explain.h"
#include "host.h"
#include "identity.h"
#include "library.h"
#include "platform/module_search.h"

namespace kelmora::send {
namespace {

using platform::SearchPlace;
using platform::SearchStep;

enum class Level { Ok, Warning, Fault };

// Writes the checks, one line each, and counts the verdicts.
class Report {
public:
    explicit Report(std::ostream &out) : out_(out) {}

    void heading(const std::string &text) { out_ << text << '\n'; }
    void check(Level level, const std::string &subject, const std::string &finding,
               const std::string &fix = {}) {
        static constexpr const char *kNames[] = {"ok      ", "warning ", "fault   "};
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

// ---- a module file ------------------------------------------------------------

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Whether `info` is a module this 32-bit (Windows) or native (POSIX) build
// can load; else why not.
std::string wrong_machine(const BinaryInfo &info) {
    if (info.kind == BinaryKind::Missing) return "cannot be read (" + info.error + ")";
    if (info.kind == BinaryKind::NotAModule) return "not a module at all";
    if (kWindows) {
        if (info.kind != BinaryKind::Pe) return machine_text(info) + ", not a Windows module";
        if (info.machine != kMachineI386 || info.wide)
            return machine_text(info) + ", not PE32 i386 as a 32-bit host needs";
        if (!info.dll) return "a program, not a DLL";
        return {};
    }
    if (info.kind != BinaryKind::Elf) return machine_text(info) + ", not an ELF module";
    const BinaryInfo own = read_binary("/proc/self/exe");
    if (own.kind == BinaryKind::Elf && (own.machine != info.machine || own.wide != info.wide))
        return machine_text(info) + ", not " + machine_text(own) + " as this computer's programs";
    return {};
}

bool is_simulator(const VersionResource &version) {
    return !version.value("Simulator").empty() ||
           version.value("FileDescription").find("imulated") != std::string::npos;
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

// ---- the library --------------------------------------------------------------

// The library beside the host; its folder, or empty when it is not there.
std::string check_library(Report &report, const std::string &host_folder) {
    report.heading("library");
    std::string path = host_folder + host::kLibraryFile;
    if (!kWindows && host_folder.empty()) {
        // As this program loads it: dlopen's search and the run path.
        Library library;
        std::string error;
        if (load_library(library, error)) path = library.path;
    }
    const BinaryInfo info = read_binary(path);
    if (info.kind == BinaryKind::Missing) {
        report.check(Level::Fault, "file", path + " is missing; a host there cannot load the library",
                     std::string("copy ") + host::kLibraryFile + " beside the host's program");
        return {};
    }
    report.check(Level::Ok, "file", path);
    // What names this build exactly, for a support engineer's report.
    for (const IdentityLine &line : module_identity(path)) report.note(line.label + ": " + line.value);
    const std::string machine = wrong_machine(info);
    if (!machine.empty()) {
        report.check(Level::Fault, "machine", machine + "; the host cannot load it",
                     std::string("use the 32-bit ") + host::kLibraryFile + " of this package");
        return path.substr(0, path.find_last_of("\\/") + 1);
    }
    report.check(Level::Ok, "machine", machine_text(info));
    if (kWindows) {
        if (info.version)
            report.check(Level::Ok, "version", describe_version(*info.version));
        else
            report.check(Level::Warning, "version", "no version resource: not a build of this project",
                         "use the kelmora_vedorur.dll of this package");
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
                         "use the kelmora_vedorur.dll of this package");
    } else {
        report.check(Level::Ok, "version", "not recorded (a shared object has no version resource)");
    }
    return path.substr(0, path.find_last_of("\\/") + 1);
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
// one it passes over.
void check_module_file(Report &report, const std::string &path, bool chosen) {
    const BinaryInfo info = read_binary(path);
    const std::string machine = wrong_machine(info);
    if (!machine.empty()) {
        report.check(chosen ? Level::Fault : Level::Warning, "  machine", machine,
                     "remove " + path + ", or replace it with the 32-bit " +
                         host::kDeviceModuleFile + " of the device's maker");
        return;
    }
    report.check(Level::Ok, "  machine", machine_text(info));
    if (!kWindows) return;
    if (!info.version) {
        if (chosen) report.check(Level::Ok, "  version", "no version resource");
    } else if (is_simulator(*info.version)) {
        report.check(Level::Warning, "  version",
                     describe_version(*info.version) +
                         ": the simulated device; writes go to a folder on this PC, not to a "
                         "dongle",
                     "replace it with the VEDorur.dll of the device's maker");
    } else {
        report.check(Level::Ok, "  version", describe_version(*info.version));
    }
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
                         "install the device maker's VEDorur.dll; this one lacks the table");
    }
    std::string filled;
    for (const vedorur::OperationInfo &operation : vedorur::kOperations) {
        if (!tables.supplied(operation.table)) continue;
        const std::string subject = "  slot " + std::to_string(operation.table) + "." +
                                    std::to_string(operation.slot) + " " + operation.name;
        if (tables.slot(operation.table, operation.slot) == nullptr) {
            const SlotUse use = use_of(operation.operation);
            report.check(use.level, subject, "empty: " + use.effect,
                         "install the device maker's VEDorur.dll; this one leaves the slot empty");
        } else {
            filled += std::string(filled.empty() ? "" : ", ") + operation.name;
        }
    }
    if (!filled.empty()) report.check(Level::Ok, "  slots filled", filled);
}

struct LoadedModule {
    platform::Module module = nullptr;
    vedorur::DllGetClassObjectFn entry = nullptr;
    vedorur::Tables tables = {};
};

std::string place_text(const Candidate &c, size_t number) {
    return std::to_string(number) + " " + platform::search_place_name(c.place);
}

// The search, in order; loads the module the library would load, which
// stays loaded for the probe. Null when none loads.
LoadedModule check_device_module(Report &report, const std::string &host_folder,
                                 const std::string &library_folder) {
    report.heading(std::string("device module ") + host::kDeviceModuleFile +
                   (kWindows ? ", in the order of the library's search" : ", through dlopen's search"));
    auto strip = [](std::string folder) {
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
        return folder;
    };
    const std::u16string executable = host::widen(strip(host_folder));
    const std::u16string library = host::widen(strip(library_folder.empty() ? host_folder : library_folder));
    const platform::SearchOverrides overrides = {executable.c_str(), library.c_str()};

    std::vector<Candidate> candidates;
    platform::list_module_candidates(vedorur::kModuleName, &overrides, listed, &candidates);
    LoadedModule loaded;
    loaded.module = platform::load_module(vedorur::kModuleName, &overrides, tried, &candidates);

    const Candidate *chosen = nullptr;
    size_t number = 0;
    for (const Candidate &c : candidates) {
        ++number;
        const std::string path = host::full_path(host::narrow(c.path.c_str()));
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
            report.check(Level::Ok, place_text(c, number), path + ": present, not used (an earlier one loads)");
            continue;
        }
        std::string why = c.tried ? "present, but does not load" : "present";
        if (c.error != 0) why += " (" + host::error_text(c.error) + ")";
        report.check(Level::Warning, place_text(c, number), path + ": " + why + "; passed over");
        check_module_file(report, path, false);
    }
    // POSIX: dlopen says only whether a module loaded; the files of that
    // name in LD_LIBRARY_PATH's folders that it did not take are shown too.
    for (const std::string &path : host::library_path_modules()) {
        if (chosen != nullptr && host::full_path(host::narrow(chosen->path.c_str())) == path) break;
        report.check(Level::Warning, "LD_LIBRARY_PATH", path + ": present, but does not load");
        check_module_file(report, path, false);
    }
    if (chosen == nullptr) {
        const std::string in_current = host::current_folder() + host::kDeviceModuleFile;
        const bool there = host::path_kind(in_current) == host::PathKind::File;
        std::string finding = std::string("no ") + host::kDeviceModuleFile +
                              " loads from any place of the search: " +
                              what_a_write_gets(Failure::DeviceLoad);
        if (there)
            finding += "; the one in the current directory (" + in_current +
                       ") is never used";
        report.check(Level::Fault, "device module", finding,
                     kWindows ? std::string("put the device maker's VEDorur.dll beside the host's "
                                            "program (") +
                                    host_folder + ")"
                              : std::string("put the folder of libVEDorur.so on LD_LIBRARY_PATH"));
        return loaded;
    }

    const std::string path = host::full_path(host::narrow(chosen->path.c_str()));
    report.check(Level::Ok, "the module used", path);
    check_module_file(report, path, true);
    loaded.entry = vedorur::slot_as<vedorur::DllGetClassObjectFn>(
        platform::find_symbol(loaded.module, vedorur::kEntryPointName));
    if (loaded.entry == nullptr) {
        report.check(Level::Fault, "  entry point",
                     std::string("no ") + vedorur::kEntryPointName + ": " +
                         what_a_write_gets(Failure::DeviceLoad),
                     "install the device maker's VEDorur.dll; this file is not the device library");
        return loaded;
    }
    report.check(Level::Ok, "  entry point", vedorur::kEntryPointName);
    vedorur::fetch_tables(loaded.entry, loaded.tables);
    check_tables(report, loaded.tables);
    return loaded;
}

// ---- the failure log ------------------------------------------------------------

constexpr size_t kLastLines = 3;

void check_log(Report &report) {
    report.heading("failure log");
    const std::string folder = platform::kLogFolder;
    const std::string file = platform::kLogFile;
    switch (host::path_kind(folder)) {
    case host::PathKind::Missing:
        report.check(Level::Ok, "folder", folder + ": absent; the first failure creates it");
        return;
    case host::PathKind::Directory:
        report.check(Level::Ok, "folder", folder);
        break;
    default:
        report.check(Level::Fault, "folder",
                     folder + " is a file, not a folder: no failure can be logged",
                     "rename or remove the file " + folder);
        return;
    }
    switch (host::path_kind(file)) {
    case host::PathKind::Missing:
        report.check(Level::Ok, "file", file + ": absent; the first failure creates it");
        return;
    case host::PathKind::File:
        break;
    default:
        report.check(Level::Fault, "file", file + " is not a plain file: no failure can be logged",
                     "rename or remove " + file);
        return;
    }
    const std::string refused = host::try_append(file);
    if (!refused.empty()) {
        report.check(Level::Fault, "file",
                     file + " cannot be opened for appending (" + refused +
                         "): failures are not logged",
                     "give the host's user the right to write to " + file);
        return;
    }
    report.check(Level::Ok, "file", file + ": a line can be appended (opened, nothing written)");

    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::deque<std::pair<size_t, std::string>> last;
    size_t count = 0;
    while (std::getline(in, line)) {
        ++count;
        last.emplace_back(count, line);
        if (last.size() > kLastLines) last.pop_front();
    }
    report.check(Level::Ok, "lines", std::to_string(count) +
                                         (count == 0 ? "" : ", the last " + std::to_string(last.size()) + " explained:"));
    for (const auto &[number, text] : last) {
        std::ostringstream explained;
        write_explanation(explained, number, explain_line(text));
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
    if (ops.init == nullptr) {
        report.check(Level::Fault, "SHInit", "missing: " + what_a_write_gets(Failure::DeviceInit));
        return;
    }
    const uint32_t h = ops.init();
    auto error_value = [&] {
        return ops.get_last_error != nullptr
                   ? "device error value " + std::to_string(ops.get_last_error(h))
                   : std::string("no SHGetLastError");
    };
    if (h == 0) {
        report.check(Level::Fault, "SHInit",
                     "returned 0 (" + error_value() + "): " + what_a_write_gets(Failure::DeviceInit),
                     "check that the device's software is installed and its service running");
        return;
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
        std::memcpy(&device, record, sizeof device);
        if (result == 0) {
            report.check(Level::Fault, "SHEnumDevices",
                         "returned 0 (" + error_value() + "): no dongle found; " +
                             what_a_write_gets(Failure::DeviceNoDevices),
                         "plug the dongle in, or try another USB port");
            connected = false;
        } else {
            report.check(Level::Ok, "SHEnumDevices",
                         "returned " + std::to_string(result) + ", device id " + std::to_string(device));
        }
    }
    if (connected && open_arg) {
        if (ops.open == nullptr) {
            report.check(Level::Fault, "SHOpen", "missing: " + what_a_write_gets(Failure::DeviceOpenDisk));
        } else if (const int32_t result = ops.open(h, device, *open_arg); result == 0) {
            report.check(Level::Fault, "SHOpen",
                         "returned 0 with open_arg " + std::to_string(*open_arg) + " (" +
                             error_value() + "): writes with this open_arg return " +
                             code_with_site(Failure::DeviceOpenDisk),
                         "check the open argument the host passes");
        } else {
            report.check(Level::Ok, "SHOpen", "returned " + std::to_string(result) + " with open_arg " +
                                                  std::to_string(*open_arg));
            if (ops.close == nullptr)
                report.check(Level::Fault, "SHClose", "missing: " + what_a_write_gets(Failure::DeviceCloseDisk));
            else if (const int32_t closed = ops.close(h); closed == 0)
                report.check(Level::Fault, "SHClose", "returned 0 (" + error_value() + "): " +
                                                          what_a_write_gets(Failure::DeviceCloseDisk));
            else
                report.check(Level::Ok, "SHClose", "returned " + std::to_string(closed));
        }
    } else if (connected) {
        report.check(Level::Ok, "SHOpen", "not tried: give --open-arg N to open the virtual disk");
    }
    if (ops.release == nullptr)
        report.check(Level::Warning, "SHRelease", "missing: the connection stays open");
    else
        report.check(Level::Ok, "SHRelease", "returned " + std::to_string(ops.release(h)));
}

}  // namespace

DoctorTotals run_doctor(const DoctorOptions &options, std::ostream &out) {
    Report report(out);
    const std::string host_folder =
        host::as_folder(options.host_folder.empty() ? host::program_folder() : options.host_folder);
    report.heading("kelmora-send doctor: host folder " + host_folder +
                   (options.host_folder.empty() ? " (this program's own)" : ""));
    const std::string library_folder =
        check_library(report, kWindows || !options.host_folder.empty() ? host_folder : std::string());
    LoadedModule loaded = check_device_module(report, host_folder, library_folder);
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
