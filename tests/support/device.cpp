/*
 * Sets up the simulator through environment variables, makes a dongle call in process, then reads
 * back the disk folder and the journal file. SetUp has to run first, since the other methods use
 * the paths it fills. TearDown clears the variables because they belong to the whole process and
 * would otherwise reach the next test.
 */
#include "support/device.h"

#if !defined(_WIN32)
#include <fstream>
#endif

#include "kelmora_vedorur.h"

namespace kt {

void unset_sim_settings() {
    // The sim method accepts any suffix, so a setting used through it must also be listed here, or
    // it stays set for later tests.
    for (const char *name : {"VEDORUR_SIM_DISK", "VEDORUR_SIM_JOURNAL", "VEDORUR_SIM_FAIL",
                             "VEDORUR_SIM_WITHHOLD", "VEDORUR_SIM_ERROR", "VEDORUR_SIM_SIZE",
                             "VEDORUR_SIM_HANDLE", "VEDORUR_SIM_DEVICE"})
        unset_env(name);
}

void DeviceTest::SetUp() {
    reset_log();
    dir = scratch_dir();
    disk = dir / "disk";
    journal_file = dir / "journal.txt";
    pc_file = dir / "record.bin";
    unset_sim_settings();
    set_env("VEDORUR_SIM_DISK", disk.string());
    set_env("VEDORUR_SIM_JOURNAL", journal_file.string());
}

void DeviceTest::TearDown() { unset_sim_settings(); }

void DeviceTest::sim(const char *name, const std::string &value) {
    set_env(("VEDORUR_SIM_" + std::string(name)).c_str(), value);
}

DongleCall DeviceTest::send(int32_t mode, const Bytes &pc_record, int32_t length,
                            const std::string &folder, const std::string &name,
                            uint32_t open_arg, const Bytes &buffer) {
    write_bytes(pc_file, pc_record);
    // The length goes to the export as given; nothing here compares it with the size of these
    // bytes.
    const Bytes &in_memory = buffer.empty() ? pc_record : buffer;
    const std::string pc = pc_file.string();
    DongleCall call{0, {}};
    call.console = capture_stdout([&] {
        call.code = write_file_to_dongle(name.c_str(), in_memory.data(), length, pc.c_str(),
                                         folder.c_str(), mode, open_arg);
    });
    return call;
}

fs::path DeviceTest::on_disk(const std::string &device_path) const {
    // On POSIX "0:\request\dev1" becomes "request/dev1" under the disk folder. A path shorter than
    // three characters makes substr throw.
    std::string relative = device_path.substr(3);  // after "0:\"
    for (char &c : relative)
        if (c == '\\') c = kSeparator[0];
    return disk / relative;
}

std::vector<std::string> DeviceTest::disk_files(const std::string &folder) const {
    const fs::path path = disk / folder;
    // Iterating a missing folder would throw, so a folder not created yet yields an empty list
    // instead.
    return fs::is_directory(path) ? file_names(path) : std::vector<std::string>{};
}

std::vector<std::string> DeviceTest::journal() const {
    Bytes bytes = read_bytes(journal_file);
    return split_lines(std::string(bytes.begin(), bytes.end()));
}

std::string DeviceTest::journal_ops() const {
    std::string ops;
    for (const std::string &line : journal()) {
        if (line.rfind("note", 0) == 0) continue;  // the simulator's remarks
        if (!ops.empty()) ops += ' ';
        // Without a space find returns npos, so a line that is just "unload" is taken whole.
        ops += line.substr(0, line.find(' '));
    }
    return ops;
}

void DeviceTest::clear_journal() const {
    std::error_code ignored;
    fs::remove(journal_file, ignored);
}

std::string success_ops(bool folders_exist) {
    // Every part but the last ends in a space, which matches the single-space joining in
    // journal_ops exactly.
    return std::string(kLoadOps) + kConnectOps + (folders_exist ? kFolderOps : kNewFolderOps) +
           kWriteOps;
}

#if !defined(_WIN32)
bool device_module_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libVEDorur.so") != std::string::npos) return true;
    return false;
}
#endif

}  // namespace kt
