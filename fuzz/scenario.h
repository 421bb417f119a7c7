// What one fuzz input asks for: up to four export calls, each with its
// arguments, the files on the PC and on the virtual disk before the call,
// and the behaviour of the simulated device. Inputs are read field by field
// from the front; past the input's end every field reads as 0, so short
// inputs still decode (fuzz/make_corpus.py writes the seeds in this layout).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kfuzz {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | static_cast<uint16_t>(u8() << 8));
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

inline constexpr size_t kRecordSize = 144;
inline constexpr size_t kFollowUpSize = 128;
inline constexpr size_t kPayloadSize = 140;

// The PC file handed to the export.
enum class PcKind : uint8_t {
    Exact,         // the record's bytes
    Longer,        // the record followed by extra bytes
    Truncated,     // fewer bytes than the record
    Altered,       // the record with one byte changed
    Missing,       // a path where nothing exists
    Empty,         // the empty string as path
    Folder,        // a folder
    SameAsOutput,  // disk: the output file itself holds the record
};

// The disk export's output folder "s/<X>" before the call.
enum class FolderState : uint8_t { Missing, Folder, PlainFile, UnderMissingParent };
// The disk export's output file before the call.
enum class OutputState : uint8_t { None, OldFile, Folder, FullDevice };
// A device folder before the call.
enum class EntryState : uint8_t { Missing, Folder, PlainFile };
// What the library finds when it loads the device module.
enum class ModuleChoice : uint8_t { Simulator, LoadFails, NoEntryPoint };

// Tables and slots the simulator can withhold (VEDORUR_SIM_WITHHOLD).
inline constexpr const char *kWithholdTokens[] = {
    "1",   "2",    "5",   "1.3",  "1.4",  "1.5",  "1.8",  "1.10",
    "2.1", "2.12", "5.9", "5.17", "5.20", "5.25", "5.30", "5.31",
};
enum Withheld : uint16_t {
    kTable1 = 1u << 0,
    kTable2 = 1u << 1,
    kTable5 = 1u << 2,
    kInit = 1u << 3,
    kRelease = 1u << 4,
    kLastError = 1u << 5,
    kEnum = 1u << 6,
    kSpeedDetect = 1u << 7,
    kOpen = 1u << 8,
    kClose = 1u << 9,
    kCreateFile = 1u << 10,
    kWriteFile = 1u << 11,
    kAttributes = 1u << 12,
    kFileSize = 1u << 13,
    kCloseHandle = 1u << 14,
    kCreateDirectory = 1u << 15,
};

// Faults the simulator forces (VEDORUR_SIM_FAIL), one bit each.
inline constexpr const char *kFaultWords[] = {"init",   "enum",  "open",        "close",
                                              "create", "write", "close_handle"};

struct DeviceSetup {
    bool root_exists = false;
    EntryState request = EntryState::Missing;
    EntryState response = EntryState::Missing;
    bool old_file = false;  // a file of 200 bytes already stands at the target
    uint8_t faults = 0;
    uint16_t withheld = 0;
    ModuleChoice module = ModuleChoice::Simulator;
    std::optional<uint32_t> size;   // forced file size
    std::optional<uint32_t> error;  // forced error value
    std::optional<uint32_t> handle;
    std::optional<uint32_t> device;
};

struct Operation {
    bool dongle = false;
    bool null_name = false;
    bool null_buffer = false;
    bool null_pc_path = false;
    bool null_folder = false;
    bool remove_log_folder = false;
    bool log_folder_blocked = false;  // a plain file stands in its place
    int32_t mode = 2;
    int32_t length = 144;
    uint32_t open_arg = 0;
    PcKind pc = PcKind::Exact;
    uint8_t pc_a = 0;
    uint8_t pc_b = 0;
    std::string stem;
    // Disk: the folder's last component X in "s/X"; dongle: the whole prefix.
    std::string folder;
    bool trailing_separator = true;
    FolderState folder_state = FolderState::Missing;
    OutputState output_state = OutputState::None;
    DeviceSetup device;
    std::array<uint8_t, kRecordSize> record{};
};

Operation read_operation(Reader &in);
std::string describe(const Operation &op);
// A record's tag (its first four bytes) as file names carry it: eight
// lowercase hex digits.
std::string hex_tag(const uint8_t *tag);

}  // namespace kfuzz
