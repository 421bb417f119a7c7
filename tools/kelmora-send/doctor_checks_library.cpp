// doctor's checks of the host's folder and of the library beside the host:
// which DLL it is, its exports, and beside the 64-bit DLL its helper.
#include <cctype>
#include <string>

#include "doctor_checks.h"
#include "identity.h"
#include "input_file.h"
#include "library.h"
#include "machine.h"

namespace kelmora::send::doctor {
namespace {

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

// What is wrong with the helper's file `info`, as one finding: not a
// PE32 i386 program, not the helper by its version resource, or of
// another build than the DLL `dll` (a pair of two builds is untested).
// Empty when nothing is.
std::string helper_fault(const BinaryInfo &info, const BinaryInfo &dll) {
    const FailureSite &start = failure_site(Failure::DongleHelperStart);
    // The DLL runs its calls in nothing but its own helper.
    const std::string fails = "the 64-bit DLL cannot run its calls there: every call returns " +
                              std::to_string(start.code);
    if (const std::string why = not_a_module(info); !why.empty()) return why + ": " + fails;
    if (info.kind != BinaryKind::Pe)
        return machine_text(info) + ", not a Windows program: " + fails;
    if (info.dll || info.machine != kMachineI386 || info.wide)
        return machine_text(info) + (info.dll ? " DLL" : " program") +
               ", not the PE32 i386 program it must be: " + fails;
    // Another program of this package carries the same build's identity.
    const std::string name = info.version ? info.version->value("OriginalFilename") : std::string();
    if (name != kHelperFile)
        return (name.empty() ? "no version resource names it " + kHelperFile
                             : "its version resource names it " + name) +
               ": not the helper; " + fails;
    const Build dll_build = build_of(dll);
    const Build helper_build = build_of(info);
    if ((dll_build.file_version.empty() && dll_build.commit.empty()) ||
        (dll_build.file_version == helper_build.file_version &&
         dll_build.commit == helper_build.commit))
        return {};
    return "of build " + build_text(helper_build) + ", and the DLL of " + build_text(dll_build) +
           ": another build, which may refuse the DLL's calls (" + std::to_string(start.code) +
           ") or run them as another version would";
}

// The helper beside the 64-bit DLL, which the DLL starts by its full path
// for every host process: there, a PE32 i386 program, the helper by its own
// version resource, and of the DLL's build. `dll` is the DLL's file. One
// verdict for the file: the helper's line says what is wrong with it.
void check_helper_file(Report &report, const std::string &folder, const BinaryInfo &dll) {
    const std::string path = folder + kHelperFile;
    const std::string copy = "copy " + kHelperFile + " of the package that holds this " +
                             kWindowsLibraryFile + " (bin64\\) beside it: the two ship together";
    const BinaryInfo info = read_module(path);
    if (info.kind == BinaryKind::Missing) {
        // The system's error value for a file that is not there.
        constexpr int32_t kFileNotFound = 2;
        report.check(Level::Fault, "helper",
                     path + " is missing: " +
                         what_a_64_bit_call_gets(Failure::DongleHelperStart, kFileNotFound),
                     copy);
        return;
    }
    const std::string fault = helper_fault(info, dll);
    const bool in_the_way = info.kind == BinaryKind::Folder || info.kind == BinaryKind::NotAFile;
    if (fault.empty())
        report.check(Level::Ok, "helper", path);
    else
        report.check(Level::Fault, "helper", path + ": " + fault,
                     in_the_way ? "remove or rename " + path + ", and " + copy : copy);
    if (info.kind == BinaryKind::Pe)
        for (const IdentityLine &line : module_identity(path))
            report.note(line.label + ": " + line.value);
    if (!fault.empty()) return;
    report.check(Level::Ok, "  machine", machine_text(info) + ", a program");
    const Build helper_build = build_of(info);
    const Build dll_build = build_of(dll);
    if (dll_build.file_version.empty() && dll_build.commit.empty())
        report.check(Level::Note, "  build",
                     build_text(helper_build) + "; not compared: the DLL has no version resource");
    else
        report.check(Level::Ok, "  build", build_text(helper_build) + ", the DLL's");
}

// The library's machine type: which DLL it is, and whether a host here can
// load it.
void check_library_machine(Report &report, const LibraryFound &found) {
    const BinaryInfo &info = found.info;
    if (found.kind == LibraryKind::Dll32) {
        report.check(Level::Ok, "machine", machine_text(info) + ": the DLL of 32-bit hosts");
    } else if (found.kind == LibraryKind::Dll64 && kWindows &&
               machine::redirected_system_folder().empty() && wide_for(found.place)) {
        // The layout's copy for 64-bit processes, which this Windows never runs.
        report.check(Level::Ok, "machine",
                     machine_text(info) +
                         ": the DLL of 64-bit hosts; unused here: this Windows is 32-bit and "
                         "runs no 64-bit host");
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
}

}  // namespace

// ---- the library --------------------------------------------------------------

namespace {

// The places of a layout below the host's folder, in the bindings' words.
struct LayoutPlace {
    LibraryPlace place;
    const char *folder;  // below the host's folder, with Windows separators
};
constexpr LayoutPlace kLayoutPlaces[] = {
    {LibraryPlace::X86, "x86\\"},
    {LibraryPlace::X64, "x64\\"},
    {LibraryPlace::RuntimesX86, "runtimes\\win-x86\\native\\"},
    {LibraryPlace::RuntimesX64, "runtimes\\win-x64\\native\\"},
    {LibraryPlace::PythonPackage, "Lib\\site-packages\\kelmora_vedorur\\"},
};

// `folder` of a layout place as this system writes it.
std::string system_folder(const char *folder) {
    std::string path = folder;
    for (char &c : path)
        if (c == '\\') c = machine::kSeparator;
    return path;
}

// The library file at `path`, read, as a copy at `place`.
LibraryFound read_copy(const std::string &path, LibraryPlace place, std::string label,
                       bool windows_files) {
    LibraryFound found;
    found.place = place;
    found.label = std::move(label);
    found.path = path;
    found.windows_files = windows_files;
    found.info = read_module(path);
    if (found.info.kind == BinaryKind::Missing) return found;
    found.folder = folder_of(path);
    found.kind = library_kind(found.info, kWindows || windows_files, found.why);
    return found;
}

// The layout the copies make, in words; empty for the library beside the
// program alone.
std::string layout_of(const std::vector<LibraryFound> &copies) {
    bool sub_folders = false;
    bool runtimes = false;
    bool beside = false;
    bool wheel = false;
    for (const LibraryFound &copy : copies) {
        if (copy.place == LibraryPlace::Given) return "the folder --library-folder names";
        sub_folders =
            sub_folders || copy.place == LibraryPlace::X86 || copy.place == LibraryPlace::X64;
        runtimes = runtimes || copy.place == LibraryPlace::RuntimesX86 ||
                   copy.place == LibraryPlace::RuntimesX64;
        beside = beside || copy.place == LibraryPlace::Beside;
        wheel = wheel || copy.place == LibraryPlace::PythonPackage;
    }
    std::string layout;
    if (sub_folders)
        layout =
            "the bindings' x86\\ and x64\\ sub-folders (C#: below the program's folder; "
            "Python: beside kelmora_vedorur.py), each for the processes of its bitness";
    if (runtimes)
        layout += std::string(layout.empty() ? "" : ", and ") +
                  ".NET's runtimes\\win-x86\\native and runtimes\\win-x64\\native";
    if (wheel)
        layout += std::string(layout.empty() ? "" : ", and ") +
                  "the package folder of a Python wheel (Lib\\site-packages\\kelmora_vedorur\\), "
                  "from which the binding loads the DLL for this Python";
    if (!layout.empty() && beside)
        layout += wheel ? "; the copy beside the program is not the one the wheel's binding loads"
                        : "; the copy beside the program serves a process whose sub-folder holds "
                          "none";
    return layout;
}

// The copy's own heading, where the layout has more than the one copy.
std::string library_heading(Context &context) {
    const LibraryFound &copy = context.library();
    if (context.libraries().layout.empty()) return "library";
    const std::optional<bool> wide = wide_for(copy.place);
    if (wide) return "library " + copy.label + ", for " + (*wide ? "64" : "32") + "-bit processes";
    if (copy.place == LibraryPlace::Given) return "library " + copy.label + " (--library-folder)";
    if (copy.place == LibraryPlace::PythonPackage)
        return "library " + copy.label + ", the Python wheel's";
    return "library " + copy.label + ", beside the program";
}

// A copy whose sub-folder asks for the other DLL: the process of that
// bitness takes it from there, and cannot load it.
bool check_copy_bitness(Report &report, const LibraryFound &copy) {
    const std::optional<bool> wide = wide_for(copy.place);
    const bool is_wide = copy.kind == LibraryKind::Dll64;
    if (!wide || *wide == is_wide) return true;
    report.check(Level::Fault, "machine",
                 machine_text(copy.info) + ": the DLL of " + (is_wide ? "64" : "32") +
                     "-bit hosts, where a " + (*wide ? "64" : "32") +
                     "-bit process takes its DLL: it cannot load this one",
                 "put the DLL of 32-bit hosts (the zip's bin\\) in x86\\ and the DLL of 64-bit "
                 "hosts with its helper (bin64\\) in x64\\");
    return false;
}

}  // namespace

std::optional<bool> wide_for(LibraryPlace place) {
    if (place == LibraryPlace::X86 || place == LibraryPlace::RuntimesX86) return false;
    if (place == LibraryPlace::X64 || place == LibraryPlace::RuntimesX64) return true;
    return std::nullopt;
}

// The library beside the host: on POSIX without a host folder the one this
// program loads (`by_loader`: dlopen's search and the run path). On POSIX
// a host folder that holds a Windows host's DLL and no shared object has
// that DLL read instead.
LibraryFound find_library(const std::string &host_folder, bool by_loader) {
    std::string path = (by_loader ? std::string() : host_folder) + machine::kLibraryFile;
    if (by_loader) {
        Library library;
        std::string error;
        if (load_library(library, error)) path = library.path;
    }
    bool windows_files = false;
    if (!kWindows && !by_loader && machine::path_kind(path) == machine::PathKind::Missing &&
        machine::path_kind(host_folder + kWindowsLibraryFile) != machine::PathKind::Missing) {
        path = host_folder + kWindowsLibraryFile;
        windows_files = true;
    }
    return read_copy(path, LibraryPlace::Beside, kWindowsLibraryFile, windows_files);
}

// Every copy of the library the host folder's layout holds: the folder
// --library-folder names, or the one beside the program and those of the
// bindings' sub-folders (on POSIX, a Windows host's files, read).
Libraries find_libraries(const std::string &host_folder, const std::string &library_folder,
                         bool by_loader) {
    Libraries found;
    if (!library_folder.empty()) {
        const std::string folder = machine::as_folder(machine::absolute(library_folder));
        const bool windows_files =
            !kWindows &&
            machine::path_kind(folder + machine::kLibraryFile) == machine::PathKind::Missing;
        found.copies.push_back(
            read_copy(folder + (windows_files ? kWindowsLibraryFile : machine::kLibraryFile),
                      LibraryPlace::Given, folder, windows_files));
        found.layout = layout_of(found.copies);
        return found;
    }
    LibraryFound beside = find_library(host_folder, by_loader);
    if (!by_loader)
        for (const LayoutPlace &place : kLayoutPlaces) {
            const std::string path =
                host_folder + system_folder(place.folder) + kWindowsLibraryFile;
            if (machine::path_kind(path) != machine::PathKind::Missing)
                found.copies.push_back(read_copy(
                    path, place.place, place.folder + std::string(kWindowsLibraryFile), !kWindows));
        }
    if (found.copies.empty() || beside.info.kind != BinaryKind::Missing)
        found.copies.insert(found.copies.begin(), std::move(beside));
    found.layout = layout_of(found.copies);
    return found;
}

void check_library_copy(Context &context);

// The layout of the host's folder, where it is not the library beside the
// program alone, then each copy of the library.
void check_library(Context &context) {
    if (!context.libraries().layout.empty()) {
        context.report().heading("library");
        context.report().check(Level::Ok, "layout", context.libraries().layout);
    }
    context.each_copy(false, [&context] { check_library_copy(context); });
}

// A copy of the library: which one it is, its version and exports.
void check_library_copy(Context &context) {
    Report &report = context.report();
    report.heading(library_heading(context));
    const LibraryFound &found = context.library();
    const std::string &path = found.path;
    const BinaryInfo &info = found.info;
    const bool windows = kWindows || found.windows_files;
    if (info.kind == BinaryKind::Missing) {
        const std::string &host_folder = context.options().host_folder;
        report.check(
            Level::Fault, "file", path + " is missing; a host there cannot load the library",
            kWindows || !host_folder.empty()
                ? std::string("copy ") + machine::kLibraryFile + " into " + context.host_folder()
                : std::string("put ") + machine::kLibraryFile +
                      " in a folder the loader searches (LD_LIBRARY_PATH)");
        return;
    }
    report.check(Level::Ok, "file", path);
    // What names this build exactly, for a support engineer's report; read
    // from a module file only (module_identity's read would wait on a FIFO).
    if (info.kind == BinaryKind::Pe || info.kind == BinaryKind::Elf)
        for (const IdentityLine &line : module_identity(path))
            report.note(line.label + ": " + line.value);
    if (found.windows_files && &found == &context.libraries().copies.front())
        report.check(
            Level::Note, "Windows files",
            "read, not loaded: this computer runs no Windows host; run the Windows "
            "kelmora-send.exe doctor on the host's PC for the device module's whole search");
    if (found.kind == LibraryKind::Unusable) {
        report.check(Level::Fault, "machine", found.why + "; the host cannot load it",
                     info.kind == BinaryKind::Folder || info.kind == BinaryKind::NotAFile
                         ? "remove or rename " + path + ", and use " + library_to_use(windows)
                         : "use " + library_to_use(windows));
        return;
    }
    if (check_copy_bitness(report, found)) check_library_machine(report, found);
    if (!windows) {
        report.check(Level::Ok, "version",
                     "not recorded (a shared object has no version resource)");
        return;
    }
    if (info.version)
        report.check(Level::Ok, "version", describe_version(*info.version));
    else
        report.check(Level::Warning, "version", "no version resource: not a build of this project",
                     "use " + library_to_use(true));
    check_exports(report, info);
}

// The helper of each 64-bit DLL.
void check_helper(Context &context) {
    bool any = false;
    context.each_copy(false, [&context, &any] {
        const LibraryFound &found = context.library();
        if (found.kind != LibraryKind::Dll64) return;
        any = true;
        context.report().heading(library_heading(context));
        check_helper_file(context.report(), found.folder, found.info);
    });
    if (!any)
        context.not_applicable(
            "helper",
            "the library is not the 64-bit DLL: a host runs the calls in its own process");
}

namespace {

// A host folder given as a sub-folder of the bindings' layout (x64\ below
// the program's folder, or beside kelmora_vedorur.py): the folder above it
// is the host's, whose layout holds it.
std::string layout_root(Report &report, const std::string &folder) {
    auto ends_with = [](const std::string &text, const std::string &end) {
        if (text.size() <= end.size()) return false;
        for (size_t i = 0; i < end.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
                std::tolower(static_cast<unsigned char>(end[i])))
                return false;
        return true;
    };
    for (const LayoutPlace &place : kLayoutPlaces) {
        const std::string below = system_folder(place.folder);
        if (!ends_with(folder, below) || !find_host_programs(folder, {}).found.empty()) continue;
        const std::string root = folder.substr(0, folder.size() - below.size());
        if (find_host_programs(root, {}).found.empty() &&
            machine::path_kind(root + "kelmora_vedorur.py") != machine::PathKind::File)
            continue;
        report.check(Level::Note, "host folder",
                     folder + " is the " + place.folder + " sub-folder of the layout of " + root +
                         ": checked as " + root + ", the host's folder, whose program loads it");
        return root;
    }
    return folder;
}

}  // namespace

// ---- the host's folder ----------------------------------------------------------

// The host's folder as the checks use it: absolute, with its separator.
// Empty when it cannot be checked (then reported).
std::string start_run(Report &report, const DoctorOptions &options) {
    if (options.host_folder.empty() && !options.host_exe.empty()) {
        const std::string folder = folder_of(machine::absolute(options.host_exe));
        report.heading("kelmora-send doctor: host folder " + folder + " (the host program's)");
        if (machine::path_kind(folder) == machine::PathKind::Directory) return folder;
        report.check(Level::Fault, "host folder", folder + ": folder does not exist",
                     "give --host-exe the host's program file");
        report.check(Level::Note, "library and device module",
                     "not checked without the host's folder");
        return {};
    }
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
        return layout_root(report, folder);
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

}  // namespace kelmora::send::doctor
