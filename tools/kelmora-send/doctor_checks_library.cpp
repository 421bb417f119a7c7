// doctor's checks of the host's folder and of the library beside the host:
// which DLL it is, its exports, and beside the 64-bit DLL its helper.
#include <string>

#include "doctor_checks.h"
#include "identity.h"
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
    const FailureSite &start = failure_site(Failure::DongleHelperStart);
    const BinaryInfo info = machine::read_module(path);
    if (info.kind == BinaryKind::Missing) {
        report.check(Level::Fault, "helper",
                     path + " is missing: every call of a 64-bit host returns " +
                         std::to_string(start.code) + ", logged at site " +
                         std::to_string(start.site) + " with value 2",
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

// The library beside the host: on POSIX without a host folder the one this
// program loads (`by_loader`: dlopen's search and the run path). On POSIX
// a host folder that holds a Windows host's DLL and no shared object has
// that DLL read instead.
LibraryFound find_library(const std::string &host_folder, bool by_loader) {
    LibraryFound found;
    found.path = (by_loader ? std::string() : host_folder) + machine::kLibraryFile;
    if (by_loader) {
        Library library;
        std::string error;
        if (load_library(library, error)) found.path = library.path;
    }
    if (!kWindows && !by_loader && machine::path_kind(found.path) == machine::PathKind::Missing &&
        machine::path_kind(host_folder + kWindowsLibraryFile) != machine::PathKind::Missing) {
        found.path = host_folder + kWindowsLibraryFile;
        found.windows_files = true;
    }
    found.info = machine::read_module(found.path);
    if (found.info.kind == BinaryKind::Missing) return found;
    found.folder = folder_of(found.path);
    found.kind = library_kind(found.info, kWindows || found.windows_files, found.why);
    return found;
}

// The library beside the host: which one it is, its version and exports.
void check_library(Context &context) {
    Report &report = context.report();
    report.heading("library");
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
    if (found.windows_files)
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
    check_library_machine(report, found);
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

// The helper of the 64-bit DLL.
void check_helper(Context &context) {
    const LibraryFound &found = context.library();
    if (found.kind != LibraryKind::Dll64)
        return context.not_applicable(
            "helper",
            "the library is not the 64-bit DLL: a host runs the calls in its own process");
    context.report().heading("library");
    check_helper_file(context.report(), found.folder, found.info);
}

}  // namespace kelmora::send::doctor
