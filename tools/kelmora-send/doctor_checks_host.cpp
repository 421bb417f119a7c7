// doctor's check of the host's program: whether the process it runs in
// (32-bit or 64-bit, as its PE header says, and for a .NET program its CLR
// header) can load the library beside it.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "doctor_checks.h"
#include "input_file.h"
#include "machine.h"

namespace kelmora::send::doctor {
namespace {

// This package's own programs, which are never the host.
constexpr const char *kOwnPrograms[] = {"kelmora-send.exe", "kelmora_vedorur32.exe"};

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_own_program(const std::string &name, const BinaryInfo &info) {
    const std::string original = info.version ? info.version->value("OriginalFilename") : "";
    for (const char *own : kOwnPrograms)
        if (lower(name) == own || lower(original) == own) return true;
    return false;
}

// A .NET program: its CLR header's flags decide (PE32 with IL only runs in
// a process of the system's bitness unless it requires or prefers 32-bit).
void read_clr_bits(HostProgram &host, uint32_t flags) {
    const bool il_only = (flags & kClrIlOnly) != 0;
    if (host.info.wide) {
        host.bits = HostBits::Bits64;
        host.kind = "a .NET program built for x64 (PE32+): it runs 64-bit";
    } else if ((flags & kClr32BitPreferred) != 0) {
        // "Prefer 32-bit" sets both flags: 32-bit wherever it runs.
        host.bits = HostBits::Bits32;
        host.kind = "a .NET program built \"Any CPU\", 32-bit preferred: it runs 32-bit";
    } else if ((flags & kClr32BitRequired) != 0 || !il_only) {
        host.bits = HostBits::Bits32;
        host.kind = il_only ? "a .NET program built for x86 (32-bit required): it runs 32-bit"
                            : "a .NET program with native code (PE32 i386): it runs 32-bit";
    } else {
        host.bits = HostBits::AnyCpu;
        host.kind =
            "a .NET program built \"Any CPU\" (PE32, IL only): it runs 64-bit on 64-bit Windows, "
            "32-bit on 32-bit Windows";
    }
}

// The bitness of the process the host runs in here; none when it depends
// on a Windows that is not this computer's.
std::optional<bool> runs_64_bit(HostBits bits) {
    if (bits == HostBits::Bits32) return false;
    if (bits == HostBits::Bits64) return true;
    if (bits != HostBits::AnyCpu || !kWindows) return std::nullopt;
    // This program is 32-bit: a redirected system folder means 64-bit Windows.
    return !machine::redirected_system_folder().empty();
}

std::string dll_of(bool wide) {
    return wide ? "the DLL of 64-bit hosts with its helper (bin64\\)"
                : "the DLL of 32-bit hosts (bin\\)";
}

// What a process of that bitness does with the copy of the library it
// takes: loads it, cannot load it, or finds none.
struct Take {
    Level level;
    std::string text;
    std::string fix;
};

Take take_of(Context &context, bool wide) {
    const LibraryFound *copy = context.copy_for(wide);
    const std::string bits = wide ? "64" : "32";
    if (copy == nullptr)
        return {Level::Fault, "a " + bits + "-bit process finds no " + kWindowsLibraryFile,
                "put " + dll_of(wide) +
                    (context.libraries().layout.empty() ? std::string(" beside the program")
                     : wide                             ? " in x64\\"
                                                        : " in x86\\")};
    if (copy->kind != LibraryKind::Dll32 && copy->kind != LibraryKind::Dll64)
        return {Level::Ok, "it needs " + dll_of(wide), {}};
    const bool copy_wide = copy->kind == LibraryKind::Dll64;
    const std::string where = copy->place == LibraryPlace::Beside
                                  ? "beside it"
                                  : "in " + copy->label.substr(0, copy->label.rfind('\\') + 1);
    const std::string dll = std::string(copy_wide ? "the 64-bit" : "the 32-bit") + " DLL " + where +
                            " (" + copy->path + ")";
    if (copy_wide == wide) return {Level::Ok, "it loads " + dll, {}};
    return {Level::Fault,
            "it cannot load " + dll +
                ": the load fails with 0xC000007B (STATUS_INVALID_IMAGE_FORMAT; LoadLibrary: "
                "error 193)",
            "use " + dll_of(wide) + " of this package"};
}

// The verdict on the one host program.
void report_host(Context &context, const HostProgram &host) {
    Report &report = context.report();
    const std::optional<bool> wide = runs_64_bit(host.bits);
    std::string finding = host.path + ": " + host.kind;
    if (host.bits == HostBits::AnyCpu && wide)
        finding += *wide ? "; this Windows is 64-bit" : "; this Windows is 32-bit";
    if (host.bits == HostBits::Bits64 && kWindows && machine::redirected_system_folder().empty()) {
        // This program is 32-bit: no redirected system folder, no 64-bit Windows.
        report.check(Level::Fault, "host program",
                     finding + "; this Windows is 32-bit and runs no 64-bit program",
                     "run the host on 64-bit Windows, or its 32-bit build with " + dll_of(false));
        return;
    }
    if (wide) {
        const Take take = take_of(context, *wide);
        report.check(take.level, "host program", finding + "; " + take.text, take.fix);
        return;
    }
    // "Any CPU", read on POSIX: the host's Windows decides.
    const Take take64 = take_of(context, true);
    const Take take32 = take_of(context, false);
    if (take64.level != Level::Ok) {
        report.check(Level::Warning, "host program", finding + "; on 64-bit Windows " + take64.text,
                     "on 64-bit Windows " + take64.fix +
                         ", or the x86\\ and x64\\ sub-folders of the C# binding's layout");
        return;
    }
    report.check(Level::Ok, "host program",
                 finding + "; on 64-bit Windows " + take64.text + ", on 32-bit Windows " +
                     (take32.level == Level::Ok ? take32.text : "it needs " + dll_of(false)));
}

// Several programs, none named: which one is the host is not known. When
// each of them runs in a process that loads its copy, that is enough.
void report_several(Context &context, const HostPrograms &programs) {
    Report &report = context.report();
    const std::string &folder = context.host_folder();
    std::string names;
    bool each_loads = true;
    for (const HostProgram &host : programs.found) {
        names += (names.empty() ? "" : ", ") + host.path.substr(folder.size());
        const std::optional<bool> wide = runs_64_bit(host.bits);
        each_loads = each_loads && wide && take_of(context, *wide).text.starts_with("it loads");
    }
    const std::string finding = "several programs in " + folder + " (" + names + ")";
    if (each_loads)
        report.check(Level::Ok, "host program",
                     finding + ": each runs in a process that loads its " + kWindowsLibraryFile);
    else
        report.check(Level::Warning, "host program",
                     finding + ": which of them is the host is not known",
                     "name the host's program with --host-exe FILE");
    for (const HostProgram &host : programs.found)
        report.note(host.path.substr(folder.size()) + ": " + host.kind);
}

}  // namespace

std::optional<bool> host_process_wide(const HostPrograms &programs) {
    std::optional<bool> wide;
    for (const HostProgram &host : programs.found) {
        const std::optional<bool> own = runs_64_bit(host.bits);
        if (!own || (wide && *wide != *own)) return std::nullopt;
        wide = own;
    }
    return wide;
}

HostProgram read_host_program(const std::string &path) {
    HostProgram host;
    host.path = path;
    host.info = read_module(path);
    const BinaryInfo &info = host.info;
    if (const std::string why = not_a_module(info); !why.empty()) {
        host.kind = why;
    } else if (info.kind != BinaryKind::Pe || info.dll) {
        host.kind = machine_text(info) + (info.dll ? " DLL" : "") + ", not a Windows program";
    } else if (info.clr_flags && (info.machine == kMachineI386 || info.machine == kMachineAmd64)) {
        read_clr_bits(host, *info.clr_flags);
    } else if (info.machine == kMachineI386 && !info.wide) {
        host.bits = HostBits::Bits32;
        host.kind = machine_text(info) + ", a 32-bit program";
    } else if (info.machine == kMachineAmd64 && info.wide) {
        host.bits = HostBits::Bits64;
        host.kind = machine_text(info) + ", a 64-bit program";
    } else {
        host.kind = machine_text(info) + ": neither a 32-bit nor a 64-bit x86 program";
    }
    return host;
}

// The one --host-exe names, or the programs of the host's folder but this
// package's own.
HostPrograms find_host_programs(const std::string &host_folder, const std::string &host_exe) {
    HostPrograms programs;
    if (!host_exe.empty()) {
        programs.named = true;
        programs.found.push_back(read_host_program(machine::absolute(host_exe)));
        return programs;
    }
    std::vector<std::string> names = machine::folder_entries(host_folder);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = host_folder + name;
        if (name.size() < 4 || lower(name.substr(name.size() - 4)) != ".exe" ||
            machine::path_kind(path) != machine::PathKind::File)
            continue;
        HostProgram host = read_host_program(path);
        if (!is_own_program(name, host.info)) programs.found.push_back(std::move(host));
    }
    return programs;
}

// The host's program, and whether the process it runs in loads the library.
void check_host_program(Context &context) {
    const LibraryFound &library = context.library();
    if (!kWindows && !library.windows_files && context.options().host_exe.empty())
        return context.not_applicable("host program",
                                      "a host here loads a shared object of its own machine type");
    Report &report = context.report();
    report.heading("host program");
    const HostPrograms &programs = context.host_programs();
    if (programs.found.empty()) {
        report.check(Level::Note, "host program",
                     "no program in " + context.host_folder() +
                         " but this package's own: not checked; --host-exe FILE names the "
                         "host's (python.exe or dotnet.exe for those hosts)");
    } else if (programs.found.size() > 1) {
        report_several(context, programs);
    } else if (const HostProgram &host = programs.found.front(); host.bits == HostBits::Unknown) {
        report.check(programs.named ? Level::Fault : Level::Warning, "host program",
                     host.path + ": " + host.kind + ": it loads neither of this package's DLLs",
                     programs.named ? "give --host-exe the host's program file"
                                    : "name the host's program with --host-exe FILE");
    } else {
        report_host(context, host);
    }
}

}  // namespace kelmora::send::doctor
