// The module-file reader that doctor uses: the kind and machine of a file
// from its headers, its exports by ordinal and its imports, the PDB a PE
// file names, an ELF file's build-id and version record, and no read past
// the bytes of a file cut short or pointing outside itself.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module_reader.h"
#include "unit/crafted_pe.h"

namespace {

using kelmora::send::BinaryKind;
using kelmora::send::parse_binary;
using kt::put16;
using kt::put32;

// A PE header with one section; its export and resource directories point
// at `export_rva` and `resource_rva`.
std::string pe_file(uint16_t machine, uint16_t magic, uint32_t export_rva, uint32_t resource_rva) {
    std::string bytes(0x400, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put32(bytes, 0x3C, 0x80);
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    put16(bytes, 0x84, machine);
    put16(bytes, 0x86, 1);  // one section
    const uint16_t optional_size = magic == 0x20b ? 0xF0 : 0xE0;
    put16(bytes, 0x94, optional_size);
    put16(bytes, 0x96, 0x2102);  // a DLL
    const size_t optional = 0x98;
    put16(bytes, optional, magic);
    const size_t directories = optional + (magic == 0x20b ? 112 : 96);
    put32(bytes, optional + (magic == 0x20b ? 108 : 92), 16);
    put32(bytes, directories, export_rva);
    put32(bytes, directories + 16, resource_rva);
    const size_t section = optional + optional_size;
    put32(bytes, section + 8, 0x200);    // virtual size
    put32(bytes, section + 12, 0x1000);  // address
    put32(bytes, section + 16, 0x200);   // raw size
    put32(bytes, section + 20, 0x200);   // raw offset
    return bytes;
}

TEST(ModuleReader, TellsKindAndMachine) {
    struct Case {
        const char *what;
        std::string bytes;
        BinaryKind kind;
        const char *machine;
    };
    const Case cases[] = {
        {"32-bit DLL", pe_file(0x14c, 0x10b, 0, 0), BinaryKind::Pe, "PE32 i386"},
        {"64-bit DLL", pe_file(0x8664, 0x20b, 0, 0), BinaryKind::Pe, "PE32+ x86-64"},
        {"text", "This is a note, not a module.\n", BinaryKind::NotAModule, "not a module"},
        {"empty", "", BinaryKind::NotAModule, "not a module"},
        {"MZ without PE", "MZ" + std::string(100, 'x'), BinaryKind::NotAModule, "not a module"},
        {"ELF", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(11, '\0') + "\x3e" + std::string(45, '\0'),
         BinaryKind::Elf, "ELF 64-bit x86-64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = parse_binary(c.bytes);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(kelmora::send::machine_text(info), c.machine);
        EXPECT_TRUE(info.exports.empty());
        EXPECT_FALSE(info.version.has_value());
    }
    EXPECT_TRUE(parse_binary(pe_file(0x14c, 0x10b, 0, 0)).dll);
}

TEST(ModuleReader, SurvivesFilesCutShortAndPointersOutside) {
    // Directories that point into the section, past it, and at its edge;
    // each file is also read cut short at every length.
    for (const uint32_t rva : {0x1000u, 0x11F0u, 0x11FEu, 0x5000u, 0xFFFFFFF0u}) {
        std::string bytes = pe_file(0x14c, 0x10b, rva, rva);
        // Counts and tables that claim far more than there is.
        put32(bytes, 0x200 + 20, 0xFFFFFFFFu);
        put32(bytes, 0x200 + 28, 0x1000);
        put16(bytes, 0x200 + 12, 0xFFFF);
        for (size_t size = 0; size <= bytes.size(); size += 7) {
            const auto info = parse_binary(std::string_view(bytes).substr(0, size));
            EXPECT_LE(info.exports.size(), 65536u);
        }
    }
}

TEST(ModuleReader, ReadsANetProgramsClrFlags) {
    // The CLR header at RVA 0x1100 (file offset 0x300), named by data
    // directory 14, in a PE32 and a PE32+ file; a file without one has none.
    for (const uint16_t magic : {uint16_t{0x10b}, uint16_t{0x20b}}) {
        std::string bytes = pe_file(magic == 0x20b ? 0x8664 : 0x14c, magic, 0, 0);
        const size_t directories = 0x98 + (magic == 0x20b ? 112 : 96);
        put32(bytes, directories + 14 * 8, 0x1100);
        put32(bytes, directories + 14 * 8 + 4, 72);
        put32(bytes, 0x300, 72);
        put32(bytes, 0x300 + 16, kelmora::send::kClrIlOnly | kelmora::send::kClr32BitPreferred);
        const auto info = parse_binary(bytes);
        ASSERT_TRUE(info.clr_flags) << magic;
        EXPECT_EQ(*info.clr_flags, kelmora::send::kClrIlOnly | kelmora::send::kClr32BitPreferred);
        // Pointing outside the file: no flags, and no read past it.
        put32(bytes, directories + 14 * 8, 0x11F0);
        EXPECT_FALSE(parse_binary(bytes).clr_flags) << magic;
    }
    EXPECT_FALSE(parse_binary(pe_file(0x14c, 0x10b, 0, 0)).clr_flags);
}

TEST(ModuleReader, NamesEachExportByItsOrdinal) {
    // Names in another order than the functions, two names for one
    // function (the first counts), a name for no function, a function
    // without a name.
    const uint32_t ordinals[] = {2, 0, 2, 7, 3};
    const auto info =
        parse_binary(kt::pe_with_exports(5, 5, [&ordinals](uint32_t n) { return ordinals[n]; }));
    ASSERT_EQ(info.exports.size(), 5u);
    const char *expected[] = {"name1", "", "name0", "name4", ""};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(info.exports[i].ordinal, i + 1);
        EXPECT_EQ(info.exports[i].name, expected[i]) << "ordinal " << i + 1;
    }
}

TEST(ModuleReader, ReadsACraftedExportTableWhole) {
    // 65,536 exports whose 65,536 names all name the last one: read in one
    // pass over each table (the benchmark times it).
    const auto info = parse_binary(kt::crafted_pe());
    ASSERT_EQ(info.exports.size(), 65536u);
    EXPECT_EQ(info.exports.front().name, "");
    EXPECT_EQ(info.exports.back().ordinal, 65536u);
    EXPECT_EQ(info.exports.back().name, "name0");
}

TEST(ModuleReader, ListsTheModulesAFileImportsFrom) {
    std::string bytes = pe_file(0x14c, 0x10b, 0, 0);
    const size_t directories = 0x98 + 96;
    put32(bytes, directories + 8, 0x1000);  // the import directory
    // Two descriptors, then the closing one; their names after them.
    put32(bytes, 0x200 + 12, 0x1100);
    put32(bytes, 0x200 + 16, 0x1180);
    put32(bytes, 0x200 + 20 + 12, 0x1110);
    put32(bytes, 0x200 + 20 + 16, 0x1190);
    bytes.replace(0x300, 13, std::string("KERNEL32.dll\0", 13));
    bytes.replace(0x310, 12, std::string("missing.dll\0", 12));
    const auto info = parse_binary(bytes);
    EXPECT_EQ(info.imports, (std::vector<std::string>{"KERNEL32.dll", "missing.dll"}));
}

// An ELF file of 64 or 32 bits with a section header table: a name table
// and, when `record` is not empty, a section kelmora_version holding it.
std::string elf_file(bool wide, const std::string &record) {
    const std::string names = std::string("\0.shstrtab\0", 11) + kelmora::send::kElfVersionSection + '\0';
    const size_t header = wide ? 64 : 52;
    const size_t entry = wide ? 64 : 40;
    const size_t data = header;
    const size_t table = data + names.size() + record.size();
    std::string bytes(table + 3 * entry, '\0');
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = wide ? 2 : 1;
    bytes[5] = 1;  // little-endian
    put16(bytes, 18, wide ? 62 : 3);
    put32(bytes, wide ? 0x28 : 0x20, static_cast<uint32_t>(table));
    put16(bytes, wide ? 0x3A : 0x2E, static_cast<uint16_t>(entry));
    put16(bytes, wide ? 0x3C : 0x30, record.empty() ? 2 : 3);
    put16(bytes, wide ? 0x3E : 0x32, 1);
    bytes.replace(data, names.size(), names);
    bytes.replace(data + names.size(), record.size(), record);
    // Section 1 the names, section 2 the record (offset and size fields).
    const auto section = [&](size_t index, uint32_t name, size_t offset, size_t size) {
        const size_t at = table + entry * index;
        put32(bytes, at, name);
        put32(bytes, at + (wide ? 24 : 16), static_cast<uint32_t>(offset));
        put32(bytes, at + (wide ? 32 : 20), static_cast<uint32_t>(size));
    };
    section(1, 1, data, names.size());
    if (!record.empty()) section(2, 11, data + names.size(), record.size());
    return bytes;
}

TEST(ModuleReader, ReadsAnElfFilesVersionRecord) {
    constexpr char kRecord[] = "Simulator\0yes\0FileVersion\0" "1.0.1";
    const std::string record(kRecord, sizeof kRecord);
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "64-bit" : "32-bit");
        const auto info = parse_binary(elf_file(wide, record));
        EXPECT_EQ(info.kind, BinaryKind::Elf);
        ASSERT_TRUE(info.version.has_value());
        EXPECT_EQ(info.version->value("Simulator"), "yes");
        EXPECT_EQ(info.version->value("FileVersion"), "1.0.1");
        EXPECT_FALSE(parse_binary(elf_file(wide, "")).version.has_value());
        // Cut short anywhere: never a read past the bytes.
        const std::string bytes = elf_file(wide, record);
        for (size_t size = 0; size < bytes.size(); ++size)
            (void)parse_binary(std::string_view(bytes).substr(0, size));
    }
}

// A 32-bit DLL whose debug directory (in the section, at 0x1100) holds a
// CodeView record for kelmora_vedorur.pdb, after an entry of another type.
std::string pe_with_pdb() {
    std::string bytes = pe_file(0x14c, 0x10b, 0, 0);
    const size_t directories = 0x98 + 96;
    put32(bytes, directories + 48, 0x1100);  // the debug directory
    put32(bytes, directories + 52, 2 * 28);
    const size_t entries = 0x300;            // 0x1100 in the file
    put32(bytes, entries + 12, 16);          // a type that is not CodeView
    put32(bytes, entries + 28 + 12, 2);      // CodeView
    put32(bytes, entries + 28 + 16, 24 + 20);
    put32(bytes, entries + 28 + 24, 0x340);  // the record's place in the file
    bytes.replace(0x340, 4, "RSDS");
    for (size_t i = 0; i < 16; ++i) bytes[0x344 + i] = static_cast<char>(0xF0 + i);
    put32(bytes, 0x354, 3);
    bytes.replace(0x358, 20, std::string("kelmora_vedorur.pdb\0", 20));
    return bytes;
}

// A 64-bit little-endian ELF file with one note segment that holds an ABI
// note and then the build-id 01 02 .. 14.
std::string elf_with_build_id() {
    std::string bytes(0x200, '\0');
    bytes.replace(0, 7, std::string("\x7f" "ELF\x02\x01\x01", 7));
    put16(bytes, 18, 62);
    put32(bytes, 0x20, 0x40);  // program headers
    put16(bytes, 0x36, 56);
    put16(bytes, 0x38, 1);
    put32(bytes, 0x40, 4);       // PT_NOTE
    put32(bytes, 0x40 + 8, 0x100);
    put32(bytes, 0x40 + 32, 16 + 16 + 16 + 20);
    put32(bytes, 0x100, 4);      // "GNU", ABI tag: 16 bytes
    put32(bytes, 0x104, 16);
    put32(bytes, 0x108, 1);
    bytes.replace(0x10C, 4, std::string("GNU\0", 4));
    put32(bytes, 0x120, 4);      // "GNU", build-id: 20 bytes
    put32(bytes, 0x124, 20);
    put32(bytes, 0x128, 3);
    bytes.replace(0x12C, 4, std::string("GNU\0", 4));
    for (size_t i = 0; i < 20; ++i) bytes[0x130 + i] = static_cast<char>(i + 1);
    return bytes;
}

TEST(ModuleReader, ReadsThePdbAPeFileNamesAndAnElfBuildId) {
    const auto pe = parse_binary(pe_with_pdb());
    ASSERT_TRUE(pe.pdb.has_value());
    EXPECT_EQ(kelmora::send::guid_text(*pe.pdb), "{F3F2F1F0-F5F4-F7F6-F8F9-FAFBFCFDFEFF}");
    EXPECT_EQ(pe.pdb->age, 3u);
    EXPECT_EQ(pe.pdb->file, "kelmora_vedorur.pdb");
    EXPECT_TRUE(pe.build_id.empty());

    const auto elf = parse_binary(elf_with_build_id());
    EXPECT_EQ(elf.build_id, "0102030405060708090a0b0c0d0e0f1011121314");
    EXPECT_FALSE(elf.pdb.has_value());

    // Cut short anywhere, each gives its record whole or not at all.
    for (const std::string &bytes : {pe_with_pdb(), elf_with_build_id()})
        for (size_t size = 0; size < bytes.size(); ++size) {
            const auto info = parse_binary(std::string_view(bytes).substr(0, size));
            if (info.pdb) {
                EXPECT_EQ(info.pdb->file, "kelmora_vedorur.pdb") << size;
            }
            if (!info.build_id.empty()) {
                EXPECT_EQ(info.build_id.size(), 40u) << size;
            }
        }
}

// Many program headers may name one large note segment, which each header
// walked again: 65,535 headers over 64 KiB of notes without a build-id took
// some 40 s here (for a file of the 64 MiB doctor reads, some 20 minutes).
// The notes read over all segments are bounded instead: a build-id among the
// first notes is found, one behind thousands of notes is not looked for.
TEST(ModuleReader, ReadsABoundedNumberOfNotesOverAllSegments) {
    constexpr size_t kTable = 0x40;
    constexpr size_t kHeaders = 3;  // all three name the one segment
    constexpr size_t kSegment = kTable + 56 * kHeaders;
    constexpr size_t kNotes = 65536;  // bytes of notes
    const std::string build_id_note =
        std::string("\x04\0\0\0\x04\0\0\0\x03\0\0\0GNU\0\xAB\xCD\xEF\x01", 20);
    for (const size_t empty_notes : {size_t{0}, size_t{5000}}) {
        SCOPED_TRACE(empty_notes);
        std::string bytes(kSegment + kNotes, '\0');
        bytes.replace(0, 7, std::string("\x7f" "ELF\x02\x01\x01", 7));
        put16(bytes, 18, 62);
        put32(bytes, 0x20, kTable);
        put16(bytes, 0x36, 56);
        put16(bytes, 0x38, static_cast<uint16_t>(kHeaders));
        for (size_t i = 0; i < kHeaders; ++i) {
            const size_t header = kTable + 56 * i;
            put32(bytes, header, 4);  // PT_NOTE
            put32(bytes, header + 8, static_cast<uint32_t>(kSegment));
            put32(bytes, header + 32, kNotes);
        }
        // An empty note is 12 zero bytes: no name, no description, type 0.
        bytes.replace(kSegment + 12 * empty_notes, build_id_note.size(), build_id_note);
        const auto info = parse_binary(bytes);
        EXPECT_EQ(info.kind, BinaryKind::Elf);
        EXPECT_EQ(info.build_id, empty_notes == 0 ? "abcdef01" : "");
    }
}

// Found the same way: a version record of countless short pairs took some
// 18 times the file's size in memory (for a 64 MiB file 1.2 GB, more than a
// 32-bit kelmora-send.exe can have); the first 256 pairs are read.
TEST(ModuleReader, ReadsTheFirstPairsOfAnEndlessElfVersionRecord) {
    std::string record;
    for (int i = 0; i < 100000; ++i) record += std::string("a\0b\0", 4);
    const auto info = parse_binary(elf_file(true, record));
    ASSERT_TRUE(info.version.has_value());
    EXPECT_EQ(info.version->strings.size(), 256u);
    EXPECT_EQ(info.version->value("a"), "b");
}

}  // namespace
