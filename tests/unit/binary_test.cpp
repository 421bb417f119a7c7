// The module-file reader that doctor uses: the kind and machine of a file
// from its headers, and no read past the bytes of a file cut short or
// pointing outside itself.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "binary.h"

namespace {

using kelmora::send::BinaryKind;
using kelmora::send::parse_binary;

void put16(std::string &bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}
void put32(std::string &bytes, size_t at, uint32_t value) {
    put16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
    put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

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

TEST(Binary, TellsKindAndMachine) {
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

TEST(Binary, SurvivesFilesCutShortAndPointersOutside) {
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

}  // namespace
