#include "identity.h"

#include "input_file.h"
#include "module_reader.h"
#include "sha256.h"

namespace kelmora::send {

Build build_of(const BinaryInfo &info) {
    Build build;
    if (!info.version) return build;
    build.file_version = info.version->value("FileVersion");
    // The version string comes first; the fixed file info fills in only when that string is empty.
    if (build.file_version.empty()) build.file_version = version_text(*info.version);
    // The build writes "commit <hash>" there (cmake/identity.cmake).
    const std::string comments = info.version->value("Comments");
    // rfind with position 0 matches only at the start. "commit 1a2b" yields "1a2b"; other comments
    // leave the commit empty.
    if (comments.rfind("commit ", 0) == 0) build.commit = comments.substr(7);
    return build;
}

std::vector<IdentityLine> module_identity(const std::string &path) {
    static const std::string kNone = "n/a";
    const FileRead file = read_file(path, Accept::RegularFile, kModuleFileLimit);
    if (!file.read) return {{"file", "cannot be read (" + file.error + ")"}};
    // A digest of the file's start would name no build.
    if (!file.whole)
        return {{"file", "larger than " + std::to_string(kModuleFileLimit >> 20) +
                             " MiB: not a module file of this package"}};
    const std::string &bytes = file.bytes;
    const BinaryInfo info = parse_binary(bytes);

    const Build build = build_of(info);
    std::string pdb = kNone;
    if (info.pdb)
        pdb = guid_text(*info.pdb) + " age " + std::to_string(info.pdb->age) + " (" +
              info.pdb->file + ")";
    return {
        {"file version", build.file_version.empty() ? kNone : build.file_version},
        {"commit", build.commit.empty() ? kNone : build.commit},
        {"sha-256", sha256_hex(bytes)},
        {"pdb guid", pdb},
        {"build-id", info.build_id.empty() ? kNone : info.build_id},
    };
}

}  // namespace kelmora::send
