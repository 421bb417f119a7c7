// libFuzzer harness for both exports. Each input decodes into up to four
// calls (scenario.h); before each call the harness lays out the PC file,
// the output folder or the virtual disk and the simulator's settings in a
// scratch folder it resets, and after it checks:
//   - the result is one of the export's codes, and the one its inputs call for;
//   - the failure log gained exactly the lines of the failures, each whole;
//   - the device was driven call by call as it must be (its journal), with
//     the composed path converted as expected, and the console trace matches;
//   - the files left behind are exactly the expected ones, with the expected
//     bytes, and nothing else changed.
// The library's objects are linked in; its dlopen and dlclose calls are
// wrapped (-Wl,--wrap) to make the module fail to load, or load one without
// an entry point, and to count that each load is undone. The simulator stays
// loaded by the harness itself, so its coverage counters stay mapped.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "checks.h"
#include "common/utf8.h"
#include "device/vedorur.h"
#include "kelmora_vedorur.h"
#include "scenario.h"

using namespace kfuzz;
namespace fs = std::filesystem;

extern "C" void *__real_dlopen(const char *file, int flags);
extern "C" int __real_dlclose(void *handle);

namespace {

// The library's log folder as the harness reaches it: in the fuzz build
// "kelmora_log" in each process's scratch folder, in the replay the test
// build's log folder.
constexpr char kLogFolder[] = KFUZZ_LOG_FOLDER;
constexpr char kLogFile[] = KFUZZ_LOG_FOLDER "/log.txt";
constexpr char kJournal[] = "journal.txt";
constexpr char kDiskRoot[] = "d";
constexpr size_t kNameMax = 255;  // bytes in one path component

const Operation *g_current = nullptr;  // for the finding's report
int g_stdout = -1;                     // the file standard output goes to
void *g_simulator = nullptr;
void *g_noentry = nullptr;
std::string g_work;                    // this process's scratch folder
uint8_t g_last_tag[4] = {};            // what the library remembers

// The library's module loads during one call.
struct ModuleHooks {
    bool active = false;
    ModuleChoice choice = ModuleChoice::Simulator;
    int loads = 0;
    int unloads = 0;
    std::string name;
    int flags = 0;
} g_hooks;

}  // namespace

extern "C" void *__wrap_dlopen(const char *file, int flags) {
    if (!g_hooks.active) return __real_dlopen(file, flags);
    ++g_hooks.loads;
    g_hooks.name = file != nullptr ? file : "(null)";
    g_hooks.flags = flags;
    switch (g_hooks.choice) {
    case ModuleChoice::LoadFails: return nullptr;
    case ModuleChoice::NoEntryPoint: return __real_dlopen(KFUZZ_NOENTRY_PATH, flags);
    case ModuleChoice::Simulator: break;
    }
    return __real_dlopen(KFUZZ_SIMULATOR_PATH, flags);
}

extern "C" int __wrap_dlclose(void *handle) {
    if (g_hooks.active && (handle == g_simulator || handle == g_noentry)) ++g_hooks.unloads;
    return __real_dlclose(handle);
}

namespace kfuzz {

void fail(const std::string &message) {
    std::fprintf(stderr, "\n==== kelmora fuzz finding ====\n%s\n", message.c_str());
    if (g_current != nullptr) std::fprintf(stderr, "operation: %s\n", describe(*g_current).c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kfuzz

namespace {

void remove_all(const std::string &path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void make_folder(const std::string &path) {
    if (::mkdir(path.c_str(), 0755) != 0) fail("cannot create the fixture folder " + path);
}

void set_env(const char *name, const std::string &value) { ::setenv(name, value.c_str(), 1); }

std::string optional_env(const std::optional<uint32_t> &value) {
    return value ? std::to_string(*value) : std::string();
}

// Scratch folders: "s" holds disk output, "p" the PC files, "d" the virtual
// disk; the log lives in kLogFolder.
void reset_scratch(const Operation &op) {
    remove_all("s");
    remove_all("p");
    remove_all(kDiskRoot);
    ::unlink(kJournal);
    remove_all(kLogFolder);
    // The log folder is there, missing (the library creates it), or a plain
    // file (the library's lines are dropped).
    if (op.log_folder_blocked)
        write_file(kLogFolder, "plain");
    else if (!op.remove_log_folder)
        make_folder(kLogFolder);
    make_folder("s");
    make_folder("p");
    std::fflush(stdout);
    if (::ftruncate(g_stdout, 0) != 0 || ::lseek(g_stdout, 0, SEEK_SET) != 0)
        fail("cannot reset the captured standard output");
}

std::string captured_stdout() {
    std::fflush(stdout);
    return read_file("stdout.txt");
}

// Lays out the PC file and returns the path handed to the export.
std::string make_pc_file(const Operation &op, size_t size, const std::string &output) {
    const std::string record(reinterpret_cast<const char *>(op.record.data()), size);
    switch (op.pc) {
    case PcKind::Exact:
        write_file("p/pc", record);
        return "p/pc";
    case PcKind::Longer:
        write_file("p/pc", record + std::string(1 + op.pc_a, static_cast<char>(op.pc_b)));
        return "p/pc";
    case PcKind::Truncated:
        write_file("p/pc", record.substr(0, op.pc_a % size));
        return "p/pc";
    case PcKind::Altered: {
        std::string altered = record;
        altered[op.pc_a % size] = static_cast<char>(altered[op.pc_a % size] ^ (op.pc_b | 1));
        write_file("p/pc", altered);
        return "p/pc";
    }
    case PcKind::Missing: return "p/missing";
    case PcKind::Empty: return "";
    case PcKind::Folder:
        make_folder("p/folder");
        return "p/folder";
    case PcKind::SameAsOutput:
        write_file(output, record);
        return output;
    }
    return "p/pc";
}

// What reading and checking the PC file gives: 0 when it passes, otherwise
// the failure's code (-2, -3, -4) with its logged value.
struct PcOutcome {
    int32_t code;
    int32_t value;
};

PcOutcome expected_pc(const Operation &op, size_t size) {
    switch (op.pc) {
    case PcKind::Missing:
    case PcKind::Empty:
    case PcKind::Folder: return {-2, 0};  // a folder is no file to open
    case PcKind::Truncated: return {-3, static_cast<int32_t>(op.pc_a % size)};
    case PcKind::Altered: {
        const uint8_t in_buffer = op.record[op.pc_a % size];
        const auto in_file = static_cast<uint8_t>(in_buffer ^ (op.pc_b | 1));
        return {-4, in_buffer < in_file ? -1 : 1};
    }
    default: return {0, 0};
    }
}

// The caller's buffer: exactly as many bytes as `length` claims (none when
// it is out of range), so that any read past it is caught.
struct Buffer {
    explicit Buffer(const Operation &op) {
        const size_t size =
            op.length >= 0 && op.length <= static_cast<int32_t>(kRecordSize) ? static_cast<size_t>(op.length) : 0;
        data = static_cast<uint8_t *>(std::malloc(size));
        if (size != 0) std::memcpy(data, op.record.data(), size);
    }
    ~Buffer() { std::free(data); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    uint8_t *data;
};

void check_code(int32_t code, bool dongle) {
    const bool known = dongle ? code == 0 || (code <= -1 && code >= -10) : code <= 0 && code >= -6;
    if (!known) fail("result " + std::to_string(code) + " is not a code of this export");
}

void expect_code(int32_t code, int32_t expected) {
    if (code != expected)
        fail("result " + std::to_string(code) + ", expected " + std::to_string(expected));
}

void expect_tree(const Tree &expected, const Tree &actual, const char *what) {
    const std::string diff = difference(expected, actual);
    if (!diff.empty()) fail(std::string("unexpected files in ") + what + ":\n" + diff);
}

// The expected lines, or none where the log folder cannot be had: the plain
// file in its place stays as it was.
void check_failure_log(const Operation &op, const char *function, const std::vector<LogExpect> &expected,
                       std::time_t from, std::time_t to) {
    if (!op.log_folder_blocked) return check_log(kLogFile, function, expected, from, to);
    const Tree tree = snapshot(kLogFolder);
    if (tree.size() != 1 || !(tree.begin()->second == Entry{Entry::File, "plain"}))
        fail("the plain file in the log folder's place was changed");
}

// ---- write_file_to_disk ---------------------------------------------------------

int32_t run_disk(const Operation &op) {
    reset_scratch(op);
    const bool nested = op.folder_state == FolderState::UnderMissingParent;
    const std::string named = "s/" + op.folder;  // the folder's last given component
    std::string folder = nested ? named + "/n" : named;
    if (op.trailing_separator) folder += "/";
    const std::string output = folder + op.stem + "_" + hex_tag(op.record.data()) + "_response.txt";

    // A name longer than a folder can hold only occurs with arguments the
    // export refuses (the composed path is longer still), so such fixtures
    // are left out.
    const bool named_fits = op.folder.size() <= kNameMax;
    const std::string leaf = output.substr(output.rfind('/') + 1);
    const bool output_fits = leaf.size() <= kNameMax;
    if (named_fits && op.folder_state == FolderState::Folder) make_folder(named);
    if (named_fits && op.folder_state == FolderState::PlainFile) write_file(named, "plain");
    const bool parent_before =
        !op.trailing_separator ? !nested : named_fits && op.folder_state == FolderState::Folder;
    const bool parent_after =
        !nested && (!op.trailing_separator || op.folder_state == FolderState::Folder ||
                    op.folder_state == FolderState::Missing);

    Operation effective = op;
    if (op.pc == PcKind::SameAsOutput && (!parent_before || !output_fits)) effective.pc = PcKind::Exact;
    const bool output_is_pc = effective.pc == PcKind::SameAsOutput;
    if (parent_before && output_fits && !output_is_pc) {
        switch (op.output_state) {
        case OutputState::None: break;
        case OutputState::OldFile: write_file(output, std::string(200, '#')); break;
        case OutputState::Folder: make_folder(output); break;
        case OutputState::FullDevice:
            if (::symlink("/dev/full", output.c_str()) != 0) fail("cannot link " + output);
            break;
        }
    }
    const OutputState output_state =
        parent_before && output_fits && !output_is_pc ? op.output_state : OutputState::None;
    const std::string pc_path = make_pc_file(effective, kRecordSize, output);

    const Tree before = snapshot("s");
    const Tree pc_before = snapshot("p");
    Buffer buffer(op);
    const std::time_t from = std::time(nullptr);
    const int32_t code = write_file_to_disk(op.null_name ? nullptr : op.stem.c_str(),
                                            op.null_buffer ? nullptr : buffer.data, op.length,
                                            op.null_pc_path ? nullptr : pc_path.c_str(),
                                            op.null_folder ? nullptr : folder.c_str());
    const std::time_t to = std::time(nullptr);
    check_code(code, false);

    // The outcome the inputs call for.
    Tree after = before;
    std::vector<LogExpect> log;
    int32_t expected = 0;
    const bool arguments_valid = !op.null_name && !op.null_buffer && !op.null_pc_path &&
                                 !op.null_folder && op.length == 144 &&
                                 folder.size() + op.stem.size() + 22 <= 255;
    if (!arguments_valid) {
        expected = -1;
        log.push_back({72, "input parameters not match", 0});
    } else {
        if (op.folder_state == FolderState::Missing) after[named] = {Entry::Folder, {}};
        const PcOutcome pc = expected_pc(effective, kRecordSize);
        if (pc.code == -2) log.push_back({85, "open PC file failed", 0});
        if (pc.code == -3) log.push_back({91, "read PC file failed", pc.value});
        if (pc.code == -4) log.push_back({99, "PC file info and dll buffer info not match", pc.value});
        expected = pc.code;
        if (pc.code == 0) {
            const std::string payload(reinterpret_cast<const char *>(op.record.data()) + 4, kPayloadSize);
            if (!parent_after || output_state == OutputState::Folder) {
                expected = -5;
                log.push_back({111, "open disk file failed", 0});
            } else if (output_state == OutputState::FullDevice) {
                expected = -6;
                log.push_back({119, "write disk file failed", 0});
            } else {
                after[output] = {Entry::File, payload};
            }
        }
    }
    expect_code(code, expected);
    check_failure_log(op, "write_file_to_disk", log, from, to);
    expect_tree(after, snapshot("s"), "the output folder");
    if (!output_is_pc) expect_tree(pc_before, snapshot("p"), "the PC file's folder");
    if (!captured_stdout().empty()) fail("the disk export printed:\n" + captured_stdout());
    return code;
}

// ---- write_file_to_dongle --------------------------------------------------------

// Where the simulator keeps a device path: "0:\" is its folder, '\' and '/'
// separate, empty and "." components are skipped. Empty when the path is
// not under "0:\" or has a ".." component.
std::string mapped_path(const std::u16string &path) {
    if (path.compare(0, 3, u"0:\\") != 0) return {};
    std::string mapped = kDiskRoot;
    size_t at = 3;
    bool any = false;
    while (at <= path.size()) {
        size_t end = at;
        while (end < path.size() && path[end] != u'\\' && path[end] != u'/') ++end;
        const std::u16string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == u".") continue;
        if (name == u"..") return {};
        mapped += "/" + kelmora::utf8(name);
        any = true;
    }
    return any ? mapped : std::string();
}

void make_entry(const std::string &path, EntryState state) {
    if (state == EntryState::Folder) make_folder(path);
    if (state == EntryState::PlainFile) write_file(path, "plain");
}

void configure_simulator(const DeviceSetup &dev) {
    std::string faults;
    for (size_t bit = 0; bit < std::size(kFaultWords); ++bit)
        if ((dev.faults >> bit & 1u) != 0) faults += std::string(faults.empty() ? "" : ",") + kFaultWords[bit];
    std::string withheld;
    for (size_t bit = 0; bit < std::size(kWithholdTokens); ++bit)
        if ((dev.withheld >> bit & 1u) != 0)
            withheld += std::string(withheld.empty() ? "" : ",") + kWithholdTokens[bit];
    set_env("VEDORUR_SIM_FAIL", faults);
    set_env("VEDORUR_SIM_WITHHOLD", withheld);
    set_env("VEDORUR_SIM_SIZE", optional_env(dev.size));
    set_env("VEDORUR_SIM_ERROR", optional_env(dev.error));
    set_env("VEDORUR_SIM_HANDLE", optional_env(dev.handle));
    set_env("VEDORUR_SIM_DEVICE", optional_env(dev.device));
}

// What the device write must do, replayed from the simulator's journal: the
// calls in their order with their arguments, and from their results the
// code, the log lines and the console trace. Also notes what the write left
// open, which a real unload would have closed.
struct DeviceOutcome {
    int32_t code = 0;
    std::vector<LogExpect> log;
    std::string trace;
    uint32_t handle = 0;
    bool connection_left = false;
    bool disk_left = false;
    bool file_left = false;
    std::string file;
    bool created = false;
};

DeviceOutcome replay(Journal &journal, const DeviceSetup &dev, const std::u16string &path,
                     uint32_t count, uint32_t open_arg) {
    DeviceOutcome out;
    const auto withheld = [&dev](uint16_t bits) { return (dev.withheld & bits) != 0; };
    const bool table1 = !withheld(kTable1);
    const bool table2 = !withheld(kTable2);
    const bool table5 = !withheld(kTable5);
    for (const auto &[table, supplied] :
         {std::pair{1, table1}, std::pair{2, table2}, std::pair{5, table5}}) {
        const std::string result = journal.take("DllGetClassObject reserved=0 table=" + std::to_string(table));
        if (result != (supplied ? "0" : "1")) fail("the simulator answered table " + std::to_string(table) + " with " + result);
    }
    if (!table5) {
        out.code = -1;
        return out;
    }
    const auto has = [&](bool table, uint16_t slot) { return table && !withheld(slot); };
    if (!has(table1, kInit)) {
        out.log.push_back({462, "call SHInit Fail", 0});
        out.code = -9;
        return out;
    }
    out.handle = static_cast<uint32_t>(std::stoul(journal.take("SHInit")));
    if (out.handle == 0) {
        out.log.push_back({462, "call SHInit Fail", 0});
        out.code = -9;
        return out;
    }
    const std::string h = " h=" + std::to_string(out.handle);
    const auto last_error = [&]() -> int32_t {
        if (!has(table1, kLastError)) return 0;
        return static_cast<int32_t>(std::stoul(journal.take("SHGetLastError" + h)));
    };
    const auto fail_with = [&](int32_t code, int32_t site, const char *message, int32_t value) {
        out.log.push_back({site, message, value});
        out.code = code;
    };
    const auto release = [&]() {
        if (has(table1, kRelease))
            (void)journal.take("SHRelease" + h);
        else
            out.connection_left = true;
    };

    if (has(table1, kSpeedDetect)) {
        out.trace += "SHSetDriveSpeedDetect: Disable! \n";
        (void)journal.take("SHSetDriveSpeedDetect" + h + " enable=0");
    }
    if (!has(table1, kEnum) || journal.take("SHEnumDevices" + h) == "0") {
        fail_with(-3, 455, "No devices", last_error());
        release();
        return out;
    }
    const uint32_t device = dev.device.value_or(1);
    if (!has(table2, kOpen) ||
        journal.take("SHOpen" + h + " device=" + std::to_string(device) + " open_arg=" + std::to_string(open_arg)) == "0") {
        fail_with(-4, 447, "SHOpen: open Virtual Disk Fail", last_error());
        release();
        return out;
    }
    out.trace += "hInitHandle is " + std::to_string(static_cast<int32_t>(out.handle)) + "\n";
    out.trace += "response_filepath is " + printed(path) + "\n";
    for (const char *folder : {"0:\\request", "0:\\response"}) {
        uint32_t attributes = 0xFFFFFFFFu;
        if (has(table5, kAttributes))
            attributes = static_cast<uint32_t>(std::stoul(journal.take("SHGetFileAttributes" + h + " path=" + folder), nullptr, 16));
        if (attributes != 0xFFFFFFFFu && (attributes & 0x10u) != 0)
            out.trace += "folder is already exist\n";
        else if (has(table5, kCreateDirectory))
            (void)journal.take("SHCreateDirectory" + h + " path=" + folder + " security=0");
    }

    if (!has(table5, kCreateFile)) {
        out.code = -1;
    } else {
        const std::string file = journal.take("SHCreateFile" + h + " path=" + journaled(path) +
                                              " access=0xc0000000 share=3 security=0 disposition=2 flags=0x80 template=0");
        if (file == "-1") {
            fail_with(-6, 433, "SHCreateFile: can not create file", last_error());
        } else {
            out.created = true;
            out.file = file;
            const std::string f = h + " file=" + file;
            if (!has(table5, kWriteFile) ||
                journal.take("SHWriteFile" + f + " count=" + std::to_string(count) + " written=set overlapped=0") == "0")
                fail_with(-8, 409, "SHWriteFile: write file error", last_error());
            if (!has(table5, kFileSize)) {
                fail_with(-10, 418, "get dongle file size failed", 0);
            } else {
                const auto size = static_cast<uint32_t>(std::stoul(journal.take("SHGetFileSize" + f + " high=0")));
                if ((size != 128 && size != 140) || size != count)
                    fail_with(-10, 418, "get dongle file size failed", static_cast<int32_t>(size));
            }
            if (!has(table5, kCloseHandle)) {
                out.file_left = true;
                fail_with(-7, 426, "close file error", last_error());
            } else if (journal.take("SHCloseHandle" + f) == "0") {
                fail_with(-7, 426, "close file error", last_error());
            }
        }
    }
    if (!has(table2, kClose)) {
        out.disk_left = true;
        fail_with(-5, 440, "SHClose: Close Virtual Disk Fail", last_error());
    } else if (journal.take("SHClose" + h) == "0") {
        fail_with(-5, 440, "SHClose: Close Virtual Disk Fail", last_error());
    }
    release();
    return out;
}

// Closes what a write left open in the simulator (a missing SHCloseHandle,
// SHClose or SHRelease), as unloading the module would have: the harness
// keeps the module loaded, so its state outlives the call.
void settle(const DeviceOutcome &outcome) {
    if (!outcome.file_left && !outcome.disk_left && !outcome.connection_left) return;
    using namespace vedorur;
    set_env("VEDORUR_SIM_FAIL", "");
    set_env("VEDORUR_SIM_WITHHOLD", "");
    const auto entry = slot_as<DllGetClassObjectFn>(::dlsym(g_simulator, kEntryPointName));
    Slot device[kDeviceTableSlots] = {};
    Slot disk[kDiskTableSlots] = {};
    Slot file[kFileTableSlots] = {};
    if (entry == nullptr || entry(0, kDeviceTable, device) != 0 || entry(0, kDiskTable, disk) != 0 ||
        entry(0, kFileTable, file) != 0)
        fail("cannot reach the simulator to close what the write left open");
    const uint32_t h = slot_as<SHInitFn>(device[kSHInit])();
    if (outcome.file_left)
        (void)slot_as<SHCloseHandleFn>(file[kSHCloseHandle])(h, static_cast<uintptr_t>(std::stoull(outcome.file)));
    if (outcome.disk_left) (void)slot_as<SHCloseFn>(disk[kSHClose])(h);
    if (outcome.connection_left) (void)slot_as<SHReleaseFn>(device[kSHRelease])(outcome.handle);
    (void)slot_as<SHReleaseFn>(device[kSHRelease])(h);
}

int32_t run_dongle(const Operation &op) {
    reset_scratch(op);
    const DeviceSetup &dev = op.device;
    const bool follow_up = op.mode == 0;
    const size_t record_size = follow_up ? kFollowUpSize : kRecordSize;
    const bool response = op.mode == 1;
    const uint8_t *tag = follow_up ? g_last_tag : op.record.data();
    const std::string path = op.folder + op.stem + "_" + hex_tag(tag) + (response ? "_response.txt" : "_request.txt");
    const std::u16string wide = widened(path);
    const std::string target = mapped_path(wide);

    if (dev.root_exists) {
        make_folder(kDiskRoot);
        make_entry(std::string(kDiskRoot) + "/request", dev.request);
        make_entry(std::string(kDiskRoot) + "/response", dev.response);
    }
    struct stat info;
    std::error_code ignored;
    if (dev.old_file && !target.empty() && ::lstat(target.c_str(), &info) != 0 &&
        fs::is_directory(fs::path(target).parent_path(), ignored))
        try_write_file(target, std::string(200, '#'));
    const Operation effective = [&op] {
        Operation copy = op;
        if (copy.pc == PcKind::SameAsOutput) copy.pc = PcKind::Exact;
        return copy;
    }();
    const std::string pc_path = make_pc_file(effective, record_size, {});
    configure_simulator(dev);

    const Tree disk_before = snapshot(kDiskRoot);
    const Tree pc_before = snapshot("p");
    Buffer buffer(op);
    g_hooks = {};
    g_hooks.active = true;
    g_hooks.choice = dev.module;
    const std::time_t from = std::time(nullptr);
    const int32_t code = write_file_to_dongle(op.null_name ? nullptr : op.stem.c_str(),
                                              op.null_buffer ? nullptr : buffer.data, op.length,
                                              op.null_pc_path ? nullptr : pc_path.c_str(),
                                              op.null_folder ? nullptr : op.folder.c_str(), op.mode,
                                              op.open_arg);
    const std::time_t to = std::time(nullptr);
    g_hooks.active = false;
    check_code(code, true);
    expect_tree(pc_before, snapshot("p"), "the PC file's folder");

    std::vector<LogExpect> log;
    const bool length_valid = op.length == 144 || (op.length == 128 && follow_up);
    const bool arguments_valid = !op.null_name && !op.null_buffer && !op.null_pc_path &&
                                 !op.null_folder && op.open_arg != 0 && length_valid &&
                                 op.folder.size() + op.stem.size() + (response ? 22 : 21) <= 255;
    const PcOutcome pc = expected_pc(effective, record_size);
    Journal journal(kJournal);
    const auto expect_no_device = [&](int32_t expected) {
        expect_code(code, expected);

        check_failure_log(op, "write_file_to_dongle", log, from, to);
        if (g_hooks.loads != 0) fail("the device module was loaded");
        if (!journal.empty()) fail("the device was called:\n" + journal.text());
        expect_tree(disk_before, snapshot(kDiskRoot), "the virtual disk");
        if (!captured_stdout().empty()) fail("unexpected console output:\n" + captured_stdout());
    };
    if (!arguments_valid) {
        log.push_back({167, "input parameters not match", 0});
        expect_no_device(-1);
        return code;
    }
    if (pc.code != 0) {
        if (pc.code == -2) log.push_back({175, "open PC file failed", 0});
        if (pc.code == -3) log.push_back({follow_up ? 204 : 184, "read PC file failed", pc.value});
        if (pc.code == -4)
            log.push_back({follow_up ? 211 : 191, "PC file info and dll buffer info not match", pc.value});
        expect_no_device(pc.code);
        return code;
    }
    if (!follow_up) std::memcpy(g_last_tag, op.record.data(), 4);

    // The bytes sent: the payload, or the follow-up record padded with zeros
    // to `length`.
    std::string data = follow_up ? std::string(reinterpret_cast<const char *>(op.record.data()), kFollowUpSize)
                                 : std::string(reinterpret_cast<const char *>(op.record.data()) + 4, kPayloadSize);
    const uint32_t count = follow_up ? static_cast<uint32_t>(op.length) : 140u;
    data.resize(count, '\0');

    if (g_hooks.loads != 1 || g_hooks.name != "libVEDorur.so" || (g_hooks.flags & RTLD_NOW) == 0)
        fail("the device module was loaded " + std::to_string(g_hooks.loads) + " times, last as " +
             g_hooks.name + " with flags " + std::to_string(g_hooks.flags));
    DeviceOutcome outcome;
    if (dev.module != ModuleChoice::Simulator) {
        outcome.code = -10;
        outcome.log.push_back({472, "can not load VEDorur.DLL", 0});
        if (!journal.empty()) fail("the device was called:\n" + journal.text());
    } else {
        outcome = replay(journal, dev, wide, count, op.open_arg);
        journal.finish();
    }
    const int expected_unloads = dev.module == ModuleChoice::LoadFails ? 0 : 1;
    if (g_hooks.unloads != expected_unloads)
        fail("the device module was unloaded " + std::to_string(g_hooks.unloads) + " times");
    expect_code(code, outcome.code);
    check_failure_log(op, "write_file_to_dongle", outcome.log, from, to);
    const std::string trace = captured_stdout();
    if (trace != outcome.trace)
        fail("console trace differs:\nexpected:\n" + outcome.trace + "found:\n" + trace);

    // The virtual disk: besides its folder and the two device folders only
    // the target may change, and after success it holds exactly the bytes.
    Tree disk_after = snapshot(kDiskRoot);
    Tree allowed = disk_before;
    for (const std::string &folder : {std::string(kDiskRoot), std::string(kDiskRoot) + "/request",
                                      std::string(kDiskRoot) + "/response"})
        if (allowed.find(folder) == allowed.end() && disk_after.count(folder) != 0 &&
            disk_after[folder].type == Entry::Folder)
            allowed[folder] = disk_after[folder];
    if (outcome.created && target.empty()) fail("the simulator created a file the harness cannot place");
    const auto written = disk_after.find(target);
    if (outcome.created && written != disk_after.end()) allowed[target] = written->second;
    if (code == 0 && (written == disk_after.end() || !(written->second == Entry{Entry::File, data})))
        fail("after success the device file " + target + " does not hold exactly the " +
             std::to_string(count) + " bytes sent");
    expect_tree(allowed, disk_after, "the virtual disk");
    settle(outcome);
    return code;
}

void set_up() {
    if (!g_work.empty()) return;
    const char *root = std::getenv("KELMORA_FUZZ_WORK");
    const std::string base = root != nullptr && *root != 0 ? root : KFUZZ_DEFAULT_WORK;
    g_work = base + "/" + std::to_string(::getpid());
    std::error_code error;
    fs::create_directories(base, error);
    remove_all(g_work);
    if (::mkdir(g_work.c_str(), 0755) != 0 || ::chdir(g_work.c_str()) != 0) {
        std::fprintf(stderr, "cannot use the scratch folder %s\n", g_work.c_str());
        std::abort();
    }
    std::atexit([] {
        if (::chdir("/") == 0) remove_all(g_work);
    });
    // Narrow paths are converted in the current locale; KELMORA_FUZZ_LOCALE
    // picks another one than C.UTF-8 (for example C).
    const char *locale = std::getenv("KELMORA_FUZZ_LOCALE");
    if (locale == nullptr || *locale == 0) locale = "C.UTF-8";
    if (std::setlocale(LC_ALL, locale) == nullptr) {
        std::fprintf(stderr, "the locale %s is missing\n", locale);
        std::abort();
    }
    std::fflush(stdout);
    g_stdout = ::open("stdout.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_stdout < 0 || ::dup2(g_stdout, STDOUT_FILENO) < 0) std::abort();
    set_env("VEDORUR_SIM_DISK", kDiskRoot);
    set_env("VEDORUR_SIM_JOURNAL", kJournal);
    g_simulator = __real_dlopen(KFUZZ_SIMULATOR_PATH, RTLD_NOW | RTLD_LOCAL);
    g_noentry = __real_dlopen(KFUZZ_NOENTRY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (g_simulator == nullptr || g_noentry == nullptr) {
        std::fprintf(stderr, "cannot load the simulated device modules: %s\n", ::dlerror());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up();
    // KELMORA_FUZZ_SHOW=1 prints each call and its result, to follow an input.
    static const bool show = std::getenv("KELMORA_FUZZ_SHOW") != nullptr;
    Reader in(data, size);
    for (int call = 0; call < 4 && (call == 0 || !in.empty()); ++call) {
        const Operation op = read_operation(in);
        g_current = &op;
        const int32_t code = op.dongle ? run_dongle(op) : run_disk(op);
        if (show) std::fprintf(stderr, "%s\n  -> %d\n", describe(op).c_str(), static_cast<int>(code));
        g_current = nullptr;
    }
    return 0;
}
