// What names one build of a module file exactly, for support: its
// FileVersion and commit (from its version resource), its SHA-256, the GUID
// and age of the PDB it names, and an ELF file's build-id. Each line "n/a"
// where the file has no such thing (a shared object has no version resource
// and no PDB, a PE file no build-id).
#pragma once

#include <string>
#include <vector>

#include "module_reader.h"

namespace kelmora::send {

// The build a module file says it is of: its version resource's FileVersion
// (or the fixed file info's) and the commit its Comments name. Empty where
// the file does not say.
struct Build {
    std::string file_version;
    std::string commit;
};
Build build_of(const BinaryInfo &info);

struct IdentityLine {
    std::string label;  // "file version", "commit", "sha-256", "pdb guid", "build-id"
    std::string value;
};

std::vector<IdentityLine> module_identity(const std::string &path);

}  // namespace kelmora::send
