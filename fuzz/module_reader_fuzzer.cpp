// libFuzzer harness of kelmora-send's module reader (module_reader.h): the
// input is a module file as doctor finds it on a customer's PC, any bytes,
// given to parse_binary as machine::read_module gives a file's bytes. The
// harness checks that what it says stays within the file:
//   - the kind follows the first bytes (MZ and a PE signature where the
//     header points; the ELF magic), and a file that is neither says nothing
//     more;
//   - no more exports than the file has room for four-byte entries, nor
//     imports than 20-byte descriptors, nor version strings than six-byte
//     blocks (an ELF file's record: 256 pairs at most); each name within its
//     bound and without NUL; the PDB's name and
//     the build-id within the file; only a PE file has exports, imports and a
//     PDB, only an ELF file a build-id;
//   - all it says, its texts included, is bounded by the file's size;
//   - reading the same bytes again says the same.
// libFuzzer's -timeout (scripts/fuzz) makes an input it spends too long on
// a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "module_reader.h"

using namespace kelmora::send;

namespace {

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "\n==== kelmora module reader finding ====\n%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

void check(bool holds, const char *what) {
    if (!holds) fail(what);
}

constexpr size_t kNameBound = 256;  // the reader's longest narrow name

uint32_t u32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

BinaryKind expected_kind(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        if (bytes.size() < 0x40) return BinaryKind::NotAModule;
        const size_t pe = u32(bytes, 0x3C);
        if (pe > bytes.size() || bytes.size() - pe < 24 || u32(bytes, pe) != 0x00004550u)
            return BinaryKind::NotAModule;
        return BinaryKind::Pe;
    }
    if (bytes.size() >= 20 && bytes.substr(0, 4) == std::string_view("\x7f"
                                                                     "ELF",
                                                                     4))
        return BinaryKind::Elf;
    return BinaryKind::NotAModule;
}

bool has_nul(const std::string &text) { return text.find('\0') != std::string::npos; }

bool same(const BinaryInfo &a, const BinaryInfo &b) {
    if (a.kind != b.kind || a.error != b.error || a.machine != b.machine || a.wide != b.wide ||
        a.dll != b.dll || a.imports != b.imports || a.build_id != b.build_id ||
        a.exports.size() != b.exports.size() || a.version.has_value() != b.version.has_value() ||
        a.pdb.has_value() != b.pdb.has_value())
        return false;
    for (size_t i = 0; i < a.exports.size(); ++i)
        if (a.exports[i].ordinal != b.exports[i].ordinal || a.exports[i].name != b.exports[i].name)
            return false;
    if (a.version && (!std::equal(a.version->file_version, a.version->file_version + 4,
                                  b.version->file_version) ||
                      a.version->strings != b.version->strings))
        return false;
    if (a.pdb && (!std::equal(a.pdb->guid, a.pdb->guid + 16, b.pdb->guid) ||
                  a.pdb->age != b.pdb->age || a.pdb->file != b.pdb->file))
        return false;
    return true;
}

void check_info(std::string_view bytes, const BinaryInfo &info) {
    const size_t size = bytes.size();
    check(info.kind == expected_kind(bytes), "another kind than the file's first bytes say");
    check(info.error.empty(), "an error from bytes already read");
    if (info.kind == BinaryKind::NotAModule) {
        check(info.machine == 0 && !info.wide && !info.dll && info.exports.empty() &&
                  info.imports.empty() && !info.version && !info.pdb && info.build_id.empty(),
              "something said of a file that is no module");
    }
    if (info.kind != BinaryKind::Pe)
        check(info.exports.empty() && info.imports.empty() && !info.pdb && !info.dll,
              "exports, imports, a PDB or the DLL flag outside a PE file");
    if (info.kind != BinaryKind::Elf)
        check(info.build_id.empty(), "a build-id outside an ELF file");

    size_t said = 0;  // the bytes of every text it says
    check(info.exports.size() <= size / 4 && info.exports.size() <= 65536,
          "more exports than the file has room for");
    std::set<uint32_t> ordinals;
    for (const PeExport &e : info.exports) {
        check(e.name.size() <= kNameBound && !has_nul(e.name), "an export's name out of bounds");
        check(ordinals.insert(e.ordinal).second, "an ordinal exported twice");
        said += e.name.size();
    }
    check(info.imports.size() <= size / 20 && info.imports.size() <= 4096,
          "more imports than the file has room for");
    for (const std::string &name : info.imports) {
        check(name.size() <= kNameBound && !has_nul(name), "an import's name out of bounds");
        said += name.size();
    }
    if (info.version) {
        const VersionResource &v = *info.version;
        check(v.strings.size() <= size / 2, "more version strings than the file has room for");
        if (info.kind == BinaryKind::Pe)
            check(v.strings.size() <= size / 6, "more version strings than blocks the file holds");
        else
            check(v.strings.size() <= 256, "more pairs of an ELF version record than are read");
        for (const auto &[key, value] : v.strings) {
            // UTF-8 of UTF-16 units from the file: at most three bytes per two.
            check(key.size() + value.size() <= 3 * (size / 2),
                  "a version string longer than the file");
            said += key.size() + value.size();
            (void)v.value(key);
        }
        said += version_text(v).size();
    }
    if (info.pdb) {
        check(info.kind == BinaryKind::Pe && size >= 24 && info.pdb->file.size() <= size - 24,
              "a PDB name longer than the file");
        check(guid_text(*info.pdb).size() == 38, "a GUID's text of another length");
        said += info.pdb->file.size();
    }
    check(info.build_id.size() % 2 == 0 && info.build_id.size() <= 2 * size &&
              info.build_id.find_first_not_of("0123456789abcdef") == std::string::npos,
          "a build-id that is not the file's bytes in hex");
    said += info.build_id.size();
    check(!machine_text(info).empty(), "no text for the machine");
    // Names are cut at 256 bytes; everything else is some part of the file.
    const size_t bound = 64 + (info.exports.size() + info.imports.size()) * kNameBound + 4 * size;
    check(said <= bound, "more said than the file holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const BinaryInfo info = parse_binary(bytes);
    check_info(bytes, info);
    check(same(info, parse_binary(bytes)), "the same bytes read otherwise the second time");
    return 0;
}
