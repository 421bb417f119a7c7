// What a module file says about itself, read from its bytes without loading
// it: the kind of file (PE or ELF), its machine type, a PE file's exports by
// ordinal, the modules it imports from, its version resource and the PDB
// it names, an ELF file's build-id and version record. Portable: no
// operating-system calls (read_module in input_file.h reads a module file
// without waiting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::send {

enum class BinaryKind {
    Missing,     // the file cannot be read
    Folder,      // a folder of that name
    NotAFile,    // a FIFO, a device or a socket: not read, since it could wait
    NotAModule,  // neither a PE nor an ELF file
    Pe,
    Elf,
};

// The ELF section that carries a version record's strings (a shared object
// has no version resource).
inline constexpr char kElfVersionSection[] = "kelmora_version";

struct PeExport {
    uint32_t ordinal = 0;
    std::string name;  // empty: exported by ordinal only
};

struct VersionResource {
    uint16_t file_version[4] = {};
    std::vector<std::pair<std::string, std::string>> strings;  // StringFileInfo, in file order

    // The value of a string such as "FileDescription"; empty when absent.
    std::string value(std::string_view key) const;
};

// A PE file's CodeView debug record: the PDB a debugger or symbol server
// matches to it.
struct PdbReference {
    uint8_t guid[16] = {};  // as stored: the first three fields little-endian
    uint32_t age = 0;
    std::string file;  // the PDB's name as the image gives it
};

struct BinaryInfo {
    BinaryKind kind = BinaryKind::Missing;
    std::string error;     // Missing: why
    uint16_t machine = 0;  // PE: IMAGE_FILE_MACHINE_*; ELF: e_machine
    bool wide = false;     // PE32+ or ELFCLASS64
    bool dll = false;      // PE: IMAGE_FILE_DLL
    std::vector<PeExport> exports;
    std::vector<std::string> imports;  // PE: the modules it imports from, by name
    std::optional<VersionResource> version;
    std::optional<PdbReference> pdb;    // PE
    std::optional<uint32_t> clr_flags;  // PE: a .NET program's CLR header flags (kClr*)
    std::string build_id;               // ELF: the GNU build-id note, in hex; empty when none
};

inline constexpr uint16_t kMachineI386 = 0x014c;
inline constexpr uint16_t kMachineAmd64 = 0x8664;

// The CLR header's flags (COMIMAGE_FLAGS_*) that decide a .NET program's
// bitness: IL only, 32-bit required, 32-bit preferred.
inline constexpr uint32_t kClrIlOnly = 0x1;
inline constexpr uint32_t kClr32BitRequired = 0x2;
inline constexpr uint32_t kClr32BitPreferred = 0x20000;

// What the bytes of a module file say; read_module (input_file.h) reads the
// file.
BinaryInfo parse_binary(std::string_view bytes);

// "PE32 i386", "PE32+ x86-64", "ELF 64-bit x86-64", ...
std::string machine_text(const BinaryInfo &info);
// "1.0.1.0"
std::string version_text(const VersionResource &version);
// "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", as debuggers show a PDB's GUID.
std::string guid_text(const PdbReference &pdb);

}  // namespace kelmora::send
