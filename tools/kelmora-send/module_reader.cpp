#include "module_reader.h"

#include <algorithm>
#include <cstdio>

#include "common/utf8.h"

namespace kelmora::send {
namespace {

// Every read is bounds-checked: a broken file gives a shorter answer, never
// a read past its bytes.
class Bytes {
public:
    // Keeps a view and no copy, so the data must outlive this object.
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

    bool has(size_t offset, size_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    uint8_t u8(size_t offset) const {
        return has(offset, 1) ? static_cast<uint8_t>(byte(offset)) : 0;
    }
    uint16_t u16(size_t offset) const {
        if (!has(offset, 2)) return 0;
        return static_cast<uint16_t>(byte(offset) | byte(offset + 1) << 8);
    }
    uint32_t u32(size_t offset) const {
        if (!has(offset, 4)) return 0;
        return static_cast<uint32_t>(u16(offset)) | static_cast<uint32_t>(u16(offset + 2)) << 16;
    }
    uint64_t u64(size_t offset) const {
        if (!has(offset, 8)) return 0;
        return uint64_t{u32(offset)} | uint64_t{u32(offset + 4)} << 32;
    }
    std::string_view view(size_t offset, size_t size) const {
        return has(offset, size) ? bytes_.substr(offset, size) : std::string_view();
    }
    // A NUL-terminated narrow string, at most `limit` bytes.
    std::string c_string(size_t offset, size_t limit = 256) const {
        std::string out;
        while (has(offset, 1) && out.size() < limit && bytes_[offset] != '\0')
            out += bytes_[offset++];
        return out;
    }
    size_t size() const { return bytes_.size(); }

private:
    // Through unsigned char, so a byte of 0x80 or more is not sign-extended in the shifts above.
    unsigned byte(size_t offset) const { return static_cast<unsigned char>(bytes_[offset]); }
    std::string_view bytes_;
};

// One section as the file header gives it: address and size in the loaded image, raw_offset and
// raw_size in the file.
struct Section {
    uint32_t address;
    uint32_t size;
    uint32_t raw_offset;
    uint32_t raw_size;
};

// Maps relative virtual addresses to file offsets through the section table.
class Image {
public:
    explicit Image(std::vector<Section> sections) : sections_(std::move(sections)) {}

    std::optional<size_t> offset(uint32_t rva) const {
        for (const Section &s : sections_) {
            // The two sizes can differ either way: file data is padded, and memory can extend past
            // it. The larger one decides which section owns the address.
            const uint32_t extent = s.size > s.raw_size ? s.size : s.raw_size;
            // Compares the distance from the section's start, since address + extent could
            // overflow 32 bits.
            if (rva >= s.address && rva - s.address < extent) {
                const size_t within = rva - s.address;
                // This part exists only in memory and has no bytes in the file. For address
                // 0x1000, size 0x500, raw_offset 0x400 and raw_size 0x200, the address 0x1100 maps
                // to 0x500, while 0x1300 maps to nothing.
                if (within >= s.raw_size) return std::nullopt;
                return static_cast<size_t>(s.raw_offset) + within;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<Section> sections_;
};

// A NUL-terminated UTF-16 string within [offset, end); `offset` moves past it.
std::u16string wide_string(const Bytes &bytes, size_t &offset, size_t end) {
    std::u16string out;
    // Stops at `end` or the end of the data when no terminator comes, and returns the units read
    // so far.
    while (offset + 2 <= end && bytes.has(offset, 2)) {
        const char16_t unit = bytes.u16(offset);
        offset += 2;
        if (unit == 0) break;
        out += unit;
    }
    return out;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// One block of a version resource: length, value length, type, key, value,
// children. Strings of a StringTable are gathered into `version`.
void read_version_block(const Bytes &bytes, size_t start, size_t limit, int depth,
                        VersionResource &version) {
    const size_t length = bytes.u16(start);
    // The three leading 16-bit fields take 6 bytes, so a smaller length cannot be a block; an
    // out-of-range read gives 0 and ends here too.
    if (length < 6 || depth > 4) return;
    // A block may claim more than its parent holds, so its end is cut to the parent's.
    const size_t end = start + length < limit ? start + length : limit;
    const size_t value_length = bytes.u16(start + 2);
    const bool text = bytes.u16(start + 4) == 1;
    size_t at = start + 6;
    const std::string key = utf8(wide_string(bytes, at, end));
    at = align4(at);
    // A text value's length counts UTF-16 units, a binary value's counts bytes: length 5 means 10
    // bytes of text.
    const size_t value_bytes = text ? value_length * 2 : value_length;
    // Only the root carries the fixed block, which is 52 bytes long; its signature is checked
    // before the numbers are taken.
    if (depth == 0 && value_length >= 52 && bytes.u32(at) == kFixedFileInfoSignature) {
        // Each 32-bit word packs two parts of the version, high half first: 0x00010002 gives 1 and
        // 2.
        const uint32_t ms = bytes.u32(at + 8);
        const uint32_t ls = bytes.u32(at + 12);
        version.file_version[0] = static_cast<uint16_t>(ms >> 16);
        version.file_version[1] = static_cast<uint16_t>(ms);
        version.file_version[2] = static_cast<uint16_t>(ls >> 16);
        version.file_version[3] = static_cast<uint16_t>(ls);
    }
    // A String: depth 0 the root, 1 StringFileInfo, 2 a StringTable, 3 a String.
    if (depth == 3) {
        // The value is read up to its terminator or the block's end; its stated length is not
        // used.
        size_t value_at = at;
        const std::string value = utf8(wide_string(bytes, value_at, end));
        version.strings.emplace_back(key, value);
        return;
    }
    at = align4(at + value_bytes);
    // At depth 1 only StringFileInfo is entered, so other blocks there add no strings. At depth 2
    // each string table is entered, and strings of several languages end up in one list in file
    // order.
    if (depth == 0 || (depth == 1 && key == "StringFileInfo") || depth == 2) {
        while (at + 6 <= end) {
            const size_t child = bytes.u16(at);
            // A child shorter than its own header ends the walk; a length of 0 would otherwise
            // keep `at` in place forever.
            if (child < 6) break;
            read_version_block(bytes, at, end, depth + 1, version);
            at = align4(at + child);
        }
    }
}

constexpr uint32_t kResourceVersionType = 16;
constexpr uint32_t kSubdirectory = 0x80000000u;

// The first entry of a resource directory with `id`, or the first entry at
// all when `id` is 0; its offset field.
std::optional<uint32_t> resource_entry(const Bytes &bytes, size_t base, size_t directory,
                                       uint32_t id) {
    // The directory header is 16 bytes with the two counts at its end. Entries of 8 bytes follow,
    // the named ones before those with numeric ids.
    const size_t named = bytes.u16(base + directory + 12);
    const size_t ids = bytes.u16(base + directory + 14);
    for (size_t i = 0; i < named + ids && i < 4096; ++i) {
        const size_t entry = base + directory + 16 + 8 * i;
        if (!bytes.has(entry, 8)) return std::nullopt;
        const uint32_t name = bytes.u32(entry);
        // The index test keeps a named entry, whose first field locates a string, from matching a
        // numeric id by chance.
        if (id == 0 || (i >= named && name == id)) return bytes.u32(entry + 4);
    }
    return std::nullopt;
}

std::optional<VersionResource> read_version(const Bytes &bytes, const Image &image,
                                            uint32_t resource_rva) {
    const std::optional<size_t> base = image.offset(resource_rva);
    if (!base) return std::nullopt;
    // Type, then name, then language; the first two levels are directories.
    std::optional<uint32_t> entry = resource_entry(bytes, *base, 0, kResourceVersionType);
    // The first pass goes from the type to its first name, the second from that name to its first
    // language. Both steps need a subdirectory, and what remains must be a leaf.
    for (int level = 0; level < 2; ++level) {
        if (!entry || (*entry & kSubdirectory) == 0) return std::nullopt;
        entry = resource_entry(bytes, *base, *entry & ~kSubdirectory, 0);
    }
    if (!entry || (*entry & kSubdirectory) != 0) return std::nullopt;
    // Two kinds of address meet here: directory entries count from the resource section's base,
    // while the leaf holds an address in the loaded image that has to go through Image.
    const size_t data_entry = *base + *entry;
    const std::optional<size_t> data = image.offset(bytes.u32(data_entry));
    const size_t size = bytes.u32(data_entry + 4);
    // The whole block must lie in the file before it is walked, as *data + size becomes the limit
    // for the blocks inside.
    if (!data || !bytes.has(*data, size)) return std::nullopt;
    VersionResource version;
    read_version_block(bytes, *data, *data + size, 0, version);
    return version;
}

// The exports by ordinal, each with its name. The name table is read once
// into an index by ordinal, so that the cost grows with the tables' size,
// not with its square: a crafted file of 65,536 exports whose names match
// none of them is read as fast as any other.
void read_exports(const Bytes &bytes, const Image &image, uint32_t export_rva,
                  std::vector<PeExport> &exports) {
    constexpr uint32_t kMaxEntries = 65536;
    const std::optional<size_t> directory = image.offset(export_rva);
    if (!directory) return;
    const uint32_t base = bytes.u32(*directory + 16);
    // The counts come from the file, so they are capped before they size a vector or bound a loop.
    const uint32_t functions = std::min(bytes.u32(*directory + 20), kMaxEntries);
    const uint32_t names = std::min(bytes.u32(*directory + 24), kMaxEntries);
    const std::optional<size_t> function_table = image.offset(bytes.u32(*directory + 28));
    const std::optional<size_t> name_table = image.offset(bytes.u32(*directory + 32));
    const std::optional<size_t> ordinal_table = image.offset(bytes.u32(*directory + 36));
    if (!function_table) return;

    // The first name that gives each function its ordinal.
    constexpr uint32_t kNoName = UINT32_MAX;
    std::vector<uint32_t> name_of(functions, kNoName);
    // Without a name or ordinal table the exports are still listed, by ordinal only.
    if (name_table && ordinal_table)
        for (uint32_t n = 0; n < names && bytes.has(*ordinal_table + 2 * size_t{n}, 2); ++n) {
            const uint16_t index = bytes.u16(*ordinal_table + 2 * size_t{n});
            // The ordinal table holds indexes into the function table, without the base added. An
            // index beyond the functions is ignored, and later names for the same function do not
            // replace the first.
            if (index < functions && name_of[index] == kNoName) name_of[index] = n;
        }
    for (uint32_t i = 0; i < functions && bytes.has(*function_table + 4 * size_t{i}, 4); ++i) {
        // A zero address marks a gap in the ordinals, not an export; the index still counts.
        if (bytes.u32(*function_table + 4 * size_t{i}) == 0) continue;
        PeExport entry;
        // With base 5, the function at index 2 has ordinal 7.
        entry.ordinal = base + i;
        if (name_of[i] != kNoName) {
            const std::optional<size_t> name =
                image.offset(bytes.u32(*name_table + 4 * size_t{name_of[i]}));
            if (name) entry.name = bytes.c_string(*name);
        }
        exports.push_back(std::move(entry));
    }
}

// The names of the modules the file imports from, in the order of its
// import directory: the first level of what it needs to load.
void read_imports(const Bytes &bytes, const Image &image, uint32_t import_rva,
                  std::vector<std::string> &imports) {
    constexpr size_t kMaxImports = 4096;
    constexpr size_t kDescriptorSize = 20;
    const std::optional<size_t> table = image.offset(import_rva);
    if (!table) return;
    for (size_t i = 0; i < kMaxImports; ++i) {
        const size_t descriptor = *table + kDescriptorSize * i;
        // Ends the list when the table runs off the file without a closing entry; names found so
        // far are kept.
        if (!bytes.has(descriptor, kDescriptorSize)) return;
        const uint32_t name_rva = bytes.u32(descriptor + 12);
        // Both the name and the address table field must be zero to close the list. An entry whose
        // name merely cannot be located is skipped, and the scan goes on.
        if (name_rva == 0 && bytes.u32(descriptor + 16) == 0) return;  // the closing entry
        const std::optional<size_t> name = image.offset(name_rva);
        if (name) imports.push_back(bytes.c_string(*name));
    }
}

constexpr uint32_t kDebugTypeCodeView = 2;
constexpr uint32_t kCodeViewPdb70 = 0x53445352u;  // "RSDS"

// The CodeView record among the debug directory's entries.
std::optional<PdbReference> read_pdb_reference(const Bytes &bytes, const Image &image,
                                               uint32_t debug_rva, uint32_t debug_size) {
    const std::optional<size_t> directory = image.offset(debug_rva);
    if (!directory) return std::nullopt;
    for (size_t entry = *directory;
         entry + 28 <= *directory + debug_size && entry < *directory + 28 * 16; entry += 28) {
        if (bytes.u32(entry + 12) != kDebugTypeCodeView) continue;
        const size_t size = bytes.u32(entry + 16);
        const size_t record = bytes.u32(entry + 24);  // its offset in the file
        if (size < 24 || !bytes.has(record, size) || bytes.u32(record) != kCodeViewPdb70) continue;
        PdbReference pdb;
        for (size_t i = 0; i < 16; ++i) pdb.guid[i] = bytes.u8(record + 4 + i);
        pdb.age = bytes.u32(record + 20);
        pdb.file = bytes.c_string(record + 24, size - 24);
        return pdb;
    }
    return std::nullopt;
}

BinaryInfo parse_pe(const Bytes &bytes) {
    BinaryInfo info;
    info.kind = BinaryKind::NotAModule;
    const size_t pe = bytes.u32(0x3C);
    if (!bytes.has(pe, 24) || bytes.u32(pe) != 0x00004550u) return info;
    info.kind = BinaryKind::Pe;
    info.machine = bytes.u16(pe + 4);
    const size_t sections = bytes.u16(pe + 6);
    const size_t optional_size = bytes.u16(pe + 20);
    info.dll = (bytes.u16(pe + 22) & 0x2000u) != 0;
    const size_t optional = pe + 24;
    const uint16_t magic = bytes.u16(optional);
    info.wide = magic == 0x20b;
    const size_t directories = optional + (info.wide ? 112 : 96);
    const uint32_t directory_count = bytes.u32(optional + (info.wide ? 108 : 92));

    std::vector<Section> table;
    for (size_t i = 0; i < sections && i < 96; ++i) {
        const size_t s = optional + optional_size + 40 * i;
        if (!bytes.has(s, 40)) break;
        table.push_back(
            {bytes.u32(s + 12), bytes.u32(s + 8), bytes.u32(s + 20), bytes.u32(s + 16)});
    }
    const Image image(std::move(table));
    if (directory_count > 0 && bytes.u32(directories) != 0)
        read_exports(bytes, image, bytes.u32(directories), info.exports);
    if (directory_count > 1 && bytes.u32(directories + 8) != 0)
        read_imports(bytes, image, bytes.u32(directories + 8), info.imports);
    if (directory_count > 2 && bytes.u32(directories + 16) != 0)
        info.version = read_version(bytes, image, bytes.u32(directories + 16));
    if (directory_count > 6 && bytes.u32(directories + 48) != 0)
        info.pdb = read_pdb_reference(bytes, image, bytes.u32(directories + 48),
                                      bytes.u32(directories + 52));
    // A .NET program's CLR header (IMAGE_COR20_HEADER), whose flags say in
    // which process it runs.
    if (directory_count > 14 && bytes.u32(directories + 112) != 0) {
        const std::optional<size_t> header = image.offset(bytes.u32(directories + 112));
        if (header && bytes.has(*header, 20)) info.clr_flags = bytes.u32(*header + 16);
    }
    return info;
}

// An ELF file's section of `name`: its offset and size in the file.
std::optional<std::pair<size_t, size_t>> elf_section(const Bytes &bytes, bool wide,
                                                     std::string_view name) {
    const uint64_t table = wide ? bytes.u64(0x28) : bytes.u32(0x20);
    const size_t entry_size = bytes.u16(wide ? 0x3A : 0x2E);
    const size_t count = bytes.u16(wide ? 0x3C : 0x30);
    const size_t names_index = bytes.u16(wide ? 0x3E : 0x32);
    if (entry_size < (wide ? 64u : 40u) || table >= bytes.size() || names_index >= count)
        return std::nullopt;
    const auto header = [&](size_t index) {
        return static_cast<size_t>(table) + entry_size * index;
    };
    const auto offset_of = [&](size_t at) {
        return static_cast<size_t>(wide ? bytes.u64(at + 24) : bytes.u32(at + 16));
    };
    const auto size_of = [&](size_t at) {
        return static_cast<size_t>(wide ? bytes.u64(at + 32) : bytes.u32(at + 20));
    };
    const size_t names = offset_of(header(names_index));
    for (size_t i = 0; i < count; ++i) {
        const size_t at = header(i);
        if (!bytes.has(at, entry_size)) return std::nullopt;
        if (bytes.c_string(names + bytes.u32(at), name.size() + 1) != name) continue;
        if (!bytes.has(offset_of(at), size_of(at))) return std::nullopt;
        return std::make_pair(offset_of(at), size_of(at));
    }
    return std::nullopt;
}

// A shared object has no version resource; a module of this project may
// carry the same strings in a section kElfVersionSection, as NUL-terminated
// key and value pairs.
std::optional<VersionResource> read_elf_version(const Bytes &bytes, bool wide) {
    const auto section = elf_section(bytes, wide, kElfVersionSection);
    if (!section) return std::nullopt;
    VersionResource version;
    const size_t end = section->first + section->second;
    // A record holds a few pairs; more are not read, so that a section of
    // countless short ones takes no more memory than a real record.
    constexpr size_t kMaxPairs = 256;
    for (size_t at = section->first; at < end && version.strings.size() < kMaxPairs;) {
        const std::string key = bytes.c_string(at, end - at);
        at += key.size() + 1;
        if (key.empty() || at >= end) break;
        std::string value = bytes.c_string(at, end - at);
        at += value.size() + 1;
        version.strings.emplace_back(key, std::move(value));
    }
    return version;
}

constexpr uint32_t kProgramNote = 4;     // PT_NOTE
constexpr uint32_t kNoteGnuBuildId = 3;  // NT_GNU_BUILD_ID

// The GNU build-id of a little-endian ELF file, from its note segments.
std::string read_build_id(const Bytes &bytes, bool wide) {
    const uint64_t table = wide ? bytes.u64(0x20) : bytes.u32(0x1C);
    const size_t entry_size = bytes.u16(wide ? 0x36 : 0x2A);
    const size_t count = bytes.u16(wide ? 0x38 : 0x2C);
    if (entry_size < (wide ? 56u : 32u) || table > bytes.size()) return {};
    // The notes read over all segments: many headers may name one large
    // segment, which would otherwise be walked once for each of them.
    constexpr size_t kMaxNotes = 1024;
    size_t notes = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t header = static_cast<size_t>(table) + i * entry_size;
        if (!bytes.has(header, entry_size) || bytes.u32(header) != kProgramNote) continue;
        const uint64_t start = wide ? bytes.u64(header + 8) : bytes.u32(header + 4);
        const uint64_t size = wide ? bytes.u64(header + 32) : bytes.u32(header + 16);
        if (start > bytes.size() || size > bytes.size() - start) continue;
        // Notes: name size, description size, type, name, description, each
        // padded to 4 bytes.
        size_t at = static_cast<size_t>(start);
        const size_t end = static_cast<size_t>(start + size);
        while (at + 12 <= end && notes++ < kMaxNotes) {
            const size_t name_size = bytes.u32(at);
            const size_t description_size = bytes.u32(at + 4);
            const uint32_t type = bytes.u32(at + 8);
            const size_t name_at = at + 12;
            const size_t description_at = name_at + align4(name_size);
            if (name_size > end || description_size > end || description_at > end ||
                description_size > end - description_at)
                break;
            if (type == kNoteGnuBuildId &&
                bytes.view(name_at, name_size) == std::string_view("GNU\0", 4)) {
                static constexpr char kHex[] = "0123456789abcdef";
                std::string id;
                for (const char c : bytes.view(description_at, description_size)) {
                    id += kHex[static_cast<unsigned char>(c) >> 4];
                    id += kHex[static_cast<unsigned char>(c) & 0xF];
                }
                return id;
            }
            at = description_at + align4(description_size);
        }
    }
    return {};
}

}  // namespace

std::string VersionResource::value(std::string_view key) const {
    for (const auto &[name, text] : strings)
        if (name == key) return text;
    return {};
}

BinaryInfo parse_binary(std::string_view data) {
    const Bytes bytes(data);
    if (data.size() >= 2 && data[0] == 'M' && data[1] == 'Z') return parse_pe(bytes);
    BinaryInfo info;
    info.kind = BinaryKind::NotAModule;
    if (data.size() >= 20 && data.substr(0, 4) ==
                                 "\x7f"
                                 "ELF") {
        info.kind = BinaryKind::Elf;
        info.wide = data[4] == 2;
        info.machine = bytes.u16(18);
        // Little-endian files only, as on the machines this builds for.
        if (data[5] == 1) {
            info.version = read_elf_version(bytes, info.wide);
            info.build_id = read_build_id(bytes, info.wide);
        }
    }
    return info;
}

std::string machine_text(const BinaryInfo &info) {
    switch (info.kind) {
    case BinaryKind::Missing:
        return "missing";
    case BinaryKind::Folder:
        return "a folder";
    case BinaryKind::NotAFile:
        return "not a plain file";
    case BinaryKind::NotAModule:
        return "not a module";
    case BinaryKind::Pe:
        // Leaves the switch for the PE text below; the other kinds return from within it.
        break;
    case BinaryKind::Elf: {
        std::string text = info.wide ? "ELF 64-bit " : "ELF 32-bit ";
        if (info.machine == 62) return text + "x86-64";
        if (info.machine == 3) return text + "i386";
        if (info.machine == 183) return text + "aarch64";
        return text + "machine " + std::to_string(info.machine);
    }
    }
    std::string text = info.wide ? "PE32+ " : "PE32 ";
    char number[16] = {};
    std::snprintf(number, sizeof number, "0x%04x", info.machine);
    if (info.machine == kMachineI386) return text + "i386";
    if (info.machine == kMachineAmd64) return text + "x86-64";
    if (info.machine == 0xAA64) return text + "arm64";
    return text + "machine " + number;
}

std::string guid_text(const PdbReference &pdb) {
    const uint8_t *g = pdb.guid;
    char text[40] = {};
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

std::string version_text(const VersionResource &version) {
    return std::to_string(version.file_version[0]) + '.' + std::to_string(version.file_version[1]) +
           '.' + std::to_string(version.file_version[2]) + '.' +
           std::to_string(version.file_version[3]);
}

}  // namespace kelmora::send
