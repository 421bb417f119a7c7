// What names one build of a module file exactly, for support: its
// FileVersion and commit (from its version resource), its SHA-256, the GUID
// and age of the PDB it names, and an ELF file's build-id. Each line "n/a"
// where the file has no such thing (a shared object has no version resource
// and no PDB, a PE file no build-id).
#pragma once

#include <string>
#include <vector>

namespace kelmora::send {

struct IdentityLine {
    std::string label;  // "file version", "commit", "sha-256", "pdb guid", "build-id"
    std::string value;
};

std::vector<IdentityLine> module_identity(const std::string &path);

}  // namespace kelmora::send
