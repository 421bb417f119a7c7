// Module files built in memory for the module-file reader's tests and its
// benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

inline void put16(std::string &bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}
inline void put32(std::string &bytes, size_t at, uint32_t value) {
    put16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
    put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// A PE32 i386 DLL with `functions` exports from ordinal 1, and a name
// table of `names` entries: name n is "name<n>", given to the function
// ordinal_of(n) (an index into the functions; one past them names none).
template <typename OrdinalOf>
std::string pe_with_exports(uint32_t functions, uint32_t names, OrdinalOf ordinal_of) {
    constexpr uint32_t kSectionRva = 0x1000;
    constexpr size_t kRawOffset = 0x400;
    // The section: the export directory, the function, name and ordinal
    // tables, then the names' text.
    const size_t function_table = 40;
    const size_t name_table = function_table + 4 * size_t{functions};
    const size_t ordinal_table = name_table + 4 * size_t{names};
    size_t text = ordinal_table + 2 * size_t{names};
    std::string section(text, '\0');
    put32(section, 16, 1);  // ordinal base
    put32(section, 20, functions);
    put32(section, 24, names);
    put32(section, 28, kSectionRva + static_cast<uint32_t>(function_table));
    put32(section, 32, kSectionRva + static_cast<uint32_t>(name_table));
    put32(section, 36, kSectionRva + static_cast<uint32_t>(ordinal_table));
    for (uint32_t i = 0; i < functions; ++i) put32(section, function_table + 4 * size_t{i}, kSectionRva);
    for (uint32_t n = 0; n < names; ++n) {
        put32(section, name_table + 4 * size_t{n}, kSectionRva + static_cast<uint32_t>(section.size()));
        put16(section, ordinal_table + 2 * size_t{n}, static_cast<uint16_t>(ordinal_of(n)));
        section += "name" + std::to_string(n);
        section += '\0';
    }

    std::string bytes(kRawOffset, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put32(bytes, 0x3C, 0x80);
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    put16(bytes, 0x84, 0x14c);
    put16(bytes, 0x86, 1);     // one section
    put16(bytes, 0x94, 0xE0);  // optional header size
    put16(bytes, 0x96, 0x2102);
    const size_t optional = 0x98;
    put16(bytes, optional, 0x10b);
    put32(bytes, optional + 92, 16);        // data directories
    put32(bytes, optional + 96, kSectionRva);  // the export directory
    const size_t header = optional + 0xE0;
    put32(bytes, header + 8, static_cast<uint32_t>(section.size()));
    put32(bytes, header + 12, kSectionRva);
    put32(bytes, header + 16, static_cast<uint32_t>(section.size()));
    put32(bytes, header + 20, static_cast<uint32_t>(kRawOffset));
    return bytes + section;
}

// 65,536 exports and as many names, all of which name the last function:
// a name lookup per function that scans the name table costs the square
// of its size.
inline std::string crafted_pe() {
    constexpr uint32_t kCount = 65536;
    return pe_with_exports(kCount, kCount, [](uint32_t) { return kCount - 1; });
}

}  // namespace kt
