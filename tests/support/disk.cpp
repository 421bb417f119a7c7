/*
 * Gives each disk test a cleared log and an empty scratch folder, and calls the disk export with
 * the fixture's record.
 */
#include "support/disk.h"

#include "kelmora_vedorur.h"

namespace kt {

void DiskTest::SetUp() {
    reset_log();
    dir = scratch_dir();
    out = dir / "out";
}

int32_t DiskTest::to_disk(const fs::path &pc, const std::string &folder,
                          const std::string &name) const {
    return write_file_to_disk(name.c_str(), record.data(), 144, pc.string().c_str(),
                              folder.c_str());
}

}  // namespace kt
