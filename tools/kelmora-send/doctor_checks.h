// doctor's parts, shared by its files: what the checks find out about this
// computer (the context, each fact found once), the words the verdicts use,
// and the checks themselves, each a function of the context that writes
// its own lines. doctor.cpp holds the table of checks that runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/operations.h"
#include "diag/failures.h"
#include "doctor.h"
#include "doctor_report.h"
#include "module_reader.h"
#include "platform/module_search.h"

namespace kelmora::send::doctor {

#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// A Windows host's files by name, which doctor on POSIX reads too where a
// host folder holds them (a copy of a Windows host's folder).
inline constexpr char kWindowsLibraryFile[] = "kelmora_vedorur.dll";
extern const std::string kWindowsModuleFile;
extern const std::string kHelperFile;

// ---- words of the verdicts (doctor_words.cpp) ------------------------------------

// What a failure of the library gives every dongle write, in the words of
// its row: "CODE at site SITE", "CODE (site SITE)".
std::string code_at_site(Failure failure);
std::string code_with_site(Failure failure);
std::string what_a_write_gets(Failure failure);
// What a failure of the 64-bit DLL gives every call of a 64-bit host, and
// the value it logs: "every call of a 64-bit host returns CODE, logged at
// site SITE with the system's error value, 2".
std::string what_a_64_bit_call_gets(Failure failure, int32_t value);
// A failure that is not logged: its code alone.
std::string what_a_write_gets(int32_t unlogged_code);

// What an empty slot, or a table not supplied, does to a write, and how
// grave that is (a fault where writes fail, else a warning): as its row in
// the library's list says (device/vedorur.h), told in the words of that row
// and of the failures it names.
struct SlotUse {
    Level level;
    std::string effect;
};
SlotUse use_of(const vedorur::IfMissing &if_missing);
SlotUse use_of(vedorur::Operation operation);
SlotUse what_a_missing_table_gets(uint32_t table);
// The failure a write logs without `operation`, whose row says the write
// fails (as it does where the operation fails).
Failure failure_of(vedorur::Operation operation);

// What the host folder's library is, as its file says.
enum class LibraryKind {
    Unusable,  // missing, or no host can load it
    Native,    // POSIX: a shared object of this computer
    Dll32,     // the DLL of 32-bit hosts
    Dll64,     // the DLL of 64-bit hosts, which runs each call in its 32-bit helper
};

// Where a copy of the library stands in the layout of the host's folder
// that the bindings' READMEs give (bindings/*/README.md): beside the
// program, in the x86\ and x64\ sub-folders that the C# binding takes below
// the program's folder and the Python binding beside its file, in .NET's
// runtimes\win-x86\native and runtimes\win-x64\native, in the package
// folder of a Python wheel installed for python.exe of the host's folder
// (Lib\site-packages\kelmora_vedorur\), or the folder --library-folder names.
enum class LibraryPlace { Beside, Given, X86, X64, RuntimesX86, RuntimesX64, PythonPackage };

// The library a host loads, as found in its folder.
struct LibraryFound {
    LibraryPlace place = LibraryPlace::Beside;
    std::string label;  // the copy as the layout names it: "x64\kelmora_vedorur.dll"
    LibraryKind kind = LibraryKind::Unusable;
    std::string path;            // the file looked at
    std::string folder;          // the library file's; empty when there is none
    bool windows_files = false;  // a Windows host's files, read on POSIX: nothing is loaded
    BinaryInfo info;             // what the file says about itself
    std::string why;             // Unusable: why no host can load it
};

// The copies of the library in the host's folder, and the layout they make.
struct Libraries {
    std::vector<LibraryFound> copies;  // at least one: beside the program, when none is there
    std::string layout;                // empty: the library beside the program alone
};

// The bitness a copy's place asks of its file: the sub-folders' own; none
// for one beside the program or given.
std::optional<bool> wide_for(LibraryPlace place);

// The process that loads the device module: the host itself, or for the
// 64-bit DLL its 32-bit helper. Either way a Windows one takes only a
// 32-bit module.
struct ModuleLoader {
    bool windows;          // a PE32 i386 DLL; else an ELF module of this computer
    std::string name;      // as a finding names it: "a 32-bit host"
    std::string searcher;  // what runs the search: "the library", "the helper"
};
ModuleLoader loader_of(const LibraryFound &library);

// The library file a fix asks for.
std::string library_to_use(bool windows);
// The device module a fix asks for: from the device's maker, and where a
// file of another machine type is in the way, built for this one.
std::string module_from_maker();
std::string module_for(const ModuleLoader &loader);
std::string folder_of(const std::string &path);

// Why the file is no module at all; empty when it is one.
std::string not_a_module(const BinaryInfo &info);
// Whether `info` is a device module that `loader` can load; else why not.
std::string wrong_machine(const BinaryInfo &info, const ModuleLoader &loader);
// Which of this package's libraries `info` is: on Windows (or a Windows
// host's files) the DLL of 32-bit or of 64-bit hosts, on POSIX a module of
// this computer; Unusable, with why in `why`, when no host can load it.
LibraryKind library_kind(const BinaryInfo &info, bool windows, std::string &why);
// The simulated device says so in its version resource (its version record
// on POSIX).
bool is_simulator(const BinaryInfo &info);
std::string describe_version(const VersionResource &version);
// "device error value 3 (system code ERROR_PATH_NOT_FOUND: path not found)"
// for the simulator, "device error value 31" for any other module.
std::string error_value_text(uint32_t value, bool simulator);

// The host's program, by its file: the process it runs in.
enum class HostBits {
    Unknown,  // not an x86 Windows program
    Bits32,
    Bits64,
    AnyCpu,  // a .NET program built "Any CPU": 64-bit on 64-bit Windows, else 32-bit
};

struct HostProgram {
    std::string path;
    BinaryInfo info;
    HostBits bits = HostBits::Unknown;
    std::string kind;  // what it is, in words: "PE32 i386, a 32-bit program"
};

// The programs of the host's folder that may be the host (this package's
// own are not), or the one --host-exe names.
struct HostPrograms {
    std::vector<HostProgram> found;
    bool named = false;  // --host-exe
};
HostProgram read_host_program(const std::string &path);
// Whether the host's process is 64-bit here: known when the one program
// (or each of them) says; none where its Windows decides or it is unknown.
std::optional<bool> host_process_wide(const HostPrograms &programs);

// ---- the context: what the checks find, each found once -------------------------

// A candidate of the device module's search, as it went.
struct Candidate {
    platform::SearchPlace place;
    std::u16string path;
    bool present = false;
    bool tried = false;
    bool loaded = false;
    uint32_t error = 0;
};

// The device module's search as the library (or the helper) runs it, with
// the module it loads, which stays loaded for the later checks.
struct ModuleSearch {
    std::string waits_on;  // POSIX: a FIFO or device the loader would wait on; no search then
    std::vector<Candidate> candidates;
    platform::Module module = nullptr;
    std::string path;                // the module loaded, in full; empty when none loads
    std::vector<std::string> later;  // what is there after it, in the order of the search
};

// What the module that loads says about itself and gives the library.
struct ModuleEntry {
    BinaryInfo info;
    bool simulator = false;
    vedorur::DllGetClassObjectFn entry = nullptr;
    vedorur::Tables tables = {};
};

class Context {
public:
    Context(const DoctorOptions &options, Report &report, bool alone)
        : options_(options), report_(report), alone_(alone) {}
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    const DoctorOptions &options() const { return options_; }
    Report &report() { return report_; }
    // One check, run by --check: a check that does not apply says why.
    bool alone() const { return alone_; }
    // Says, for a check run alone, why it has nothing to check here.
    void not_applicable(const std::string &subject, const std::string &why);

    // The host's folder, absolute, with its separator; empty when it
    // cannot be checked (the run's start has said why).
    const std::string &host_folder() const { return host_folder_; }
    void set_host_folder(std::string folder) { host_folder_ = std::move(folder); }

    // The folder of the host's program: --host-exe's, else the host's
    // folder. The device module's search has it as the executable's.
    std::string exe_folder() const;
    const HostPrograms &host_programs();
    const Libraries &libraries();
    // The copy a process of that bitness takes; null when it finds none.
    const LibraryFound *copy_for(bool wide);
    // Runs `each` for every copy of the library, or those the host's
    // process takes where its bitness is known (`in_use`); the facts below
    // are then the copy's.
    template <typename Each>
    void each_copy(bool in_use, Each each) {
        for (const size_t copy : copies(in_use)) {
            current_ = copy;
            each();
        }
        current_ = 0;
    }
    // Whether there are several copies, whose headings then name them.
    bool several_copies() { return libraries().copies.size() > 1; }
    const LibraryFound &library();
    ModuleSearch &search();
    // Null when no module loads; its entry point is null when it has none.
    const ModuleEntry *entry();
    // What to do about the simulator's disk folder; empty when SHOpen can
    // open it.
    const std::string &simulator_disk_fix();
    // Unloads the module the copy's search loaded, if any; true when there was one.
    bool unload();
    // Unloads every module the searches loaded.
    void unload_all();
    // Says what code of the device module runs next (a child's record).
    void doing(const std::string &subject, const std::string &what);
    // Whether a check's child process ended before its end: the checks
    // after it that run the module's code are not made.
    bool crashed() const { return crashed_; }
    void set_crashed() { crashed_ = true; }

private:
    const DoctorOptions &options_;
    Report &report_;
    bool alone_;
    std::string host_folder_;
    std::optional<HostPrograms> host_programs_;
    std::vector<size_t> copies(bool in_use);

    bool crashed_ = false;

    std::optional<Libraries> libraries_;
    size_t current_ = 0;  // the copy of the library the facts below are of
    std::map<size_t, ModuleSearch> searches_;
    std::map<size_t, ModuleEntry> entries_;
    std::optional<std::string> disk_fix_;
};

// Finders of the facts (each in the file of the checks that report it).
Libraries find_libraries(const std::string &host_folder, const std::string &library_folder,
                         bool by_loader);
HostPrograms find_host_programs(const std::string &host_folder, const std::string &host_exe);
// `loading` is told each file before it is loaded.
ModuleSearch search_device_module(const std::string &exe_folder, const LibraryFound &library,
                                  const std::function<void(const std::string &)> &loading);
ModuleEntry read_entry(const ModuleSearch &search);
std::string simulator_disk_fix();

// The heading of the device module's part, which names whose search it is.
std::string module_heading(Context &context);

// ---- the checks, in the order of a full run -------------------------------------

// Runs the check of that name in a child process, and replays its lines;
// after a child that ended before its end, none (a note says so for a
// check `asked_for`, as the probe is).
void run_in_child(Context &context, const std::string &check, bool asked_for);

std::string start_run(Report &report, const DoctorOptions &options);  // the host's folder
void check_library(Context &context);
void check_helper(Context &context);
void check_host_program(Context &context);
void check_device_module(Context &context);
void check_device_tables(Context &context);
void check_simulator(Context &context);
void check_log_folder(Context &context);
void check_log_file(Context &context);
void check_probe(Context &context);

}  // namespace kelmora::send::doctor
