// A long run of calls to both exports: every other call succeeds, and the
// calls in between go through every kind of failure, of the disk export, of
// the dongle export's arguments and PC file, and of the simulated device.
// Each call is checked as it returns: its code, the log lines it added (one
// per logged failure, none for the device's unlogged -1, two where two
// steps fail), the one file a success leaves (name and bytes), the number of
// open file descriptors, and that the device module is no longer mapped.
// On Windows (under Wine) the process's handle count stands for the file
// descriptors, and GetModuleHandleW for the mapping: after a call no module
// of the device's name may be left loaded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "module_residue_windows.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "kelmora_vedorur.h"
#include "support/device.h"
#include "test_config.h"

namespace {

using kt::Bytes;
using kt::Logged;
namespace fs = std::filesystem;

// check_log compares these texts with the message field of each log line, so the wording here has
// to follow the library's character for character.
constexpr char kArguments[] = "input parameters not match";
constexpr char kOpenPc[] = "open PC file failed";
constexpr char kReadPc[] = "read PC file failed";
constexpr char kMismatch[] = "PC file info and dll buffer info not match";

// Stands in for the dongle export's last argument in cases that test something else. It must not
// be 0, which dongle_open_arg_0 expects to be refused with -1.
constexpr uint32_t kOpenArg = 305;
constexpr int kForcedError = 77;  // what SHGetLastError reports after a forced fault
constexpr uint32_t kDefaultCalls = 100000;
// Limits the problem texts that are kept and printed; problem_count goes on counting past it.
constexpr size_t kProblemsShown = 30;
#if defined(_WIN32)
constexpr char kOpenWhat[] = "open handles";
#else
constexpr char kOpenWhat[] = "open file descriptors";
#endif

// What one call should do.
struct Expected {
    // Selects the function name that check_log expects in the log, and whether run_call looks at
    // the device module's mapping afterwards.
    bool dongle;
    int32_t code;
    std::vector<Logged> logged;  // in order
    fs::path file;               // a success's one file, empty for a failure
    Bytes bytes;
};

#if defined(_WIN32)
// Whether the call got as far as loading the device module: every dongle
// call but those refused for their arguments or the PC file.
bool loads_module(const Expected &expected) {
    if (!expected.dongle) return false;
    // An empty list means either a success or the device's unlogged -1, as in
    // device_no_file_table. Both happen after the module was loaded.
    if (expected.logged.empty()) return true;
    // These are the log sites of the refusals that come before the load: 167 for the arguments,
    // 175, 184 and 204 for opening or reading the PC file, 191 and 211 for a mismatch. A new early
    // refusal in the library needs its site here, or run_call will expect load residue that is not
    // there.
    for (int site : {167, 175, 184, 191, 204, 211})
        if (expected.logged.front().site == site) return false;
    return true;
}
#endif

// Gives each call number its own tag. The multiplier is odd, so multiplying modulo 2^32 maps no
// two values of i to the same result. The bytes are taken from the highest down: i = 1 gives 9e 37
// 79 b1, and i = 2 gives 3c 6e f3 62 after the carry out of 32 bits is dropped.
kt::Tag tag_of(uint32_t i) {
    const uint32_t mixed = i * 0x9E3779B1u;
    return {static_cast<uint8_t>(mixed >> 24), static_cast<uint8_t>(mixed >> 16),
            static_cast<uint8_t>(mixed >> 8), static_cast<uint8_t>(mixed)};
}

#if defined(_WIN32)
// The process's open handles, as the system counts them. Wine 8 answers 0
// whatever is open, so the handle table is also looked at directly.
size_t system_handle_count() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

// The handles open, as the handle table shows them.
size_t open_descriptors() { return residue::open_handles().size(); }

// GetModuleHandleW does not raise the module's reference count, so the check itself cannot keep
// the module loaded.
bool device_module_loaded() { return GetModuleHandleW(L"VEDorur.dll") != nullptr; }

// What a load of the simulated module leaves by itself.
residue::Left module_residue() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path, length);
    // Replaces the program's file name with the module's, keeping the separator. Without a
    // separator find_last_of returns npos, npos + 1 wraps to 0, and the bare module name is left.
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"VEDorur.dll";
    return residue::one_load(file.c_str());
}

int dup_stdout() { return ::_dup(1); }
int open_null() { return ::_open("NUL", _O_WRONLY); }
void put_stdout(int fd) { (void)::_dup2(fd, 1); }
void close_fd(int fd) { (void)::_close(fd); }
#else
// Counts the entries of /proc/self/fd. The iterator's own descriptor is open while it reads the
// folder, so it is part of every result; counts can be compared with each other but are one higher
// than what the rest of the program holds.
size_t open_descriptors() {
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

bool device_module_loaded() { return kt::device_module_mapped(); }

int dup_stdout() { return ::dup(1); }
int open_null() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }
void put_stdout(int fd) { (void)::dup2(fd, 1); }
void close_fd(int fd) { (void)::close(fd); }
#endif

// Standard output goes to the null device while the calls print their
// trace (the library and this program share the C runtime's stdout).
class QuietStdout {
public:
    QuietStdout() {
        // Text printed before the switch is still in the stdio buffer and would otherwise go to
        // the null device.
        std::fflush(stdout);
        saved_ = dup_stdout();
        const int null = open_null();
        put_stdout(null);
        // Descriptor 1 is now a duplicate that keeps the null device open by itself, so the
        // descriptor from open_null is no longer needed.
        close_fd(null);
    }
    ~QuietStdout() {
        // Writes out the buffered trace while descriptor 1 still leads to the null device. If the
        // descriptor were restored first, the rest of the trace would appear in the test's output.
        std::fflush(stdout);
        put_stdout(saved_);
        close_fd(saved_);
    }
    // A copy would restore and close the same saved_ descriptor a second time.
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    // Owned duplicate of the original standard output. It occupies a descriptor for as long as the
    // object lives, so counts taken inside and outside that time differ by one.
    int saved_;
};

// One fixture carries the state of the whole run. A Case prepares the PC file and the device,
// makes the call and returns what should have happened; run_call then compares that with the
// return code, the log, the output folders, the module mapping and the open descriptors. The
// members below carry what one call leaves for the next: the tag, the log position and the
// descriptor count.
class Soak : public testing::Test {
protected:
    void SetUp() override {
        // log_offset starts at 0 and the test ends by comparing the whole file's line count with
        // log_lines, so the log must not hold lines from an earlier test.
        kt::reset_log();
        dir = kt::scratch_dir();
        out = dir / "out";
        disk = dir / "disk";
        pc = dir / "record.bin";
        fs::create_directories(out);
        fs::create_directories(disk);
        // A regular file at a place where disk_folder_is_a_file asks for a folder.
        kt::write_bytes(dir / "plain", Bytes{'p'});
#if defined(_WIN32)
        // Programs under Wine cannot make the link: ctest's fixture did.
        full_folder = kt::build_machine_path(KELMORA_TEST_FIXTURES "/full");
#else
        // The link has exactly the name the library gives the response for kFullName and kFullTag.
        // The library therefore opens the link, and its write to /dev/full fails for lack of
        // space.
        full_folder = dir / "full";
        fs::create_directories(full_folder);
        fs::create_symlink("/dev/full",
                           full_folder / (std::string(kFullName) + "_" + kt::tag_text(kFullTag) +
                                   "_response.txt"));
#endif
        kt::set_env("VEDORUR_SIM_DISK", disk.string());
        kt::set_env("VEDORUR_SIM_ERROR", std::to_string(kForcedError));
        kt::unset_env("VEDORUR_SIM_JOURNAL");  // off, for speed
        device();
    }

    void TearDown() override { kt::unset_sim_settings(); }

    // ---- setting up and making one call ---------------------------------------

    // The simulated device's faults for the next dongle call.
    static void device(const char *fail = "", const char *withhold = "", const char *size = "") {
        // All three settings are rewritten each time, so a fault from an earlier call does not
        // reach this one. Cases that get as far as the device call this first for that reason.
        kt::set_env("VEDORUR_SIM_FAIL", fail);
        kt::set_env("VEDORUR_SIM_WITHHOLD", withhold);
        kt::set_env("VEDORUR_SIM_SIZE", size);
    }

    // The tag depends on all of i, the second argument on its low byte alone, so records 256 calls
    // apart share that byte and still have different tags.
    static Bytes record(uint32_t i) {
        return kt::transfer_record(tag_of(i), static_cast<uint8_t>(i));
    }
    static Bytes follow_up(uint32_t i) { return kt::follow_up_record(static_cast<uint8_t>(i)); }

    // The PC file holds `bytes`; returns its path.
    std::string pc_holds(const Bytes &bytes) const {
        // The cases call this inside the argument list of the export's call. Arguments are
        // evaluated before the call is made, so the file is complete when the library opens it.
        // Each call overwrites the same file.
        kt::write_bytes(pc, bytes);
        return pc.string();
    }

    std::string out_prefix() const { return kt::as_prefix(out); }

    // The length is passed separately from the buffer, so a case can state a wrong one:
    // disk_length_128 passes 128 with a buffer of 144 bytes. The name is a plain pointer because
    // disk_null_name passes null.
    int32_t to_disk(const char *name, const Bytes &buffer, int32_t length,
                    const std::string &pc_path, const std::string &folder) {
        return write_file_to_disk(name, buffer.data(), length, pc_path.c_str(), folder.c_str());
    }

    int32_t to_dongle(const char *name, const Bytes &buffer, int32_t length,
                      const std::string &pc_path, const char *folder, int32_t mode,
                      uint32_t open_arg = kOpenArg) {
        return write_file_to_dongle(name, buffer.data(), length, pc_path.c_str(), folder, mode,
                                    open_arg);
    }

    // A buffer that first differs from `file` at `at`: smaller or larger.
    static std::pair<Bytes, Bytes> differing(Bytes file, size_t at, bool smaller) {
        // The values also tell unsigned from signed comparison. As unsigned bytes 0x10 < 0x80 <
        // 0xF0, so the buffer is smaller or larger as asked. As signed bytes 0x80 is -128, below
        // both others, and a buffer meant to be smaller would come out larger. The caller must
        // keep `at` inside the file's bytes.
        file[at] = 0x80;
        Bytes buffer = file;
        buffer[at] = smaller ? 0x10 : 0xF0;
        // Lengthens a 128-byte follow-up buffer to 144 bytes after the copy was made, so the PC
        // file's contents stay at 128. The call still states 128, which puts the added zeros
        // beyond the stated length.
        buffer.resize(144, 0);
        return {file, buffer};
    }

    // Expected outcomes.
    static Expected disk_failure(int32_t code, Logged line) {
        return {false, code, {line}, {}, {}};
    }
    // Takes a list, unlike disk_failure, because a device call can log two lines, as when write
    // and close both fail, or none at all.
    static Expected dongle_failure(int32_t code, std::vector<Logged> lines) {
        return {true, code, std::move(lines), {}, {}};
    }
    Expected disk_file(const char *name, const kt::Tag &tag, Bytes bytes) const {
        // Builds the path the way the library does: for the name "host" and the tag de ad 00 01
        // the file is host_dead0001_response.txt.
        return {false,
                0,
                {},
                out / (std::string(name) + "_" + kt::tag_text(tag) + "_response.txt"),
                std::move(bytes)};
    }
    Expected device_file(const char *folder, const char *name, const kt::Tag &tag,
                         Bytes bytes) const {
        // The folder name is also the ending of the file name: "request" gives
        // request/soak_<tag>_request.txt below the simulated disk, which corresponds to the device
        // folder 0:\request\.
        const std::string kind = folder;
        return {true,
                0,
                {},
                disk / kind / (std::string(name) + "_" + kt::tag_text(tag) + "_" + kind + ".txt"),
                std::move(bytes)};
    }

    // ---- the cases ------------------------------------------------------------

    struct Case {
        const char *label;
        // Returns the expectation and hands the real code back through the reference, so one
        // function can derive both from the same i. The fixture is passed in because the tables
        // are built by static functions, which have no object to capture.
        std::function<Expected(Soak &, uint32_t, int32_t &)> call;  // sets the code it got
    };

    // A full record through the device with the given faults: it passes its
    // check, so it sets last_tag whatever the device then does.
    static Case device_case(const char *label, const char *fail, const char *withhold,
                            const char *size, int32_t code, std::vector<Logged> lines) {
        // Captures by copy, since the lambda outlives this function's parameters. The copied
        // pointers stay valid because the callers pass string literals.
        return {label, [=](Soak &s, uint32_t i, int32_t &got) {
                    device(fail, withhold, size);
                    const Bytes full = record(i);
                    const int32_t mode = i % 2 == 0 ? 1 : 2;
                    got = s.to_dongle("soak", full, 144, s.pc_holds(full),
                                      mode == 1 ? "0:\\response\\" : "0:\\request\\", mode);
                    // The tag has to be recorded for a failed call too. Call 41 runs device_init,
                    // the first of these cases, and call 42 is a follow-up whose file must then
                    // carry the tag of call 41.
                    s.last_tag = tag_of(i);
                    return dongle_failure(code, lines);
                }};
    }

    static std::vector<Case> successes() {
        return {
            {"disk",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 got = s.to_disk("soak", full, 144, s.pc_holds(full), s.out_prefix());
                 return s.disk_file("soak", tag_of(i), kt::payload_of(full));
             }},
            {"disk_longer_pc_file",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 Bytes longer = full;
                 // Makes the file 144 to 443 bytes long; call 2 writes 146. The expected payload
                 // comes from the first 144 bytes, so the extra 0x5A bytes must neither cause a
                 // refusal nor reach the response file.
                 longer.resize(144 + i % 300, 0x5A);
                 got = s.to_disk("long", full, 144, s.pc_holds(longer), s.out_prefix());
                 return s.disk_file("long", tag_of(i), kt::payload_of(full));
             }},
            {"dongle_request",
             [](Soak &s, uint32_t i, int32_t &got) {
                 device();
                 const Bytes full = record(i);
                 got = s.to_dongle("soak", full, 144, s.pc_holds(full), "0:\\request\\", 2);
                 s.last_tag = tag_of(i);
                 return s.device_file("request", "soak", tag_of(i), kt::payload_of(full));
             }},
            {"dongle_follow_up",
             [](Soak &s, uint32_t i, int32_t &got) {
                 device();
                 const Bytes next = follow_up(i);
                 got = s.to_dongle("next", next, 128, s.pc_holds(next), "0:\\request\\", 0);
                 // A follow-up has no tag of its own; its file is named after the last full record
                 // that passed the dongle export's check. Call 6 uses the tag of call 4, the
                 // dongle_request before it. Calls to the disk export leave last_tag alone.
                 return s.device_file("request", "next", s.last_tag, next);
             }},
            {"dongle_response",
             [](Soak &s, uint32_t i, int32_t &got) {
                 device();
                 const Bytes full = record(i);
                 got = s.to_dongle("soak", full, 144, s.pc_holds(full), "0:\\response\\", 1);
                 s.last_tag = tag_of(i);
                 return s.device_file("response", "soak", tag_of(i), kt::payload_of(full));
             }},
            {"dongle_without_speed_detect",
             [](Soak &s, uint32_t i, int32_t &got) {
                 // Withholds an operation that the library can do without, so a success is
                 // expected here, unlike the withheld tables among the failures. Mode 7 also shows
                 // that a mode other than 0, 1 and 2 takes a full 144-byte record.
                 device("", "1.10");
                 const Bytes full = record(i);
                 got = s.to_dongle("soak", full, 144, s.pc_holds(full), "0:\\request\\", 7);
                 s.last_tag = tag_of(i);
                 return s.device_file("request", "soak", tag_of(i), kt::payload_of(full));
             }},
        };
    }

    static std::vector<Case> failures() {
        // Each entry is the log site, the message and the value. The sites differ between the
        // exports even where the text is the same, so a line from the wrong check is noticed.
        const Logged disk_arguments = {72, kArguments, 0};
        const Logged dongle_arguments = {167, kArguments, 0};
        const Logged create = {433, "SHCreateFile: can not create file", kForcedError};
        const Logged write_failed = {409, "SHWriteFile: write file error", kForcedError};
        const Logged close_file = {426, "close file error", kForcedError};
        const Logged close_disk = {440, "SHClose: Close Virtual Disk Fail", kForcedError};
        // The value is the size the device reported, not the forced error: 7 when VEDORUR_SIM_SIZE
        // says so, and 144 in dongle_follow_up_of_144.
        const Logged size_7 = {418, "get dongle file size failed", 7};
        // The expected value is 0 although kForcedError is set, unlike the entries above that
        // report the device's error.
        const Logged init = {462, "call SHInit Fail", 0};
        return {
            // write_file_to_disk, -1 to -6.
            {"disk_null_name",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 got = s.to_disk(nullptr, full, 144, s.pc_holds(full), s.out_prefix());
                 return disk_failure(-1, disk_arguments);
             }},
            {"disk_length_128",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 got = s.to_disk("soak", full, 128, s.pc_holds(full), s.out_prefix());
                 return disk_failure(-1, disk_arguments);
             }},
            {"disk_name_too_long",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 // Makes the whole path exactly 256 characters, the shortest length this test
                 // expects to be refused. The 22 are an underscore, 8 tag digits and the 13 of
                 // "_response.txt". With a prefix of 40 characters the stem gets 194, and 40 + 194
                 // + 22 = 256. The prefix must stay below 234 characters, since the subtraction is
                 // unsigned and would wrap.
                 const std::string stem(256 - 22 - s.out_prefix().size(), 's');
                 got = s.to_disk(stem.c_str(), full, 144, s.pc_holds(full), s.out_prefix());
                 return disk_failure(-1, disk_arguments);
             }},
            {"disk_no_pc_file",
             [](Soak &s, uint32_t i, int32_t &got) {
                 got = s.to_disk("soak", record(i), 144, (s.dir / "missing.bin").string(),
                                 s.out_prefix());
                 return disk_failure(-2, {85, kOpenPc, 0});
             }},
            {"disk_short_pc_file",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 // Lies between 0 and 143, so the file is short of a record by at least one byte
                 // and may be empty. Call 9 writes 9 bytes, and the log must then report 9 as the
                 // number read.
                 const size_t size = i % 144;
                 got = s.to_disk(
                     "soak", full, 144,
                     s.pc_holds(Bytes(full.begin(), full.begin() + static_cast<long>(size))),
                     s.out_prefix());
                 return disk_failure(-3, {91, kReadPc, static_cast<int>(size)});
             }},
            {"disk_mismatch",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const bool smaller = i % 4 == 1;
                 const auto [file, buffer] = differing(record(i), i % 144, smaller);
                 got = s.to_disk("soak", buffer, 144, s.pc_holds(file), s.out_prefix());
                 // check_log compares the value exactly, so the library has to log -1 or 1 and not
                 // just a number of the right sign. -1 means that the buffer is the smaller one.
                 return disk_failure(-4, {99, kMismatch, smaller ? -1 : 1});
             }},
            {"disk_folder_is_a_file",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 got =
                     s.to_disk("soak", full, 144, s.pc_holds(full), kt::as_prefix(s.dir / "plain"));
                 // The path leads through a regular file, so the folder can be neither created nor
                 // used and opening the response file fails.
                 return disk_failure(-5, {111, "open disk file failed", 0});
             }},
            {"disk_folder_two_levels_down",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 // The library creates the last folder of the prefix but not its parent, and here
                 // "missing" does not exist either.
                 got = s.to_disk("soak", full, 144, s.pc_holds(full),
                                 kt::as_prefix(s.dir / "missing" / "out"));
                 return disk_failure(-5, {111, "open disk file failed", 0});
             }},
            {"disk_full",
             [](Soak &s, uint32_t i, int32_t &got) {
                 // Uses the fixed tag instead of tag_of(i), because the link's name is fixed.
                 // Opening succeeds and the write fails, which separates -6 from -5. check_files
                 // does not look in full_folder, so it does not remove the link between calls.
                 const Bytes full = kt::transfer_record(kFullTag, static_cast<uint8_t>(i));
                 got = s.to_disk(kFullName, full, 144, s.pc_holds(full), kt::as_prefix(s.full_folder));
                 return disk_failure(-6, {119, "write disk file failed", 0});
             }},

            // write_file_to_dongle: its arguments and the PC file.
            {"dongle_null_buffer",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 // Calls the export directly, since to_dongle takes its buffer as Bytes and has no
                 // way to pass null on purpose.
                 got = write_file_to_dongle("soak", nullptr, 144, s.pc_holds(record(i)).c_str(),
                                            "0:\\request\\", 2, kOpenArg);
                 return dongle_failure(-1, {dongle_arguments});
             }},
            {"dongle_open_arg_0",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 got = s.to_dongle("soak", full, 144, s.pc_holds(full), "0:\\request\\", 2, 0);
                 return dongle_failure(-1, {dongle_arguments});
             }},
            {"dongle_length_145",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 Bytes full = record(i);
                 // Buffer and PC file both really hold 145 bytes, which leaves the stated length
                 // as the one thing to refuse.
                 full.push_back(0);
                 got = s.to_dongle("soak", full, 145, s.pc_holds(full), "0:\\request\\", 2);
                 return dongle_failure(-1, {dongle_arguments});
             }},
            {"dongle_length_128_in_mode_1",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 // A length of 128 is accepted with mode 0, as dongle_follow_up shows, but not
                 // with mode 1.
                 got = s.to_dongle("soak", full, 128, s.pc_holds(full), "0:\\response\\", 1);
                 return dongle_failure(-1, {dongle_arguments});
             }},
            {"dongle_path_too_long",
             [=](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 // Same limit as for the disk export, with other parts: 11 characters of folder, a
                 // stem of 224, and 21 for an underscore, 8 tag digits and "_request.txt" make
                 // 256.
                 const std::string stem(256 - 21 - std::string("0:\\request\\").size(), 's');
                 got = s.to_dongle(stem.c_str(), full, 144, s.pc_holds(full), "0:\\request\\", 2);
                 return dongle_failure(-1, {dongle_arguments});
             }},
            {"dongle_no_pc_file",
             [](Soak &s, uint32_t i, int32_t &got) {
                 got = s.to_dongle("soak", record(i), 144, (s.dir / "missing.bin").string(),
                                   "0:\\request\\", 2);
                 return dongle_failure(-2, {{175, kOpenPc, 0}});
             }},
            {"dongle_short_record",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes full = record(i);
                 const size_t size = i % 144;
                 got = s.to_dongle(
                     "soak", full, 144,
                     s.pc_holds(Bytes(full.begin(), full.begin() + static_cast<long>(size))),
                     "0:\\request\\", 2);
                 return dongle_failure(-3, {{184, kReadPc, static_cast<int>(size)}});
             }},
            {"dongle_short_follow_up",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const Bytes next = follow_up(i);
                 const size_t size = i % 128;
                 got = s.to_dongle(
                     "next", next, 128,
                     s.pc_holds(Bytes(next.begin(), next.begin() + static_cast<long>(size))),
                     "0:\\request\\", 0);
                 // Follow-ups have log sites of their own, 204 for a short read and 211 for a
                 // mismatch, where full records have 184 and 191.
                 return dongle_failure(-3, {{204, kReadPc, static_cast<int>(size)}});
             }},
            {"dongle_record_mismatch",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const bool smaller = i % 4 == 1;
                 const auto [file, buffer] = differing(record(i), i % 144, smaller);
                 got = s.to_dongle("soak", buffer, 144, s.pc_holds(file), "0:\\request\\", 2);
                 return dongle_failure(-4, {{191, kMismatch, smaller ? -1 : 1}});
             }},
            {"dongle_follow_up_mismatch",
             [](Soak &s, uint32_t i, int32_t &got) {
                 const bool smaller = i % 4 == 1;
                 // The remainder is by 128 here because a follow-up has 128 bytes; a position
                 // taken modulo 144 could lie outside the vector.
                 const auto [file, buffer] = differing(follow_up(i), i % 128, smaller);
                 got = s.to_dongle("next", buffer, 128, s.pc_holds(file), "0:\\request\\", 0);
                 return dongle_failure(-4, {{211, kMismatch, smaller ? -1 : 1}});
             }},
            // A follow-up of 144 bytes sends 144, which fails the size check.
            {"dongle_follow_up_of_144",
             [](Soak &s, uint32_t i, int32_t &got) {
                 device();
                 Bytes next = follow_up(i);
                 // The length is acceptable for mode 0 and the PC file matches, so the call passes
                 // the early checks and reaches the device, which is why the faults are cleared
                 // first.
                 next.resize(144, 0xAA);
                 got = s.to_dongle("next", next, 144, s.pc_holds(next), "0:\\request\\", 0);
                 return dongle_failure(-10, {{418, "get dongle file size failed", 144}});
             }},

            // The device's faults, alone and two at a time.
            device_case("device_init", "init", "", "", -9, {init}),
            device_case("device_enum", "enum", "", "", -3, {{455, "No devices", kForcedError}}),
            device_case("device_open", "open", "", "", -4,
                        {{447, "SHOpen: open Virtual Disk Fail", kForcedError}}),
            device_case("device_create", "create", "", "", -6, {create}),
            device_case("device_write", "write", "", "", -8, {write_failed}),
            device_case("device_close_handle", "close_handle", "", "", -7, {close_file}),
            device_case("device_close", "close", "", "", -5, {close_disk}),
            device_case("device_size", "", "", "7", -10, {size_7}),
            device_case("device_write_and_close", "write,close", "", "", -5,
                        {write_failed, close_disk}),
            device_case("device_create_and_close", "create,close", "", "", -5,
                        {create, close_disk}),
            device_case("device_close_handle_and_close", "close_handle,close", "", "", -5,
                        {close_file, close_disk}),
            device_case("device_write_and_size", "write", "", "7", -10, {write_failed, size_7}),
            // Tables and operations the device does not supply.
            device_case("device_no_file_table", "", "5", "", -1, {}),
            device_case("device_no_create_file", "", "5.9", "", -1, {}),
            device_case("device_no_device_table", "", "1", "", -9, {init}),
            // A freshly loaded device has no error to report yet.
            device_case("device_no_disk_table", "", "2", "", -4,
                        {{447, "SHOpen: open Virtual Disk Fail", 0}}),
        };
    }

    // ---- checking one call ------------------------------------------------------

    void problem(uint32_t i, const char *label, const std::string &what) {
        if (problems.size() < kProblemsShown)
            problems.push_back(std::string("call ") + std::to_string(i) + " (" + label +
                               "): " + what);
        ++problem_count;
    }

    // The log lines added since the last look.
    std::vector<std::string> new_log_lines() {
        // Opened afresh for each call and in binary mode, so that log_offset counts the file's
        // real bytes and carriage returns stay visible on Windows.
        std::ifstream log(kt::log_file(), std::ios::binary);
        if (!log) return {};
        // Skips what earlier calls logged. This relies on the log growing at its end and not being
        // cleared or cut during the run.
        log.seekg(static_cast<std::streamoff>(log_offset));
        const std::string text((std::istreambuf_iterator<char>(log)),
                               std::istreambuf_iterator<char>());
        log_offset += text.size();
        std::vector<std::string> lines = kt::split_lines(text);
        // The mark becomes part of the line that check_log parses and prints, so an unfinished
        // line is not taken for a complete one.
        if (!text.empty() && text.back() != '\n') lines.back() += " (no line ending)";
#if defined(_WIN32)
        for (std::string &line : lines) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            else
                line += " (no CR before LF)";
        }
#endif
        return lines;
    }

    void check_log(uint32_t i, const char *label, const Expected &expected) {
        const std::vector<std::string> lines = new_log_lines();
        // Added before the comparison, so lines of a call that fails its check are counted too.
        // The test compares this sum with the number of lines in the file at the end.
        log_lines += lines.size();
        // Lines are paired with expectations by position below, which makes sense only when there
        // are equally many. Otherwise all the new lines are shown and the pairing is left out.
        if (lines.size() != expected.logged.size()) {
            std::string all;
            for (const std::string &line : lines) all += "\n    " + line;
            problem(i, label,
                    std::to_string(lines.size()) + " log lines, expected " +
                        std::to_string(expected.logged.size()) + all);
            return;
        }
        const char *function = expected.dongle ? kt::kDongleExport : kt::kDiskExport;
        for (size_t n = 0; n < lines.size(); ++n) {
            const Logged &want = expected.logged[n];
            const std::optional<kt::LogLine> got = kt::parse_log_line(lines[n]);
            // The test for an empty result has to come first, because the other conditions
            // dereference it.
            if (!got || got->version != kt::kLogVersion || got->function != function ||
                got->site != want.site || got->message != want.message || got->value != want.value)
                problem(i, label,
                        "log line '" + lines[n] + "', expected " + function + "() site " +
                            std::to_string(want.site) + " '" + want.message + "' value " +
                            std::to_string(want.value));
        }
    }

    // Files in `folder` (check_files removes them once it has looked).
    static std::vector<fs::path> take_files(const fs::path &folder) {
        std::vector<fs::path> files;
        // SetUp creates the simulated disk but not its request and response folders, so they may
        // not exist yet. That counts as no files.
        if (!fs::is_directory(folder)) return files;
        for (const auto &entry : fs::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    }

    void check_files(uint32_t i, const char *label, const Expected &expected) {
        std::vector<fs::path> found = take_files(out);
        for (const char *folder : {"request", "response"}) {
            const std::vector<fs::path> more = take_files(disk / folder);
            found.insert(found.end(), more.begin(), more.end());
        }
        // A failed device write may leave what it wrote; no other failure
        // leaves a file.
        const bool device_wrote = expected.dongle && expected.code < -4;
        // The exemption goes by the code alone: a file left after device_write's -8 is accepted,
        // while one after device_open's -4 or the unlogged -1 is a problem.
        if (expected.code == 0) {
            // The size is tested first, so found[0] is read only when there is exactly one file.
            if (found.size() != 1 || found[0] != expected.file)
                problem(i, label,
                        "expected exactly " + expected.file.string() + ", found " +
                            std::to_string(found.size()) + " files" +
                            (found.empty() ? "" : ", first " + found[0].string()));
            else if (kt::read_bytes(expected.file) != expected.bytes)
                problem(i, label, expected.file.string() + " does not hold the bytes sent");
        } else if (!found.empty() && !device_wrote) {
            problem(i, label, "a failure left " + found[0].string());
        }
        // Empties the folders for the next call. A file left here would make the next success find
        // two files and the next early failure find one.
        for (const fs::path &file : found) fs::remove(file);
    }

    // Makes call i and checks everything it changed. The checks record problems instead of
    // stopping the test, so each of them runs for every call and the state they carry forward
    // keeps up.
    void run_call(uint32_t i, const Case &c) {
        int32_t got = 0;
#if defined(_WIN32)
        const residue::Snapshot before = residue::take();
#endif
        const Expected expected = c.call(*this, i, got);
        ++codes[got];
        if (got != expected.code)
            problem(i, c.label,
                    std::string("returned ") + std::to_string(got) + ", expected " +
                        std::to_string(expected.code));
        check_log(i, c.label, expected);
        check_files(i, c.label, expected);
        if (expected.dongle) {
            const bool mapped = device_module_loaded();
            // Reports the step from unloaded to loaded. While the module stays mapped the
            // following calls are silent, and once it has gone a new leak is reported again.
            if (mapped && !mapped_before) problem(i, c.label, "the device module is still loaded");
            mapped_before = mapped;
        }
#if defined(_WIN32)
        // A call that loaded the simulated module leaves what its load
        // leaves (given back here); any other handle or index is a fault.
        const residue::Left left = residue::since(before, true);
        const bool loaded = loads_module(expected);
        // Both figures must match exactly, so leaving less than a plain load does is reported as
        // well. For calls that did not load the module the expected residue is no handle and no
        // index.
        if (left.handles != (loaded ? residue_per_load.handles : 0) ||
            left.tls != (loaded && residue_per_load.tls))
            problem(i, c.label,
                    std::to_string(left.handles) + " new handles and " +
                        (left.tls ? "a" : "no") + " thread-local storage index left, " +
                        (loaded ? "the module's load leaves " +
                                      std::to_string(residue_per_load.handles) + " and " +
                                      (residue_per_load.tls ? "one" : "none")
                                : std::string("the module was not loaded")));
        given_back_handles += left.handles;
        given_back_tls += left.tls ? 1 : 0;
#endif
        // Reported once per change, so that one leak does not hide the rest.
#if defined(_WIN32)
        const size_t descriptors = left.open;
#else
        const size_t descriptors = open_descriptors();
#endif
        // Any change counts, a drop as well as a rise. If the count goes from 10 to 11, that call
        // is reported and 11 becomes the new base, so later calls are quiet until it changes
        // again.
        if (descriptors != open_before) {
            problem(i, c.label,
                    std::to_string(descriptors) + " " + kOpenWhat + ", " +
                        std::to_string(open_before) + " before the call");
            open_before = descriptors;
        }
    }

    // The response file that is a link to a device that is always full.
#if defined(_WIN32)
    static constexpr kt::Tag kFullTag = {0x01, 0x02, 0x03, 0x04};
    // Must agree with the name of the link that ctest's fixture made in the full folder.
    static constexpr char kFullName[] = "abc";
#else
    static constexpr kt::Tag kFullTag = {0xF0, 0xE0, 0xD0, 0xC0};
    static constexpr char kFullName[] = "full";
#endif

    fs::path dir, out, disk, pc, full_folder;
    kt::Tag last_tag = {0, 0, 0, 0};  // the library's, as the calls so far set it
    // Position in bytes up to which new_log_lines has read the log.
    size_t log_offset = 0;
    size_t log_lines = 0;
    size_t open_before = 0;  // open file descriptors
    bool mapped_before = false;
#if defined(_WIN32)
    // Measured once before the first call and then used as the expected residue of every call that
    // loads the module.
    residue::Left residue_per_load;  // what the simulated module's load leaves by itself
    size_t given_back_handles = 0;
    size_t given_back_tls = 0;
#endif
    // Ordered by code, so the summary lists the codes from the lowest to 0.
    std::map<int32_t, size_t> codes;
    std::vector<std::string> problems;
    size_t problem_count = 0;
};

uint32_t calls_to_make() {
    const char *text = std::getenv("KELMORA_SOAK_CALLS");  // a shorter run while developing
    // strtoul gives 0 for text that does not start with a number, so an unset, zero or unreadable
    // setting falls back to kDefaultCalls.
    const unsigned long calls = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
    return calls > 0 ? static_cast<uint32_t>(calls) : kDefaultCalls;
}

TEST_F(Soak, CallsAlternatingSuccessAndEveryFailure) {
    const std::vector<Case> ok = successes();
    const std::vector<Case> failing = failures();
    const uint32_t calls = calls_to_make();
    size_t open_at_start = 0, open_at_end = 0;
#if defined(_WIN32)
    // module_residue loads and unloads the module to measure it, which works only if no copy is
    // loaded yet.
    ASSERT_FALSE(device_module_loaded());
    residue_per_load = module_residue();
    std::printf("soak: at the start %zu handles by GetProcessHandleCount (Wine 8 counts none), "
                "%zu in the handle table\n",
                system_handle_count(), residue::open_handles().size());
#endif
    const auto start = std::chrono::steady_clock::now();
    {
        // Lives in a block of its own, so the summary below is printed to the real output. A
        // failing ASSERT in the block returns from the test, and the destructor restores the
        // output then too.
        QuietStdout quiet;
        ASSERT_FALSE(device_module_loaded());
        // Counted after QuietStdout has taken its spare descriptor and before the first call. The
        // end count is taken before that descriptor is closed, so the two figures compare like
        // with like.
        open_at_start = open_before = open_descriptors();
        for (uint32_t i = 0; i < calls; ++i) {
            const std::vector<Case> &cases = i % 2 == 0 ? ok : failing;
            // Halving i gives each pair of calls one index: calls 0 and 1 take the first success
            // and the first failure, calls 12 and 13 the first success again and the seventh
            // failure. With 6 successes and 36 failures a full round takes 72 calls, so a shorter
            // run leaves some failures untried.
            run_call(i, cases[(i / 2) % cases.size()]);
            if (problem_count > 1000) break;  // broken beyond doubt
        }
        open_at_end = open_descriptors();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string figures;
    for (const auto &[code, count] : codes)
        figures += std::string(" ") + std::to_string(code) + ":" + std::to_string(count);
    std::printf(
        "soak: %u calls (%zu kinds of success, %zu of failure) in %.1f s, %.0f calls/s\n"
        "soak: codes%s\nsoak: %zu log lines checked; %s: %zu at the start, "
        "%zu at the end\n",
        calls, ok.size(), failing.size(), seconds, calls / seconds, figures.c_str(), log_lines,
        kOpenWhat, open_at_start, open_at_end);
#if defined(_WIN32)
    std::printf("soak: at the end %zu handles by GetProcessHandleCount, %zu in the handle table; "
                "the simulated module's loads left %zu handles and %zu thread-local storage "
                "indices (%zu and %d a load), all given back\n",
                system_handle_count(), residue::open_handles().size(), given_back_handles,
                given_back_tls, residue_per_load.handles, residue_per_load.tls ? 1 : 0);
#endif
    // Every line in the log came from a call and was checked with it.
    const std::string all = kt::log_text();
    // Counts line endings over the whole file, independently of log_offset, so lines written
    // outside the checked calls show up as a difference.
    const auto in_file = static_cast<size_t>(std::count(all.begin(), all.end(), '\n'));
    std::printf("soak: %zu lines in the log file\n", in_file);
    EXPECT_EQ(in_file, log_lines) << "log lines that no call accounts for";
    std::string shown;
    for (const std::string &p : problems) shown += "\n  " + p;
    EXPECT_EQ(problem_count, 0u) << "first problems:" << shown;
    // After a failed run the log is kept, so that its lines can be read next to the reported
    // problems.
    if (problem_count == 0) kt::reset_log();
}

}  // namespace
