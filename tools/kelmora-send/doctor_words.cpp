// The words doctor's verdicts use: what a failure, or an operation or
// table the device module lacks, does to a write, in the words of its row;
// this system's files as fixes name them, what a module file is to the one
// who would load it, the simulator's error values.
#include <optional>
#include <string>

#include "bridge/protocol.h"
#include "common/utf8.h"
#include "device/vedorur.h"
#include "diag/failures.h"
#include "doctor_checks.h"
#include "explain.h"
#include "input_file.h"
#include "machine.h"

namespace kelmora::send::doctor {

const std::string kWindowsModuleFile = utf8(vedorur::kModuleName) + ".dll";
const std::string kHelperFile = utf8(bridge::kHelperFile);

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
// What a failure of the 64-bit DLL gives every call of a 64-bit host, and
// the value it logs, in the words of its row.
std::string what_a_64_bit_call_gets(Failure failure, int32_t value) {
    const FailureSite &row = failure_site(failure);
    return "every call of a 64-bit host returns " + std::to_string(row.code) + ", logged at site " +
           std::to_string(row.site) + " with " + row.value + ", " + value_text(row, value);
}
// A failure that is not logged: its code alone.
std::string what_a_write_gets(int32_t unlogged_code) {
    return "every dongle write returns " + std::to_string(unlogged_code) + ", with no log line";
}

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

SlotUse use_of(vedorur::Operation operation) {
    return use_of(vedorur::operation_info(operation).if_missing);
}

Failure failure_of(vedorur::Operation operation) {
    return vedorur::operation_info(operation).if_missing.failure;
}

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

namespace {

// This program's own machine type (POSIX), read once.
const BinaryInfo &own_binary() {
    static const BinaryInfo own = read_module("/proc/self/exe");
    return own;
}

}  // namespace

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

}  // namespace kelmora::send::doctor
