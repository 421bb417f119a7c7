// write_file_to_disk through the real library, from a scratch folder of the
// test's own.
#pragma once

#include <string>

#include "support/support.h"

namespace kt {

class DiskTest : public testing::Test {
protected:
    void SetUp() override;

    // Calls write_file_to_disk with `record` and a length of 144.
    int32_t to_disk(const fs::path &pc, const std::string &folder,
                    const std::string &name = "abc") const;

    fs::path dir;
    fs::path out;  // an output folder, not created yet
    // A full record; its response files carry the tag 01020304.
    Bytes record = transfer_record({0x01, 0x02, 0x03, 0x04});
};

}  // namespace kt
