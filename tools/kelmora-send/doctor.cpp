#include "doctor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/protocol.h"
#include "common/utf8.h"
#include "device/device_write.h"
#include "device/operations.h"
#include "diag/failures.h"
#include "explain.h"
#include "identity.h"
#include "input_file.h"
#include "library.h"
#include "machine.h"
#include "module_reader.h"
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

// A Windows host's files by name, which doctor on POSIX reads too where a
// host folder holds them (a copy of a Windows host's folder).
constexpr char kWindowsLibraryFile[] = "kelmora_vedorur.dll";
const std::string kWindowsModuleFile = utf8(vedorur::kModuleName) + ".dll";
const std::string kHelperFile = utf8(bridge::kHelperFile);

// What the host folder's library is, as its file says.
enum class LibraryKind {
    Unusable,  // missing, or no host can load it
    Native,    // POSIX: a shared object of this computer
    Dll32,     // the DLL of 32-bit hosts
    Dll64,     // the DLL of 64-bit hosts, which runs each call in its 32-bit helper
};

struct LibraryFound {
    LibraryKind kind = LibraryKind::Unusable;
    std::string folder;          // the library file's; empty when there is none
    bool windows_files = false;  // a Windows host's files, read on POSIX: nothing is loaded
};

// The process that loads the device module: the host itself, or for the
// 64-bit DLL its 32-bit helper. Either way a Windows one takes only a
// 32-bit module.
struct ModuleLoader {
    bool windows;          // a PE32 i386 DLL; else an ELF module of this computer
    std::string name;      // as a finding names it: "a 32-bit host"
    std::string searcher;  // what runs the search: "the library", "the helper"
};

ModuleLoader loader_of(const LibraryFound &library) {
    if (library.kind == LibraryKind::Dll64)
        return {true, kHelperFile + ", the 64-bit DLL's helper,", "the helper"};
    if (kWindows || library.windows_files) return {true, "a 32-bit host", "the library"};
    return {false, "this computer's programs", "the library"};
}

// The library file a fix asks for.
std::string library_to_use(bool windows) {
    return windows ? std::string("the ") + kWindowsLibraryFile +
                         " of this package: bin\\ for a 32-bit host, bin64\\ with " + kHelperFile +
                         " for a 64-bit host"
                   : std::string("a ") + machine::kLibraryFile + " built for this computer";
}
// The device module a fix asks for: from the device's maker, and where a
// file of another machine type is in the way, built for this one.
std::string module_from_maker() {
    return std::string("the device maker's ") + machine::kDeviceModuleFile;
}
std::string module_for(const ModuleLoader &loader) {
    return loader.windows
               ? "the 32-bit " + kWindowsModuleFile + " of the device's maker"
               : std::string("a ") + machine::kDeviceModuleFile + " built for this computer";
}

std::string folder_of(const std::string &path) {
    return path.substr(0, path.find_last_of("\\/") + 1);
}

// ---- a module file ------------------------------------------------------------

// This program's own machine type (POSIX), read once.
const BinaryInfo &own_binary() {
    static const BinaryInfo own = read_module("/proc/self/exe");
    return own;
}

// Why the file is no module at all; empty when it is one.
std::string not_a_module(const BinaryInfo &info) {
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
    return {};
}

// Whether `info` is a device module that `loader` can load; else why not.
std::string wrong_machine(const BinaryInfo &info, const ModuleLoader &loader) {
    if (const std::string why = not_a_module(info); !why.empty()) return why;
    if (loader.windows) {
        if (info.kind != BinaryKind::Pe) return machine_text(info) + ", not a Windows module";
        if (info.machine != kMachineI386 || info.wide)
            return machine_text(info) + ", not PE32 i386 as " + loader.name + " needs";
        if (!info.dll) return "a program, not a DLL";
        return {};
    }
    if (info.kind != BinaryKind::Elf) return machine_text(info) + ", not an ELF module";
    const BinaryInfo &own = own_binary();
    if (own.kind == BinaryKind::Elf && (own.machine != info.machine || own.wide != info.wide))
        return machine_text(info) + ", not " + machine_text(own) + " as " + loader.name;
    return {};
}

// Which of this package's libraries `info` is: on Windows (or a Windows
// host's files) the DLL of 32-bit or of 64-bit hosts, on POSIX a module of
// this computer; Unusable, with why in `why`, when no host can load it.
LibraryKind library_kind(const BinaryInfo &info, bool windows, std::string &why) {
    if (!windows) {
        why = wrong_machine(info, {false, "this computer's programs", "the library"});
        return why.empty() ? LibraryKind::Native : LibraryKind::Unusable;
    }
    why = not_a_module(info);
    if (!why.empty()) return LibraryKind::Unusable;
    if (info.kind != BinaryKind::Pe) {
        why = machine_text(info) + ", not a Windows DLL";
    } else if (!info.dll) {
        why = machine_text(info) + ", a program, not a DLL";
    } else if (info.machine == kMachineI386 && !info.wide) {
        return LibraryKind::Dll32;
    } else if (info.machine == kMachineAmd64 && info.wide) {
        return LibraryKind::Dll64;
    } else {
        why = machine_text(info) +
              ", neither PE32 i386 (32-bit hosts) nor PE32+ x86-64 (64-bit hosts)";
    }
    return LibraryKind::Unusable;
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
    if (machine::as_folder(options.host_folder) != folder)
        heading += " (given as " + options.host_folder + ")";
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

// The exports at ordinals 1 and 2 of a Windows DLL.
void check_exports(Report &report, const BinaryInfo &info) {
    std::string found;
    bool both = true;
    for (uint32_t ordinal = 1; ordinal <= 2; ++ordinal) {
        const char *expected = ordinal == 1 ? kDiskExport : kDongleExport;
        std::string name;
        for (const PeExport &e : info.exports)
            if (e.ordinal == ordinal) name = e.name.empty() ? "(no name)" : e.name;
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) of a
        // literal joined to a temporary string in an optimised build.
        if (!found.empty()) found += ", ";
        found += '@';
        found += std::to_string(ordinal);
        found += ' ';
        found += name.empty() ? "missing" : name;
        both = both && name == expected;
    }
    if (both)
        report.check(Level::Ok, "exports", found);
    else
        report.check(Level::Fault, "exports",
                     found + "; a host expects @1 write_file_to_disk, @2 write_file_to_dongle",
                     "use " + library_to_use(true));
}

std::string build_text(const Build &build) {
    return (build.file_version.empty() ? std::string("no file version") : build.file_version) +
           ", commit " + (build.commit.empty() ? std::string("not recorded") : build.commit);
}

// The helper beside the 64-bit DLL, which the DLL starts by its full path
// for every host process: there, a PE32 i386 program, the helper by its own
// version resource, and of the DLL's build (a pair of two builds is
// untested). `dll` is the DLL's file.
void check_helper(Report &report, const std::string &folder, const BinaryInfo &dll) {
    const std::string path = folder + kHelperFile;
    const std::string copy = "copy " + kHelperFile + " of the package that holds this " +
                             kWindowsLibraryFile + " (bin64\\) beside it: the two ship together";
    const FailureSite &start = failure_site(Failure::DongleHelperStart);
    const BinaryInfo info = read_module(path);
    if (info.kind == BinaryKind::Missing) {
        report.check(Level::Fault, "helper",
                     path + " is missing: every call of a 64-bit host returns " +
                         std::to_string(start.code) + ", logged at site " +
                         std::to_string(start.site) + " with value 2",
                     copy);
        return;
    }
    report.check(Level::Ok, "helper", path);
    if (info.kind == BinaryKind::Pe)
        for (const IdentityLine &line : module_identity(path))
            report.note(line.label + ": " + line.value);
    // The DLL runs its calls in nothing but its own helper.
    const std::string fails = "the 64-bit DLL cannot run its calls there: every call returns " +
                              std::to_string(start.code);
    std::string why = not_a_module(info);
    if (why.empty() && info.kind != BinaryKind::Pe)
        why = machine_text(info) + ", not a Windows program";
    if (why.empty() && (info.dll || info.machine != kMachineI386 || info.wide))
        why = machine_text(info) + (info.dll ? " DLL" : " program") +
              ", not the PE32 i386 program it must be";
    if (!why.empty()) {
        const bool in_the_way =
            info.kind == BinaryKind::Folder || info.kind == BinaryKind::NotAFile;
        report.check(Level::Fault, "  machine", why + ": " + fails,
                     in_the_way ? "remove or rename " + path + ", and " + copy : copy);
        return;
    }
    report.check(Level::Ok, "  machine", machine_text(info) + ", a program");
    // Another program of this package carries the same build's identity.
    const std::string name = info.version ? info.version->value("OriginalFilename") : std::string();
    if (name != kHelperFile) {
        report.check(Level::Fault, "  program",
                     (name.empty() ? "no version resource names it " + kHelperFile
                                   : "its version resource names it " + name) +
                         ": not the helper; " + fails,
                     copy);
        return;
    }
    const Build dll_build = build_of(dll);
    const Build helper_build = build_of(info);
    if (dll_build.file_version.empty() && dll_build.commit.empty()) {
        report.check(Level::Note, "  build",
                     build_text(helper_build) + "; not compared: the DLL has no version resource");
    } else if (dll_build.file_version == helper_build.file_version &&
               dll_build.commit == helper_build.commit) {
        report.check(Level::Ok, "  build", build_text(helper_build) + ", the DLL's");
    } else {
        report.check(Level::Fault, "  build",
                     build_text(helper_build) + ", and the DLL's " + build_text(dll_build) +
                         ": another build, which may refuse the DLL's calls (" +
                         std::to_string(start.code) + ") or run them as another version would",
                     copy);
    }
}

// The library beside the host: which one it is, and for the 64-bit DLL its
// helper. On POSIX a host folder that holds a Windows host's DLL and no
// shared object has that DLL read instead.
LibraryFound check_library(Report &report, const std::string &host_folder) {
    report.heading("library");
    LibraryFound found;
    std::string path = host_folder + machine::kLibraryFile;
    if (!kWindows && host_folder.empty()) {
        // As this program loads it: dlopen's search and the run path.
        Library library;
        std::string error;
        if (load_library(library, error)) path = library.path;
    }
    if (!kWindows && !host_folder.empty() &&
        machine::path_kind(path) == machine::PathKind::Missing &&
        machine::path_kind(host_folder + kWindowsLibraryFile) != machine::PathKind::Missing) {
        path = host_folder + kWindowsLibraryFile;
        found.windows_files = true;
    }
    const bool windows = kWindows || found.windows_files;
    const BinaryInfo info = read_module(path);
    if (info.kind == BinaryKind::Missing) {
        report.check(
            Level::Fault, "file", path + " is missing; a host there cannot load the library",
            kWindows || !host_folder.empty()
                ? std::string("copy ") + machine::kLibraryFile + " into " +
                      (host_folder.empty() ? std::string("the host's folder") : host_folder)
                : std::string("put ") + machine::kLibraryFile +
                      " in a folder the loader searches (LD_LIBRARY_PATH)");
        return found;
    }
    found.folder = folder_of(path);
    report.check(Level::Ok, "file", path);
    // What names this build exactly, for a support engineer's report; read
    // from a module file only.
    if (info.kind == BinaryKind::Pe || info.kind == BinaryKind::Elf)
        for (const IdentityLine &line : module_identity(path))
            report.note(line.label + ": " + line.value);
    if (found.windows_files)
        report.check(
            Level::Note, "Windows files",
            "read, not loaded: this computer runs no Windows host; run the Windows "
            "kelmora-send.exe doctor on the host's PC for the device module's whole search");
    std::string why;
    found.kind = library_kind(info, windows, why);
    if (found.kind == LibraryKind::Unusable) {
        report.check(Level::Fault, "machine", why + "; the host cannot load it",
                     info.kind == BinaryKind::Folder || info.kind == BinaryKind::NotAFile
                         ? "remove or rename " + path + ", and use " + library_to_use(windows)
                         : "use " + library_to_use(windows));
        return found;
    }
    if (found.kind == LibraryKind::Dll32) {
        report.check(Level::Ok, "machine", machine_text(info) + ": the DLL of 32-bit hosts");
    } else if (found.kind == LibraryKind::Dll64 && kWindows &&
               machine::redirected_system_folder().empty()) {
        // This program is 32-bit: no redirected system folder, no 64-bit Windows.
        report.check(
            Level::Fault, "machine",
            machine_text(info) +
                ": the DLL of 64-bit hosts, but this Windows is 32-bit and runs no 64-bit "
                "host: a host here cannot load it",
            "use the 32-bit " + std::string(kWindowsLibraryFile) + " of this package (bin\\)");
    } else if (found.kind == LibraryKind::Dll64) {
        report.check(Level::Ok, "machine",
                     machine_text(info) +
                         ": the DLL of 64-bit hosts, which runs each call in its "
                         "32-bit helper " +
                         kHelperFile + " beside it");
    } else {
        report.check(Level::Ok, "machine", machine_text(info));
    }
    if (!windows) {
        report.check(Level::Ok, "version",
                     "not recorded (a shared object has no version resource)");
        return found;
    }
    if (info.version)
        report.check(Level::Ok, "version", describe_version(*info.version));
    else
        report.check(Level::Warning, "version", "no version resource: not a build of this project",
                     "use " + library_to_use(true));
    check_exports(report, info);
    if (found.kind == LibraryKind::Dll64) check_helper(report, found.folder, info);
    return found;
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

// What an empty slot, or a table not supplied, does to a write, and how
// grave that is: as its row in the library's list says (vedorur.h), told in
// the words of that row and of the failures it names.
struct SlotUse {
    Level level;
    std::string effect;
};

SlotUse use_of(const vedorur::IfMissing &if_missing) {
    using vedorur::Missing;
    const Level level = vedorur::writes_work(if_missing) ? Level::Warning : Level::Fault;
    const std::optional<Failure> &next = if_missing.next;
    switch (if_missing.missing) {
    case Missing::Fails:
        if (!next) return {level, what_a_write_gets(if_missing.failure)};
        return {level, "every dongle write logs " + code_at_site(if_missing.failure) + ", then " +
                           code_at_site(*next) + " (" + if_missing.words + "); the host gets " +
                           std::to_string(failure_site(*next).code)};
    case Missing::FailsUnlogged:
        return {level, what_a_write_gets(unlogged_failure(if_missing.unlogged).code)};
    case Missing::Skipped:
        return {level, std::string("writes work, but ") + if_missing.words +
                           (next ? " with " + code_with_site(*next) : std::string())};
    case Missing::LogsZero:
        return {level, "writes work; the log's device error values are all 0"};
    case Missing::NoSuchPath:
        return {level, std::string("writes work, but every path it would look at counts as "
                                   "absent: ") +
                           if_missing.words};
    }
    return {Level::Fault, "unknown"};
}

// What a table the module does not supply does to a write.
SlotUse what_a_missing_table_gets(uint32_t table) {
    return use_of(vedorur::table_info(table).if_missing);
}

// The file's own checks, for the module the library would load and for
// one it passes over. Returns what the file says about itself.
BinaryInfo check_module_file(Report &report, const std::string &path, bool chosen,
                             const ModuleLoader &loader) {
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
    const BinaryInfo info = read_module(path);
    if (info.imports.empty()) return;
    const machine::DependencySearch search = machine::dependency_search(path, host_folder);
    std::string missing;
    size_t count = 0;
    for (const std::string &name : info.imports) {
        if (is_api_set(name)) continue;
        bool found = false;
        for (const std::string &folder : search.folders)
            found = found || (!folder.empty() &&
                              machine::path_kind(folder + name) == machine::PathKind::File);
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

SimulatorDisk check_simulator(Report &report) {
    std::string settings;
    for (const char *name : kSimulatorSettings) {
        const std::string value = machine::environment(name);
        if (!value.empty())
            settings += (settings.empty() ? "" : ", ") + std::string(name) + "=" + value;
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
    disk.fix =
        "create the folder " + parent + ", or point VEDORUR_SIM_DISK at a folder that exists";
    report.check(
        Level::Fault, subject,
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
std::string entry_the_loader_waits_on(const ModuleLoader &loader) {
    for (const machine::NamedEntry &entry : machine::library_path_modules()) {
        if (entry.kind == machine::PathKind::Other) return entry.path;
        if (entry.kind == machine::PathKind::File &&
            wrong_machine(read_module(entry.path), loader).empty())
            return {};
    }
    return {};
}

// A candidate that is there but is passed over: why, and what to do.
// Returns whether it is a module of a machine type the loader cannot load.
bool check_passed_over(Report &report, const std::string &label, const std::string &path,
                       const Candidate &c, const std::string &host_folder,
                       const ModuleLoader &loader) {
    const machine::PathKind kind = machine::path_kind(path);
    if (kind == machine::PathKind::Directory) {
        report.check(Level::Warning, label,
                     path + ": a folder of that name, not a module; passed over",
                     "remove or rename the folder " + path);
        return false;
    }
    if (kind == machine::PathKind::Other) {
        report.check(Level::Warning, label,
                     path + ": not a plain file (a FIFO or a device), not a module; passed over",
                     "remove " + path);
        return false;
    }
    std::string why =
        c.tried || c.place == SearchPlace::LoaderSearch ? "present, but does not load" : "present";
    if (c.error != 0) why += " (" + machine::error_text(c.error) + ")";
    const std::string message = machine::loader_message(path);
    if (!message.empty()) why += " (" + message + ")";
    report.check(Level::Warning, label, path + ": " + why + "; passed over");
    const BinaryInfo info = check_module_file(report, path, false, loader);
    const bool other_machine = not_a_module(info).empty() && !wrong_machine(info, loader).empty();
    // Windows: ERROR_MOD_NOT_FOUND, a module it imports is missing.
    constexpr uint32_t kModuleNotFound = 126;
    if (kWindows && c.error == kModuleNotFound && wrong_machine(info, loader).empty())
        check_imports(report, path, host_folder);
    return other_machine;
}

// POSIX, a Windows host's files: the device module beside the host, read.
// The rest of the search (the system folders, PATH) is the host's PC's.
void check_windows_module_file(Report &report, const std::string &host_folder,
                               const ModuleLoader &loader) {
    report.heading("device module " + kWindowsModuleFile +
                   ", 32-bit for either DLL: beside the host");
    const std::string path = host_folder + kWindowsModuleFile;
    if (machine::path_kind(path) == machine::PathKind::Missing) {
        report.check(
            Level::Note, "beside the host",
            path + ": absent; not checked: the later places of the search are the host's PC's");
        return;
    }
    report.check(Level::Ok, "beside the host", path + ": present, first in the search");
    (void)check_module_file(report, path, true, loader);
}

// The search, in order; loads the module the library would load, which
// stays loaded for the probe. Null when none loads. For the 64-bit DLL the
// search is that of its helper, which this program, 32-bit like it, runs
// alike: the host's folder and the DLL's as places 2 and 3 (place 1, a
// module the process has loaded already, never applies to either), then
// the system folders as a 32-bit program sees them, then PATH.
LoadedModule check_device_module(Report &report, const std::string &host_folder,
                                 const LibraryFound &library) {
    const ModuleLoader loader = loader_of(library);
    std::string heading = std::string("device module ") + machine::kDeviceModuleFile;
    if (!kWindows)
        heading += ", through dlopen's search";
    else if (library.kind == LibraryKind::Dll64)
        heading += ", 32-bit for either DLL: in the order of the search of " + kHelperFile +
                   ", which loads it for the 64-bit DLL";
    else
        heading += ", 32-bit for either DLL: in the order of the library's search";
    report.heading(heading);
    LoadedModule loaded;
    const std::string waits_on = entry_the_loader_waits_on(loader);
    if (!waits_on.empty()) {
        report.check(Level::Fault, "LD_LIBRARY_PATH",
                     waits_on +
                         ": not a plain file (a FIFO or a device): the loader waits on it "
                         "when it searches for " +
                         machine::kDeviceModuleFile +
                         ", so every dongle write hangs; not loaded here",
                     "remove " + waits_on);
        return loaded;
    }
    auto strip = [](std::string folder) {
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
            folder.pop_back();
        return folder;
    };
    const std::u16string executable = machine::widen(strip(host_folder));
    const std::u16string library_folder =
        machine::widen(strip(library.folder.empty() ? host_folder : library.folder));
    const platform::SearchOverrides overrides = {executable.c_str(), library_folder.c_str()};

    std::vector<Candidate> candidates;
    platform::list_module_candidates(vedorur::kModuleName, &overrides, listed, &candidates);
    loaded.module = platform::load_module(vedorur::kModuleName, &overrides, tried, &candidates);

    // On 64-bit Windows the system folder this program and the helper see
    // is the redirected one: named so, since a 64-bit program sees another.
    std::string redirected = machine::redirected_system_folder();
    if (redirected.size() > 3) redirected.pop_back();  // its separator
    const Candidate *chosen = nullptr;
    std::string next_present;   // the first one after the chosen that is there
    std::string other_machine;  // the first one passed over for its machine type
    size_t number = 0;
    for (const Candidate &c : candidates) {
        ++number;
        const std::string path = machine::full_path(machine::narrow(c.path.c_str()));
        std::string shown = path;
        if (c.place == SearchPlace::SystemFolder && !redirected.empty())
            shown += " (" + redirected + " for 32-bit programs)";
        if (c.loaded) {
            chosen = &c;
            report.check(Level::Ok, place_text(c, number),
                         shown + ": loads; " + loader.searcher + " uses this one");
            continue;
        }
        if (!c.present) {
            report.check(Level::Ok, place_text(c, number), shown + ": absent");
            continue;
        }
        // Places after the one that loads are never reached.
        if (chosen != nullptr) {
            if (next_present.empty()) next_present = path;
            report.check(Level::Ok, place_text(c, number),
                         shown + ": present, not used (an earlier one loads)");
            continue;
        }
        if (check_passed_over(report, place_text(c, number), path, c, host_folder, loader) &&
            other_machine.empty())
            other_machine = path;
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
        if (chosen != nullptr &&
            machine::full_path(machine::narrow(chosen->path.c_str())) == entry.path) {
            past_chosen = true;
            continue;
        }
        Candidate c;
        c.place = SearchPlace::LoaderSearch;
        if (check_passed_over(report, "LD_LIBRARY_PATH", entry.path, c, host_folder, loader) &&
            other_machine.empty())
            other_machine = entry.path;
    }
    if (chosen == nullptr) {
        const std::string in_current = machine::current_folder() + machine::kDeviceModuleFile;
        const bool there = machine::path_kind(in_current) == machine::PathKind::File;
        std::string finding =
            std::string("no ") + machine::kDeviceModuleFile +
            " loads from any place of the search: " + what_a_write_gets(Failure::DeviceLoad);
        if (there)
            finding += "; the one in the current directory (" + in_current + ") is never used";
        std::string fix;
        if (!other_machine.empty())
            fix = "replace " + other_machine + " with " + module_for(loader) + ": " +
                  (!loader.windows
                       ? std::string("only a module of this computer's machine type loads")
                   : library.kind == LibraryKind::Dll64
                       ? "the 64-bit DLL's helper is 32-bit and loads only a 32-bit one"
                       : "a 32-bit host loads only a 32-bit one");
        else if (kWindows)
            fix = "put the device maker's 32-bit " + std::string(machine::kDeviceModuleFile) +
                  " beside the host's program (" + host_folder + ")";
        else
            fix = std::string("put the folder of ") + machine::kDeviceModuleFile +
                  " on LD_LIBRARY_PATH";
        report.check(Level::Fault, "device module", finding, fix);
        return loaded;
    }

    const std::string path = machine::full_path(machine::narrow(chosen->path.c_str()));
    report.check(Level::Ok, "the module used", path);
    const BinaryInfo info = check_module_file(report, path, true, loader);
    loaded.simulator = is_simulator(info);
    loaded.entry = vedorur::slot_as<vedorur::DllGetClassObjectFn>(
        platform::find_symbol(loaded.module, vedorur::kEntryPointName));
    if (loaded.entry == nullptr) {
        // The search stops at the first module that loads: this one is in
        // the way of any later one.
        std::string fix = "remove or rename " + path + ": " + loader.searcher +
                          " takes the first " + machine::kDeviceModuleFile +
                          " that loads, and this one is not the device library";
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
    InputFile log(file, Accept::RegularFile);
    if (!log.is_open()) {
        reading.read_error = true;
        return reading;
    }
    InputFileBuffer buffer(log);
    std::istream in(&buffer);
    reading.read_error = !explain_each_line(in, [&](size_t number, const Explanation &explanation) {
        ++reading.lines;
        const LogEntry &e = explanation.entry;
        const bool entry = explanation.verdict == Verdict::Decoded ||
                           explanation.verdict == Verdict::UnknownSite ||
                           explanation.verdict == Verdict::MessageDiffers;
        if (entry && seconds_of(e) >= since) ++reading.recent;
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
        report.check(
            Level::Fault, "file",
            file + " cannot be opened for appending (" + refused + "): failures are not logged",
            "give the host's user the right to write to " + file);
        return;
    }
    report.check(Level::Ok, "file", file + ": a line can be appended (opened, nothing written)");

    const platform::LocalTime now = platform::local_time();
    const int64_t since =
        seconds_of(LogTime{now.year, now.month, now.day, now.hour, now.minute, now.second}) -
        kRecentSeconds;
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
                     (reading.last.empty()
                          ? ""
                          : ", the last " + std::to_string(reading.last.size()) + " explained:"));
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
        report.check(
            Level::Fault, "SHInit",
            "returned 0 (" + error_value() + "): " + what_a_write_gets(Failure::DeviceInit),
            failure_site(Failure::DeviceInit).action);
        return finish();
    }
    report.check(Level::Ok, "SHInit", "handle " + std::to_string(h));
    bool connected = true;
    uint32_t device = 0;
    if (ops.enum_devices == nullptr) {
        report.check(Level::Fault, "SHEnumDevices",
                     "missing: " + what_a_write_gets(Failure::DeviceNoDevices));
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
            report.check(
                Level::Ok, "SHEnumDevices",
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
            report.check(Level::Fault, "SHOpen",
                         "missing: " + what_a_write_gets(Failure::DeviceOpenDisk));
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
            report.check(Level::Ok, "SHOpen",
                         "returned " + std::to_string(result) + " with open_arg " +
                             std::to_string(*open_arg));
            if (ops.close == nullptr) {
                report.check(Level::Fault, "SHClose",
                             "missing: " + what_a_write_gets(Failure::DeviceCloseDisk));
            } else if (const int32_t closed = ops.close(h); closed == 0) {
                called.push_back(vedorur::Operation::SHClose);
                report.check(Level::Fault, "SHClose",
                             "returned 0 (" + error_value() +
                                 "): " + what_a_write_gets(Failure::DeviceCloseDisk),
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
    LibraryFound library;
    if (!host_folder.empty()) {
        library = check_library(
            report, kWindows || !options.host_folder.empty() ? host_folder : std::string());
        if (library.windows_files)
            check_windows_module_file(report, host_folder, loader_of(library));
        else
            loaded = check_device_module(report, host_folder, library);
    }
    check_log(report);
    if (options.probe && library.windows_files) {
        report.heading("probe: a connection to the device, nothing written");
        report.check(Level::Note, "probe",
                     "not made: a Windows host's device module loads on Windows only");
    } else if (options.probe) {
        probe(report, loaded, options.open_arg);
    }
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
