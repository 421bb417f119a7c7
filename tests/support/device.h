// A dongle write through the real library and the simulated device: the
// simulator's settings, its virtual disk and its journal.
#pragma once

#include <string>
#include <vector>

#include "support/support.h"

namespace kt {

inline constexpr char kDeviceRequestPrefix[] = "0:\\request\\";
inline constexpr char kDeviceResponsePrefix[] = "0:\\response\\";

struct DongleCall {
    int32_t code;
    std::string console;  // what the call printed to standard output
};

// Removes every simulator setting (VEDORUR_SIM_*) from the environment.
void unset_sim_settings();

class DeviceTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets a simulator setting (VEDORUR_SIM_<name>) for this test.
    void sim(const char *name, const std::string &value);

    // Writes `pc_record` to the PC file and calls write_file_to_dongle with
    // `buffer` (the PC record when empty).
    DongleCall send(int32_t mode, const Bytes &pc_record, int32_t length,
                    const std::string &folder = kDeviceRequestPrefix,
                    const std::string &name = "dev1", uint32_t open_arg = 305,
                    const Bytes &buffer = {});

    // A file on the virtual disk, by its device path ("0:\\request\\x").
    fs::path on_disk(const std::string &device_path) const;
    // Files on the virtual disk under "0:\\<folder>", sorted.
    std::vector<std::string> disk_files(const std::string &folder) const;

    std::vector<std::string> journal() const;
    // The operation names of the journal's lines, space-separated.
    std::string journal_ops() const;
    void clear_journal() const;

    fs::path dir, disk, journal_file, pc_file;
    // A full record; its files on the device carry the tag 0a0b0c0d.
    Bytes record = transfer_record({0x0A, 0x0B, 0x0C, 0x0D});

private:
    std::vector<std::string> settings_;
};

// The journal's operation names of a write, part by part: the module's load
// and its table fetches, the connection, the two folders (missing: each
// looked at and created; there: only looked at), and the file's write with
// the clean-up after it.
inline constexpr char kLoadOps[] = "load DllGetClassObject DllGetClassObject DllGetClassObject ";
inline constexpr char kConnectOps[] = "SHInit SHSetDriveSpeedDetect SHEnumDevices SHOpen ";
inline constexpr char kNewFolderOps[] =
    "SHGetFileAttributes SHCreateDirectory SHGetFileAttributes SHCreateDirectory ";
inline constexpr char kFolderOps[] = "SHGetFileAttributes SHGetFileAttributes ";
inline constexpr char kWriteOps[] =
    "SHCreateFile SHWriteFile SHGetFileSize SHCloseHandle SHClose SHRelease unload";

// The journal's operation names for a successful write, from its load on.
std::string success_ops(bool folders_exist = false);

#if !defined(_WIN32)
// Whether the simulated device module is mapped into this process: after a
// call returns it must have been unloaded.
bool device_module_mapped();
#endif

}  // namespace kt
