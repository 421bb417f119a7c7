// The bridge of 64-bit hosts, from a 64-bit test host: what only the bridge
// can get wrong. The helper's life (one per host process, started again
// after it ends, gone with the DLL and with the host), its failures (901,
// 902), what it inherits, the host's environment and current directory at
// each call, and calls from many threads at once. The rest of the suite
// runs through the bridge too, from this build's other programs.
//
// This program stands in a folder with the DLL and its helper but no device
// module: each test puts the simulated device, or the probe
// (modules/probe.c), in a folder of its own on PATH, where the helper's
// search finds it.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/protocol.h"
#include "kelmora_vedorur.h"
#include "support/device.h"

namespace {

using kt::Bytes;
namespace fs = std::filesystem;

using DiskExport = int32_t(__cdecl *)(const char *, const void *, int32_t, const char *,
                                      const char *);
using DongleExport = int32_t(__cdecl *)(const char *, const void *, int32_t, const char *,
                                        const char *, int32_t, uint32_t);

// The helpers that the process `parent` has started and that still run.
std::vector<DWORD> helpers_of(DWORD parent) {
    std::vector<DWORD> found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, L"kelmora_vedorur32.exe") == 0 &&
            entry.th32ParentProcessID == parent)
            found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// This process's one helper; fails the test when there is not exactly one.
DWORD only_helper() {
    const std::vector<DWORD> helpers = helpers_of(GetCurrentProcessId());
    EXPECT_EQ(helpers.size(), 1u) << "helpers of this process";
    return helpers.empty() ? 0 : helpers[0];
}

// Whether the process ends within `ms`.
bool ends_within(DWORD pid, DWORD ms) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;  // gone already
    const bool ended = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void kill(DWORD pid, UINT status) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr) << "helper " << pid;
    EXPECT_TRUE(TerminateProcess(process, status));
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
}

// Waits until `file` exists, for 30 s at most.
bool appears(const fs::path &file) {
    for (int i = 0; i < 3000; ++i) {
        if (fs::exists(file)) return true;
        Sleep(10);
    }
    return false;
}

// `argument` as one argument of a command line, quoted, its backslashes
// before the closing quote doubled.
std::wstring quoted(const std::wstring &argument) {
    size_t backslashes = 0;
    while (backslashes < argument.size() && argument[argument.size() - 1 - backslashes] == L'\\')
        ++backslashes;
    return L"\"" + argument + std::wstring(backslashes, L'\\') + L"\"";
}

// Runs `program` with `arguments` and the creation `flags` until it ends
// (60 s at most), its standard output and error to `output` (none when
// `output` is empty), no standard input; its exit status, or ~0u when it
// did not start or end.
DWORD run_program(const fs::path &program, const std::vector<std::wstring> &arguments,
                  const fs::path &output, DWORD flags = 0) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE out = nullptr;
    if (!output.empty()) {
        out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return ~0u;
    }
    std::wstring command = quoted(program.wstring());
    for (const std::wstring &argument : arguments) command += L" " + quoted(argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION started = {};
    const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr,
                                   out != nullptr, flags, nullptr, nullptr, &startup, &started);
    if (out != nullptr) CloseHandle(out);
    if (!ok) return ~0u;
    CloseHandle(started.hThread);
    DWORD status = ~0u;
    if (WaitForSingleObject(started.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(started.hProcess, &status);
    else
        TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hProcess);
    return status;
}

std::string utf8(const std::wstring &text) {
    std::string out(text.size() * 4 + 1, '\0');
    out.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(),
                                                       static_cast<int>(text.size()), out.data(),
                                                       static_cast<int>(out.size()), nullptr,
                                                       nullptr)));
    return out;
}

std::vector<std::string> lines_of(const fs::path &file) {
    const Bytes bytes = kt::read_bytes(file);
    return kt::split_lines(std::string(bytes.begin(), bytes.end()));
}

// The files below `folder`, by their paths relative to it, sorted.
std::vector<std::string> files_below(const fs::path &folder) {
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

class Bridge : public kt::DeviceTest {
protected:
    void SetUp() override {
        kt::DeviceTest::SetUp();
        saved_path = variable(L"PATH");
        module_folder = dir / "module";
        fs::create_directories(module_folder);
        probe_out = dir / "probe.txt";
    }

    void TearDown() override {
        for (HMODULE library : libraries) FreeLibrary(library);
        SetEnvironmentVariableW(L"PATH", saved_path.c_str());
        for (const char *name :
             {"KELMORA_PROBE", "KELMORA_PROBE_OUT", "KELMORA_PROBE_COUNT", "KELMORA_PROBE_MS",
              "KELMORA_FAKE"})
            kt::unset_env(name);
        kt::DeviceTest::TearDown();
    }

    static std::wstring variable(const wchar_t *name) {
        std::wstring value(32767, L'\0');
        value.resize(GetEnvironmentVariableW(name, value.data(), 32767));
        return value;
    }

    // Copies `from` to `to` in place of what stands there.
    static void replace(const fs::path &from, const fs::path &to) {
        fs::remove(to);
        fs::copy_file(from, to);
    }

    // The device module the helper finds: a copy of `module` in a folder on
    // PATH.
    void use_module(const char *module) {
        replace(kt::build_machine_path(module), module_folder / "VEDorur.dll");
        SetEnvironmentVariableW(L"PATH", (saved_path + L";" + module_folder.wstring()).c_str());
    }

    void use_probe(const char *what) {
        use_module(KELMORA_TEST_PROBE);
        kt::set_env("KELMORA_PROBE", what);
        kt::set_env("KELMORA_PROBE_OUT", probe_out.string());
    }

    // A copy of the DLL in a folder of the test's own, loaded by its full
    // path: with or without its helper beside it.
    HMODULE load_copy(const std::string &folder, bool with_helper) {
        const fs::path place = dir / folder;
        fs::create_directories(place);
        replace(kt::build_machine_path(KELMORA_TEST_LIBRARY), place / "kelmora_vedorur.dll");
        if (with_helper) replace(kt::build_machine_path(KELMORA_TEST_HELPER), place / "kelmora_vedorur32.exe");
        const HMODULE library = LoadLibraryW((place / "kelmora_vedorur.dll").c_str());
        EXPECT_NE(library, nullptr) << place;
        if (library != nullptr) libraries.push_back(library);
        return library;
    }

    // A copy of the DLL beside the broken helper (modules/fake_helper.cpp),
    // which answers as `how` says.
    HMODULE load_fake(const char *how) {
        kt::set_env("KELMORA_FAKE", how);
        const HMODULE library = load_copy("fake", false);
        replace(kt::build_machine_path(KELMORA_TEST_FAKE_HELPER),
                dir / "fake" / "kelmora_vedorur32.exe");
        return library;
    }

    static DongleExport dongle_of(HMODULE library) {
        return reinterpret_cast<DongleExport>(
            reinterpret_cast<void *>(GetProcAddress(library, "write_file_to_dongle")));
    }
    static DiskExport disk_of(HMODULE library) {
        return reinterpret_cast<DiskExport>(
            reinterpret_cast<void *>(GetProcAddress(library, "write_file_to_disk")));
    }

    // The tag a follow-up through `dongle` goes out under.
    std::string follow_up_tag(DongleExport dongle) {
        const Bytes next = kt::follow_up_record();
        kt::write_bytes(pc_file, next);
        const int32_t code = dongle("next", next.data(), 128, pc_file.string().c_str(),
                                    kt::kDeviceRequestPrefix, 0, 305);
        if (code != 0) return "(failed: " + std::to_string(code) + ")";
        for (const std::string &name : disk_files("request")) {
            if (name.rfind("next_", 0) != 0) continue;
            fs::remove(disk / "request" / name);
            return name.substr(5, 8);
        }
        return "(no file)";
    }

    // The test host (host/host.cpp) in a folder of the test's own, with the
    // DLL of its bitness beside it: the 32-bit DLL, or the 64-bit one and
    // its helper. Its path.
    fs::path test_host(int bits) {
        const fs::path place = dir / ("host" + std::to_string(bits));
        fs::create_directories(place);
        if (bits == 64) {
            replace(kt::build_machine_path(KELMORA_TEST_HOST64), place / "kelmora_bridge_host.exe");
            replace(kt::build_machine_path(KELMORA_TEST_LIBRARY), place / "kelmora_vedorur.dll");
            replace(kt::build_machine_path(KELMORA_TEST_HELPER), place / "kelmora_vedorur32.exe");
        } else {
            replace(kt::build_machine_path(KELMORA_TEST_HOST32), place / "kelmora_bridge_host.exe");
            replace(kt::build_machine_path(KELMORA_TEST_LIBRARY32), place / "kelmora_vedorur.dll");
        }
        return place / "kelmora_bridge_host.exe";
    }

    // What a run of the test host gave: its results file's lines, its log
    // lines (export, site, value), its trace, and the operations the
    // simulated device received.
    struct HostRun {
        DWORD status;
        std::vector<std::string> results, log, trace;
        std::string device;
    };

    HostRun run_test_host(int bits, const std::vector<std::wstring> &arguments,
                          const fs::path &results, DWORD flags = 0, bool with_output = true) {
        const fs::path host = test_host(bits);
        kt::reset_log();
        clear_journal();
        fs::remove_all(disk);
        const fs::path trace = dir / ("trace" + std::to_string(bits) + ".txt");
        std::vector<std::wstring> all = arguments;
        all.push_back(results.wstring());
        fs::remove(trace);
        HostRun run = {run_program(host, all, with_output ? trace : fs::path(), flags), {}, {},
                       {}, {}};
        run.results = lines_of(results);
        for (const kt::LogLine &line : kt::log_lines())
            run.log.push_back(line.function + " " + std::to_string(line.site) + " " +
                              std::to_string(line.value));
        run.trace = lines_of(trace);
        run.device = journal_ops();
        return run;
    }

    std::wstring saved_path;
    fs::path module_folder, probe_out;
    std::vector<HMODULE> libraries;
};

// ---- the helper's life ------------------------------------------------------------

TEST_F(Bridge, OneHelperStartsAtTheFirstCallAndServesTheNext) {
    use_module(KELMORA_TEST_SIMULATOR);
    EXPECT_TRUE(helpers_of(GetCurrentProcessId()).empty()) << "started before any call";
    ASSERT_EQ(send(2, record, 144).code, 0) << kt::log_text();
    const DWORD helper = only_helper();
    ASSERT_EQ(send(1, record, 144, kt::kDeviceResponsePrefix).code, 0);
    ASSERT_EQ(write_file_to_disk("abc", record.data(), 144, pc_file.string().c_str(),
                                 kt::as_prefix(dir / "out").c_str()),
              0);
    EXPECT_EQ(helpers_of(GetCurrentProcessId()), std::vector<DWORD>{helper});
}

// Killed between two calls: the next call starts a new helper and runs,
// with the last_tag the DLL kept.
TEST_F(Bridge, HelperKilledBetweenCallsIsStartedAgainAndLastTagSurvives) {
    use_module(KELMORA_TEST_SIMULATOR);
    ASSERT_EQ(send(2, record, 144).code, 0) << kt::log_text();
    const DWORD first = only_helper();
    kill(first, 55);

    EXPECT_EQ(follow_up_tag(write_file_to_dongle), "0a0b0c0d");
    const DWORD second = only_helper();
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(kt::log_file())) << kt::log_text();
}

// Killed while the device module holds the call: -11, logged at 902 with
// the helper's exit status. The trace line printed before still reaches
// the host's output; the record had passed its check, so last_tag is its
// tag, as the 32-bit DLL would have left it.
TEST_F(Bridge, HelperKilledDuringACallEndsTheCallAt902) {
    use_probe("stall");
    const Bytes stalled = kt::transfer_record({0x51, 0x52, 0x53, 0x54});
    kt::DongleCall call = {1, {}};
    std::thread caller([&] { call = send(2, stalled, 144); });
    const bool inside = appears(probe_out);
    if (inside) kill(only_helper(), 77);
    caller.join();
    ASSERT_TRUE(inside) << "the call never reached the device module";
    EXPECT_EQ(call.code, -11);
    EXPECT_EQ(call.console, "SHSetDriveSpeedDetect: Disable! \n");
    kt::expect_only_log_line(kt::kDongleExport, 902, "kelmora_vedorur32.exe ended during the call", 77);

    use_module(KELMORA_TEST_SIMULATOR);
    EXPECT_EQ(follow_up_tag(write_file_to_dongle), "51525354");
}

// A call is answered however its time compares with the last one's: one
// that takes far longer sleeps again once it has looked for its result
// for a while, and is woken by it; one far shorter is woken by its result
// long before the time the last took. (The probe sleeps in the device
// module, then supplies no tables: -1.)
TEST_F(Bridge, CallsFarLongerOrShorterThanTheLastAreAnswered) {
    use_probe("pause");
    const auto timed = [&](const char *ms) {
        kt::set_env("KELMORA_PROBE_MS", ms);
        const ULONGLONG start = GetTickCount64();
        const int32_t code = send(2, record, 144).code;
        return std::pair<int32_t, ULONGLONG>{code, GetTickCount64() - start};
    };
    EXPECT_EQ(timed("20").first, -1);
    const auto longer = timed("2000");
    EXPECT_EQ(longer.first, -1);
    EXPECT_GE(longer.second, 2000u);
    const auto shorter = timed("0");
    EXPECT_EQ(shorter.first, -1);
    EXPECT_LT(shorter.second, 1000u) << "it slept through the time the last call took";
}

// The lines in `file`; 0 when it is not there.
size_t lines_in(const fs::path &file) {
    std::error_code error;
    if (!fs::exists(file, error)) return 0;
    const Bytes text = kt::read_bytes(file);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits until `file` has `count` lines, for 30 s at most.
bool has_lines(const fs::path &file, size_t count) {
    for (int i = 0; i < 3000; ++i) {
        if (lines_in(file) >= count) return true;
        Sleep(10);
    }
    return false;
}

// last_tag follows the order in which the helper accepted the records, not
// the order in which the calls came back: A is accepted first and held in
// the device module, B is accepted later and returns first (the probe
// unset: no tables, -1). When the helper is killed under A, a new helper
// names the next follow-up with B's tag, as the 32-bit DLL would.
TEST_F(Bridge, LastTagAfterARestartIsTheLastAcceptedNotTheLastReturned) {
    use_probe("stall");
    const Bytes held = kt::transfer_record({0x51, 0x52, 0x53, 0x54});
    const Bytes later = kt::transfer_record({0x61, 0x62, 0x63, 0x64});
    const fs::path held_pc = dir / "held.bin", later_pc = dir / "later.bin";
    kt::write_bytes(held_pc, held);
    kt::write_bytes(later_pc, later);
    int32_t held_code = 1;
    std::thread caller([&] {
        held_code = write_file_to_dongle("held", held.data(), 144, held_pc.string().c_str(),
                                         kt::kDeviceRequestPrefix, 2, 305);
    });
    const bool inside = appears(probe_out);
    kt::unset_env("KELMORA_PROBE");
    const int32_t later_code = write_file_to_dongle(
        "later", later.data(), 144, later_pc.string().c_str(), kt::kDeviceRequestPrefix, 2, 305);
    if (inside) kill(only_helper(), 77);
    caller.join();
    ASSERT_TRUE(inside) << "the call never reached the device module";
    EXPECT_EQ(later_code, -1) << "the probe without a setting supplies no tables";
    EXPECT_EQ(held_code, -11);

    use_module(KELMORA_TEST_SIMULATOR);
    EXPECT_EQ(follow_up_tag(write_file_to_dongle), "61626364");
}

// Both calls are held when the helper is killed, and both end at 902: the
// tag accepted last is kept, whichever call comes back last.
TEST_F(Bridge, LastTagAfterTwoCallsEndAt902IsTheLastAccepted) {
    use_probe("stall");
    const Bytes first = kt::transfer_record({0x71, 0x72, 0x73, 0x74});
    const Bytes second = kt::transfer_record({0x81, 0x82, 0x83, 0x84});
    const fs::path first_pc = dir / "first.bin", second_pc = dir / "second.bin";
    kt::write_bytes(first_pc, first);
    kt::write_bytes(second_pc, second);
    int32_t codes[2] = {1, 1};
    std::thread first_caller([&] {
        codes[0] = write_file_to_dongle("first", first.data(), 144, first_pc.string().c_str(),
                                        kt::kDeviceRequestPrefix, 2, 305);
    });
    const bool first_inside = has_lines(probe_out, 1);
    std::thread second_caller([&] {
        codes[1] = write_file_to_dongle("second", second.data(), 144, second_pc.string().c_str(),
                                        kt::kDeviceRequestPrefix, 2, 305);
    });
    const bool both_inside = first_inside && has_lines(probe_out, 2);
    if (first_inside) kill(only_helper(), 78);
    first_caller.join();
    second_caller.join();
    ASSERT_TRUE(both_inside) << "the calls never reached the device module";
    EXPECT_EQ(codes[0], -11);
    EXPECT_EQ(codes[1], -11);

    use_module(KELMORA_TEST_SIMULATOR);
    EXPECT_EQ(follow_up_tag(write_file_to_dongle), "81828384");
}

TEST_F(Bridge, MissingHelperIsLoggedAt901UntilItIsThere) {
    use_module(KELMORA_TEST_SIMULATOR);
    const HMODULE lonely = load_copy("lonely", false);
    ASSERT_NE(lonely, nullptr);
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string();
    const std::string out = kt::as_prefix(dir / "out");
    EXPECT_EQ(disk_of(lonely)("abc", record.data(), 144, pc.c_str(), out.c_str()), -11);
    kt::expect_only_log_line(kt::kDiskExport, 901, "start kelmora_vedorur32.exe failed",
                             ERROR_FILE_NOT_FOUND);
    kt::reset_log();
    EXPECT_EQ(dongle_of(lonely)("dev1", record.data(), 144, pc.c_str(), "0:\\request\\", 2, 305),
              -11);
    kt::expect_only_log_line(kt::kDongleExport, 901, "start kelmora_vedorur32.exe failed",
                             ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing ran";

    kt::reset_log();
    fs::copy_file(kt::build_machine_path(KELMORA_TEST_HELPER), dir / "lonely" / "kelmora_vedorur32.exe");
    EXPECT_EQ(disk_of(lonely)("abc", record.data(), 144, pc.c_str(), out.c_str()), 0);
    EXPECT_EQ(kt::read_bytes(dir / "out" / "abc_0a0b0c0d_response.txt"), kt::payload_of(record));
}

// ---- the system failing under the DLL -----------------------------------------

// A system function that fails in a copy of the DLL: its import from
// KERNEL32.dll pointed at a stand-in, which lets `passes` calls through to
// the system (only those `counted`) and fails the next with kInjected.
constexpr DWORD kInjected = ERROR_NO_SYSTEM_RESOURCES;
enum class Counted { Any, IntoAnotherProcess, OfAnotherProcess, Standard };
struct Injected {
    void *real;
    int passes;
    Counted counted;
    int failed;  // calls the stand-in failed
};
Injected injected = {};

bool counts_duplicate(HANDLE source, HANDLE handle, HANDLE target) {
    const DWORD self = GetCurrentProcessId();
    switch (injected.counted) {
    case Counted::IntoAnotherProcess:
        return GetProcessId(target) != self;
    case Counted::OfAnotherProcess:
        return GetProcessId(source) == self && GetProcessId(handle) != 0 &&
               GetProcessId(handle) != self;
    case Counted::Standard:
        return handle == GetStdHandle(STD_INPUT_HANDLE);
    default:
        return true;
    }
}

template <typename Function>
struct StandIn;
template <typename Result, typename... Parameters>
struct StandIn<Result(WINAPI *)(Parameters...)> {
    static Result WINAPI call(Parameters... parameters) {
        bool counted = true;
        if constexpr (std::is_same_v<Result(WINAPI *)(Parameters...), decltype(&DuplicateHandle)>)
            counted = [](HANDLE source, HANDLE handle, HANDLE target, auto...) {
                return counts_duplicate(source, handle, target);
            }(parameters...);
        if (!counted || injected.passes-- > 0)
            return reinterpret_cast<Result(WINAPI *)(Parameters...)>(injected.real)(parameters...);
        ++injected.failed;
        SetLastError(kInjected);
        return Result{};
    }
};

// The slot of `module`'s import of `function` from KERNEL32.dll.
void **import_slot(HMODULE module, const char *function) {
    auto *base = reinterpret_cast<uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (_stricmp(reinterpret_cast<const char *>(base + library->Name), "KERNEL32.dll") != 0)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto *name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(name->Name), function) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Puts `value` in `slot`, a page of imports the loader made read-only.
void set_slot(void **slot, void *value) {
    DWORD was = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
}

template <typename Function>
void *stand_in(Function) {
    return reinterpret_cast<void *>(&StandIn<Function>::call);
}

// What this process needs to start its helper or to reach it, failing: the
// call returns -11, logged at 901 with the system's error, and nothing
// runs. A failure in what a connection takes leaves the helper running,
// and the next call is served by it; after a failure in the helper's start,
// the next call starts it. A standard handle it cannot give the helper
// does not keep the helper from starting.
TEST_F(Bridge, SystemFailuresInTheHostAreLoggedAt901) {
    use_module(KELMORA_TEST_SIMULATOR);
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string(), out = kt::as_prefix(dir / "out");
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, nul);
    struct RestoreInput {
        HANDLE input, nul;
        ~RestoreInput() {
            SetStdHandle(STD_INPUT_HANDLE, input);
            CloseHandle(nul);
        }
    } restore_input{input, nul};
    struct Case {
        const char *function;
        void *stand_in;
        int passes;
        Counted counted;
        bool helper_runs;  // the failure comes after the helper's start
        bool fails = true;  // the call; else it runs, and nothing is logged
    };
    const Case cases[] = {
        {"GetModuleFileNameW", stand_in(&GetModuleFileNameW), 0, Counted::Any, false},
        {"CreatePipe", stand_in(&CreatePipe), 0, Counted::Any, false},
        {"DuplicateHandle", stand_in(&DuplicateHandle), 0, Counted::Any, false},
        {"SetHandleInformation", stand_in(&SetHandleInformation), 0, Counted::Any, false},
        {"InitializeProcThreadAttributeList", stand_in(&InitializeProcThreadAttributeList), 0,
         Counted::Any, false},
        {"UpdateProcThreadAttribute", stand_in(&UpdateProcThreadAttribute), 0, Counted::Any,
         false},
        {"CreateFileMappingW", stand_in(&CreateFileMappingW), 0, Counted::Any, true},
        {"MapViewOfFile", stand_in(&MapViewOfFile), 0, Counted::Any, true},
        {"CreateEventW", stand_in(&CreateEventW), 0, Counted::Any, true},
        {"CreateEventW", stand_in(&CreateEventW), 1, Counted::Any, true},
        {"CreatePipe", stand_in(&CreatePipe), 1, Counted::Any, true},
        {"DuplicateHandle", stand_in(&DuplicateHandle), 0, Counted::IntoAnotherProcess, true},
        {"DuplicateHandle", stand_in(&DuplicateHandle), 1, Counted::IntoAnotherProcess, true},
        {"DuplicateHandle", stand_in(&DuplicateHandle), 2, Counted::IntoAnotherProcess, true},
        {"DuplicateHandle", stand_in(&DuplicateHandle), 3, Counted::IntoAnotherProcess, true},
        {"DuplicateHandle", stand_in(&DuplicateHandle), 0, Counted::OfAnotherProcess, true},
        {"GetEnvironmentStringsW", stand_in(&GetEnvironmentStringsW), 0, Counted::Any, true},
        // A standard handle of this process that cannot be copied for the
        // helper (here its standard input, NUL) is none there.
        {"DuplicateHandle", stand_in(&DuplicateHandle), 0, Counted::Standard, false, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " after " + std::to_string(c.passes));
        const HMODULE library = load_copy("failing" + std::to_string(index++), true);
        ASSERT_NE(library, nullptr);
        void **slot = import_slot(library, c.function);
        ASSERT_NE(slot, nullptr) << "not imported";
        injected = {*slot, c.passes, c.counted, 0};
        set_slot(slot, c.stand_in);
        kt::reset_log();
        fs::remove_all(dir / "out");
        const int32_t code = disk_of(library)("abc", record.data(), 144, pc.c_str(), out.c_str());
        EXPECT_EQ(injected.failed, 1) << "calls failed";
        if (c.fails) {
            EXPECT_EQ(code, -11);
            kt::expect_only_log_line(kt::kDiskExport, 901, "start kelmora_vedorur32.exe failed",
                                     kInjected);
            EXPECT_FALSE(fs::exists(dir / "out")) << "nothing ran";
        } else {
            EXPECT_EQ(code, 0) << kt::log_text();
            EXPECT_TRUE(kt::log_lines().empty()) << kt::log_text();
        }
        const std::vector<DWORD> before = helpers_of(GetCurrentProcessId());
        EXPECT_EQ(before.size(), c.helper_runs || !c.fails ? 1u : 0u);

        set_slot(slot, injected.real);
        kt::reset_log();
        EXPECT_EQ(disk_of(library)("abc", record.data(), 144, pc.c_str(), out.c_str()), 0)
            << kt::log_text();
        EXPECT_EQ(helpers_of(GetCurrentProcessId()).size(), 1u);
        if (c.helper_runs || !c.fails) {
            EXPECT_EQ(helpers_of(GetCurrentProcessId()), before);
        }
        FreeLibrary(library);
        libraries.pop_back();
    }
}

// A DLL whose folder leaves no room for the helper's full path (a program
// starts from MAX_PATH units at most), or whose own path is longer still:
// the helper cannot be started, logged at 901 with the system's error for
// a name too long, though it stands beside the DLL.
TEST_F(Bridge, DllFolderTooDeepForTheHelperIsLoggedAt901) {
    use_module(KELMORA_TEST_SIMULATOR);
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string(), out = kt::as_prefix(dir / "out");
    // The DLL's path fits MAX_PATH, the helper's beside it does not; then
    // the DLL's does not either.
    for (const size_t folder_units : {size_t{239}, size_t{250}}) {
        const std::wstring base = (dir / "deep").wstring();
        ASSERT_LT(base.size() + 1, folder_units);
        const fs::path place = base + L"\\" + std::wstring(folder_units - base.size() - 1, L'p');
        ASSERT_EQ(place.wstring().size(), folder_units);
        fs::create_directories(place);
        replace(kt::build_machine_path(KELMORA_TEST_LIBRARY), place / "kelmora_vedorur.dll");
        replace(kt::build_machine_path(KELMORA_TEST_HELPER), place / "kelmora_vedorur32.exe");
        const HMODULE deep = LoadLibraryW((place / "kelmora_vedorur.dll").c_str());
        ASSERT_NE(deep, nullptr) << folder_units;
        kt::reset_log();
        EXPECT_EQ(disk_of(deep)("abc", record.data(), 144, pc.c_str(), out.c_str()), -11)
            << folder_units;
        kt::expect_only_log_line(kt::kDiskExport, 901, "start kelmora_vedorur32.exe failed",
                                 ERROR_FILENAME_EXCED_RANGE);
        EXPECT_TRUE(FreeLibrary(deep));
    }
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing ran";
}

// ---- the channel ---------------------------------------------------------------

// A result that names another call than the one asked is a broken
// helper's: the DLL ends it, and the call returns -11, logged at 902 with
// the status the DLL ended it with (3).
TEST_F(Bridge, AResultForAnotherCallEndsTheHelperAt902) {
    const HMODULE fake = load_fake("other");
    ASSERT_NE(fake, nullptr);
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string(), out = kt::as_prefix(dir / "out");
    EXPECT_EQ(disk_of(fake)("abc", record.data(), 144, pc.c_str(), out.c_str()), -11);
    kt::expect_only_log_line(kt::kDiskExport, 902, "kelmora_vedorur32.exe ended during the call", 3);
}

// A result posted after the call's own is never the next call's result:
// the next call finds it, ends the helper, and returns -11 at 902.
TEST_F(Bridge, AResultPostedAfterTheCallsOwnEndsTheHelperAtTheNextCall) {
    const HMODULE fake = load_fake("again");
    ASSERT_NE(fake, nullptr);
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string(), out = kt::as_prefix(dir / "out");
    const std::string first = kt::capture_stdout([&] {
        EXPECT_EQ(disk_of(fake)("abc", record.data(), 144, pc.c_str(), out.c_str()), 0);
    });
    EXPECT_EQ(first, "a trace line\n") << "the call's own trace line (the capture reads text)";
    Sleep(700);  // the helper answers again after 300 ms
    const std::string second = kt::capture_stdout([&] {
        EXPECT_EQ(disk_of(fake)("abc", record.data(), 144, pc.c_str(), out.c_str()), -11);
    });
    EXPECT_EQ(second, "") << "no trace line of the call before";
    kt::expect_only_log_line(kt::kDiskExport, 902, "kelmora_vedorur32.exe ended during the call", 3);
}

// Trace lines are printed only for the call that printed them: lines the
// helper marks as another call's are not, and the helper is a broken one.
TEST_F(Bridge, TraceLinesOfAnotherCallAreNotPrinted) {
    const HMODULE fake = load_fake("trace");
    ASSERT_NE(fake, nullptr);
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string();
    const std::string printed = kt::capture_stdout([&] {
        EXPECT_EQ(dongle_of(fake)("dev1", record.data(), 144, pc.c_str(), "0:\\request\\", 2, 305),
                  -11);
    });
    EXPECT_EQ(printed, "");
    kt::expect_only_log_line(kt::kDongleExport, 902, "kelmora_vedorur32.exe ended during the call",
                             3);
}

// ---- the helper against a DLL that breaks the channel ---------------------------

using namespace kelmora::bridge;

// The real helper, started as the DLL starts it (the host's process and the
// control pipe's read end on its command line), fed by hand: what it is
// sent decides how it ends.
class HandFedHelper {
public:
    HandFedHelper() {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        const HANDLE self = GetCurrentProcess();
        HANDLE read_end = nullptr;
        if (!CreatePipe(&read_end, &control, &inheritable, kPipeBuffer) ||
            !SetHandleInformation(control, HANDLE_FLAG_INHERIT, 0) ||
            !DuplicateHandle(self, self, self, &host, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                             TRUE, 0))
            return;
        const fs::path helper = kt::build_machine_path(KELMORA_TEST_HELPER);
        std::wstring command = quoted(helper.wstring()) + L" " +
                               std::to_wstring(reinterpret_cast<uintptr_t>(host)) + L" " +
                               std::to_wstring(reinterpret_cast<uintptr_t>(read_end));
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        if (CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &started)) {
            CloseHandle(started.hThread);
            process = started.hProcess;
        }
        CloseHandle(read_end);
    }

    ~HandFedHelper() {
        close_control();
        if (process != nullptr) {
            if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
            CloseHandle(process);
        }
        if (board != nullptr) UnmapViewOfFile(board);
        for (HANDLE handle : {host, request_event, requests})
            if (handle != nullptr) CloseHandle(handle);
    }

    bool started() const { return process != nullptr; }

    void send(const void *data, size_t size) {
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(control, data, static_cast<DWORD>(size), &put, nullptr)) << "control";
    }

    template <typename Value>
    void put(const Value &value) {
        send(&value, sizeof value);
    }

    template <typename Body>
    void send(uint32_t kind, uint32_t size, const Body &body) {
        put(Header{kind, size});
        put(body);
    }

    // A Hello of this protocol with no folders.
    void hello() { send(kHello, sizeof(HelloBody), HelloBody{kProtocolVersion, 0, 0}); }

    // A connection as the DLL opens one; false when it cannot be made.
    bool connect() {
        const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  sizeof(Board), nullptr);
        if (section == nullptr) return false;
        board = static_cast<Board *>(
            MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Board)));
        request_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const HANDLE result_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE request_read = nullptr;
        const bool made = board != nullptr && request_event != nullptr && result_event != nullptr &&
                          CreatePipe(&request_read, &requests, nullptr, kPipeBuffer);
        ConnectionBody body = {};
        const auto give = [this](HANDLE handle, uint32_t &value) {
            HANDLE given = nullptr;
            const bool done = DuplicateHandle(GetCurrentProcess(), handle, process, &given, 0, FALSE,
                                              DUPLICATE_SAME_ACCESS) != 0;
            value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(given));
            return done;
        };
        const bool given = made && give(section, body.board) &&
                           give(request_event, body.request_event) &&
                           give(result_event, body.result_event) && give(request_read, body.requests);
        CloseHandle(section);
        if (result_event != nullptr) CloseHandle(result_event);
        if (request_read != nullptr) CloseHandle(request_read);
        if (given) send(kConnection, sizeof body, body);
        return given;
    }

    // Posts call 1 with `size` bytes of `request`, on the Board or, as
    // said, on the pipe (where the test sends them, if it does).
    void post(const void *request, uint32_t size, bool on_pipe = false) {
        board->request_size = size;
        board->request_on_pipe = on_pipe ? 1 : 0;
        if (!on_pipe) std::memcpy(board->request, request, std::min<size_t>(size, sizeof board->request));
        board->call.store(1, std::memory_order_seq_cst);
        SetEvent(request_event);
    }

    void close_requests() {
        CloseHandle(requests);
        requests = nullptr;
    }

    void close_control() {
        if (control != nullptr) CloseHandle(control);
        control = nullptr;
    }

    // Whether it still runs after `ms`.
    bool runs_after(DWORD ms) { return WaitForSingleObject(process, ms) == WAIT_TIMEOUT; }

    // Its exit status once it has ended (10 s at most); ~0u when it runs on.
    DWORD status() {
        DWORD status = ~0u;
        if (WaitForSingleObject(process, 10000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &status);
        return status;
    }

    HANDLE process = nullptr;
    HANDLE host = nullptr;
    HANDLE control = nullptr;  // write end
    Board *board = nullptr;
    HANDLE request_event = nullptr;
    HANDLE requests = nullptr;  // write end
};

// What breaks the channel before a connection: the helper ends as when the
// DLL is gone (0), without a word; a connection message that is not one
// ends it as a broken peer (3).
TEST_F(Bridge, HelperEndsOnAControlPipeThatBreaksTheChannel) {
    struct Case {
        const char *label;
        void (*feed)(HandFedHelper &);
        DWORD status;
    };
    const Case cases[] = {
        {"closed before the hello", [](HandFedHelper &) {}, 0},
        {"a connection for the hello",
         [](HandFedHelper &h) { h.send(kConnection, sizeof(HelloBody), HelloBody{kProtocolVersion, 0, 0}); }, 0},
        {"a hello shorter than its body", [](HandFedHelper &h) { h.send(kHello, 4, HelloBody{}); }, 0},
        {"a hello cut short", [](HandFedHelper &h) { h.put(Header{kHello, sizeof(HelloBody)}); }, 0},
        {"a hello of another version",
         [](HandFedHelper &h) { h.send(kHello, sizeof(HelloBody), HelloBody{kProtocolVersion + 1, 0, 0}); }, 0},
        {"a hello whose folders do not add up",
         [](HandFedHelper &h) { h.send(kHello, sizeof(HelloBody) + 2, HelloBody{kProtocolVersion, 0, 0}); }, 0},
        {"a hello whose executable's folder is cut short",
         [](HandFedHelper &h) { h.send(kHello, sizeof(HelloBody) + 8, HelloBody{kProtocolVersion, 2, 2}); }, 0},
        {"a hello whose library's folder is cut short",
         [](HandFedHelper &h) {
             h.send(kHello, sizeof(HelloBody) + 8, HelloBody{kProtocolVersion, 2, 2});
             h.send(L"C:", 4);
         },
         0},
        {"a connection cut short",
         [](HandFedHelper &h) {
             h.hello();
             h.put(Header{kConnection, sizeof(ConnectionBody)});
         },
         0},
        {"a message of another kind",
         [](HandFedHelper &h) {
             h.hello();
             h.send(kHello, sizeof(ConnectionBody), ConnectionBody{});
         },
         3},
        {"a connection of another size",
         [](HandFedHelper &h) {
             h.hello();
             h.send(kConnection, sizeof(ConnectionBody) + 4, ConnectionBody{});
         },
         3},
        {"a connection whose Board is no section",
         [](HandFedHelper &h) {
             h.hello();
             h.send(kConnection, sizeof(ConnectionBody), ConnectionBody{});
         },
         3},
    };
    for (const Case &c : cases) {
        HandFedHelper helper;
        ASSERT_TRUE(helper.started()) << c.label;
        c.feed(helper);
        helper.close_control();
        EXPECT_EQ(helper.status(), c.status) << c.label;
    }
}

// A request that is not one ends the helper as a broken peer (3), as the
// DLL would end it; a request whose bytes on the pipe never come (the DLL
// closed the connection) ends that connection's service only: the helper
// ends when the DLL has gone (0).
TEST_F(Bridge, HelperEndsOnARequestThatBreaksTheChannel) {
    const auto valid = [] {
        RequestBody body = {};
        body.call = kWriteFileToDisk;
        body.environment_units = 1;
        return body;
    };
    struct Case {
        const char *label;
        void (*edit)(RequestBody &, uint32_t &size, std::vector<wchar_t> &tail);
        DWORD status;
    };
    const Case cases[] = {
        {"larger than the Board holds",
         [](RequestBody &, uint32_t &size, std::vector<wchar_t> &) { size = sizeof(Board::request) + 1; }, 3},
        {"shorter than its body", [](RequestBody &, uint32_t &size, std::vector<wchar_t> &) { size = 8; }, 3},
        {"of no export", [](RequestBody &body, uint32_t &, std::vector<wchar_t> &) { body.call = 7; }, 3},
        {"a buffer larger than a record",
         [](RequestBody &body, uint32_t &size, std::vector<wchar_t> &) {
             body.buffer_size = 146;
             size += 146;
         },
         3},
        {"parts that do not add up",
         [](RequestBody &body, uint32_t &, std::vector<wchar_t> &) { body.name_size = 5; }, 3},
        {"no environment block",
         [](RequestBody &body, uint32_t &size, std::vector<wchar_t> &tail) {
             body.environment_units = 0;
             tail.clear();
             size -= 2;
         },
         3},
        {"an environment block without its end",
         [](RequestBody &, uint32_t &, std::vector<wchar_t> &tail) { tail = {L'x'}; }, 3},
        {"an environment block whose last entry is not ended",
         [](RequestBody &body, uint32_t &size, std::vector<wchar_t> &tail) {
             body.environment_units = 2;
             tail = {L'x', 0};
             size += 2;
         },
         3},
    };
    for (const Case &c : cases) {
        HandFedHelper helper;
        ASSERT_TRUE(helper.started()) << c.label;
        helper.hello();
        ASSERT_TRUE(helper.connect()) << c.label;
        RequestBody body = valid();
        std::vector<wchar_t> tail = {0};
        uint32_t size = sizeof body + 2;
        c.edit(body, size, tail);
        std::vector<uint8_t> request(sizeof body + tail.size() * 2);
        std::memcpy(request.data(), &body, sizeof body);
        std::memcpy(request.data() + sizeof body, tail.data(), tail.size() * 2);
        helper.post(request.data(), size);
        EXPECT_EQ(helper.status(), c.status) << c.label;
    }

    HandFedHelper helper;
    ASSERT_TRUE(helper.started());
    helper.hello();
    ASSERT_TRUE(helper.connect());
    helper.post(nullptr, 100, true);
    helper.close_requests();
    EXPECT_TRUE(helper.runs_after(1000)) << "ended with one connection's end";
    helper.close_control();
    EXPECT_EQ(helper.status(), 0u);
}

// Requests the DLL would not send but that are requests: each is answered
// as the library answers it.
// An empty environment block, an entry without '=' (skipped), and paths
// that look like a drive's but are not, with no current directory known;
// a dongle write with none, which then enters no folder.
TEST_F(Bridge, HelperAnswersOddButWholeRequests) {
    HandFedHelper helper;
    ASSERT_TRUE(helper.started());
    helper.hello();
    ASSERT_TRUE(helper.connect());
    struct Case {
        const char *label;
        std::vector<wchar_t> environment;
        std::string pc_file, folder;
        uint32_t export_call = kWriteFileToDisk;
    };
    const Case cases[] = {
        {"an empty environment", {0}, "", ""},
        {"an entry without '='", {L'x', 0, 0}, "~:\\record.bin", "{:\\out\\"},
        {"a dongle write without a current directory", {0}, "record.bin", "0:\\request\\",
         kWriteFileToDongle},
    };
    uint32_t call = 0;
    for (const Case &c : cases) {
        RequestBody body = {};
        body.call = c.export_call;
        body.present = kHasPcFile | kHasFolder;
        body.length = 144;
        body.pc_file_size = static_cast<uint32_t>(c.pc_file.size());
        body.folder_size = static_cast<uint32_t>(c.folder.size());
        body.environment_units = static_cast<uint32_t>(c.environment.size());
        std::vector<uint8_t> request(sizeof body);
        std::memcpy(request.data(), &body, sizeof body);
        request.insert(request.end(), c.folder.begin(), c.folder.end());
        request.insert(request.end(), c.pc_file.begin(), c.pc_file.end());
        const auto *units = reinterpret_cast<const uint8_t *>(c.environment.data());
        request.insert(request.end(), units, units + c.environment.size() * 2);
        helper.board->request_size = static_cast<uint32_t>(request.size());
        helper.board->request_on_pipe = 0;
        std::memcpy(helper.board->request, request.data(), request.size());
        helper.board->call.store(++call, std::memory_order_seq_cst);
        SetEvent(helper.request_event);
        bool answered = false;
        for (int i = 0; i < 3000 && !answered; ++i) {
            answered = helper.board->answered.load(std::memory_order_acquire) == call;
            if (!answered) Sleep(10);
        }
        ASSERT_TRUE(answered) << c.label;
        EXPECT_EQ(helper.board->result,
                  c.export_call == kWriteFileToDisk
                      ? write_file_to_disk(nullptr, nullptr, 144, c.pc_file.c_str(),
                                           c.folder.c_str())
                      : write_file_to_dongle(nullptr, nullptr, 144, c.pc_file.c_str(),
                                             c.folder.c_str(), 0, 0))
            << c.label << ": as the library answers";
        helper.board->answered.store(0, std::memory_order_release);
    }
    helper.close_control();
    EXPECT_EQ(helper.status(), 0u);
}

// Helpers that break the channel in other ways. One that ends before it
// takes the call is started once more, and the call ends at 902 with its
// status when the second ends too; a result posted just before the helper
// ends counts, also when the DLL was not woken for it; a result without
// its call's taken mark is a broken helper's; a trace larger than the
// Board's room is not printed. A helper that does not end when the DLL is
// unloaded is ended after the DLL's wait for its end.
TEST_F(Bridge, HelpersThatBreakTheChannelOtherwise) {
    struct Case {
        const char *how;
        int32_t code;
        int32_t logged;       // the 902 line's value; -1: no line
        const char *printed;  // null: not looked at
    };
    const Case cases[] = {
        {"leave", -11, 4, ""},
        {"quiet", 5, -1, "a trace line\n"},
        {"untaken", -11, 3, nullptr},
        {"oversize", 0, -1, ""},
    };
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string(), out = kt::as_prefix(dir / "out");
    for (const Case &c : cases) {
        kt::reset_log();
        const HMODULE fake = load_fake(c.how);
        ASSERT_NE(fake, nullptr) << c.how;
        const std::string printed = kt::capture_stdout([&] {
            EXPECT_EQ(disk_of(fake)("abc", record.data(), 144, pc.c_str(), out.c_str()), c.code)
                << c.how;
        });
        if (c.logged >= 0) {
            kt::expect_only_log_line(kt::kDiskExport, 902,
                                     "kelmora_vedorur32.exe ended during the call", c.logged);
        } else {
            EXPECT_FALSE(fs::exists(kt::log_file())) << c.how << ": " << kt::log_text();
        }
        if (c.printed != nullptr) {
            EXPECT_EQ(printed, c.printed) << c.how;
        }
        libraries.clear();
        const DWORD start = GetTickCount();
        ASSERT_TRUE(FreeLibrary(fake)) << c.how;
        EXPECT_LT(GetTickCount() - start, 15000u) << c.how;
        EXPECT_TRUE(helpers_of(GetCurrentProcessId()).empty()) << c.how << ": outlived the DLL";
    }
}

// A helper that runs but takes no more connections (here one that closed
// its control pipe after the first) is ended when a call needs a second;
// a new helper runs that call, and the call on the first connection is
// answered all the same.
TEST_F(Bridge, AHelperThatTakesNoMoreConnectionsIsReplaced) {
    const HMODULE fake = load_fake("one");
    ASSERT_NE(fake, nullptr);
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string(), out = kt::as_prefix(dir / "out");
    int32_t first_code = 1;
    std::thread first([&] { first_code = disk_of(fake)("abc", record.data(), 144, pc.c_str(), out.c_str()); });
    Sleep(300);  // the first call is held in the helper for a second
    const HANDLE replaced = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, only_helper());
    const int32_t second_code = disk_of(fake)("abc", record.data(), 144, pc.c_str(), out.c_str());
    first.join();
    EXPECT_EQ(first_code, 0);
    EXPECT_EQ(second_code, 0);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(WaitForSingleObject(replaced, 0), WAIT_OBJECT_0) << "the first helper still runs";
    DWORD status = 0;
    EXPECT_TRUE(GetExitCodeProcess(replaced, &status));
    EXPECT_EQ(status, 3u) << "ended by the DLL";
    CloseHandle(replaced);
    EXPECT_EQ(helpers_of(GetCurrentProcessId()).size(), 1u) << "the new helper";
    EXPECT_FALSE(fs::exists(kt::log_file())) << kt::log_text();
}

// The trace reaches the host's standard output after what the host still
// holds in its C runtime's buffer (here a file, fully buffered), with CR LF
// as the 32-bit DLL writes it, and the host's stream is left as it was
// (its later line is text-mode output too).
TEST_F(Bridge, TraceComesAfterTheHostsBufferedOutput) {
    use_module(KELMORA_TEST_SIMULATOR);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path said = dir / "child-output.txt";
    const fs::path child_pc = dir / "child.bin";
    kt::write_bytes(child_pc, record);
    kt::ScopedEnv child("KELMORA_BRIDGE_PRINTER", child_pc.string());
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const HANDLE output = CreateFileW(said.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=BridgeChild.PrintsAndCalls";
    PROCESS_INFORMATION host = {};
    ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &host));
    CloseHandle(output);
    CloseHandle(host.hThread);
    EXPECT_EQ(WaitForSingleObject(host.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(host.hProcess);
    const Bytes bytes = kt::read_bytes(said);
    const std::string text(bytes.begin(), bytes.end());
    const size_t before = text.find("the host's own line\r\n");
    const size_t trace = text.find("SHSetDriveSpeedDetect: Disable! \r\nhInitHandle is 7001\r\n"
                                   "response_filepath is 0:\\request\\child_0a0b0c0d_request.txt\r\n");
    const size_t after = text.find("the host's line after\r\n");
    ASSERT_NE(before, std::string::npos) << text;
    ASSERT_NE(trace, std::string::npos) << text;
    ASSERT_NE(after, std::string::npos) << text;
    EXPECT_LT(before, trace) << text;
    EXPECT_LT(trace, after) << text;
}

// The child host of the test above: a line left in its buffer, a call, a
// line after it.
TEST(BridgeChild, PrintsAndCalls) {
    const char *pc = std::getenv("KELMORA_BRIDGE_PRINTER");
    if (pc == nullptr) GTEST_SKIP() << "runs only as the child host of TraceComesAfterTheHostsBufferedOutput";
    const Bytes record = kt::transfer_record({0x0A, 0x0B, 0x0C, 0x0D});
    std::printf("the host's own line\n");
    EXPECT_EQ(write_file_to_dongle("child", record.data(), 144, pc, "0:\\request\\", 2, 305), 0);
    std::printf("the host's line after\n");
}

// Unloading the DLL ends its helper before FreeLibrary returns; loaded
// again, it starts afresh, with last_tag at zero as any new load.
TEST_F(Bridge, UnloadEndsTheHelperAndANewLoadStartsAfresh) {
    use_module(KELMORA_TEST_SIMULATOR);
    HMODULE library = load_copy("lib", true);
    ASSERT_NE(library, nullptr);
    kt::write_bytes(pc_file, record);
    ASSERT_EQ(dongle_of(library)("dev1", record.data(), 144, pc_file.string().c_str(),
                                 "0:\\request\\", 2, 305),
              0);
    // The test's own DLL has a helper of its own only once it is called.
    const DWORD helper = only_helper();
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, helper);
    ASSERT_NE(process, nullptr);
    libraries.clear();
    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "the helper outlived the DLL";
    CloseHandle(process);

    library = load_copy("lib", true);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(follow_up_tag(dongle_of(library)), "00000000");
    EXPECT_NE(only_helper(), helper);
}

// The host ends without unloading the DLL (here: it is killed): its
// helper sees the host's process end, and ends too.
TEST_F(Bridge, HostKilledLeavesNoHelper) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path ready = dir / "child-ready.txt";
    kt::ScopedEnv child("KELMORA_BRIDGE_CHILD", ready.string());
    use_module(KELMORA_TEST_SIMULATOR);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=BridgeChild.CallsAndWaits";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION host = {};
    ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &host));
    CloseHandle(host.hThread);
    const bool called = appears(ready);
    const std::vector<DWORD> helpers = helpers_of(host.dwProcessId);
    TerminateProcess(host.hProcess, 9);
    WaitForSingleObject(host.hProcess, 10000);
    CloseHandle(host.hProcess);
    ASSERT_TRUE(called) << "the child host made no call";
    ASSERT_EQ(helpers.size(), 1u) << "helpers of the child host";
    EXPECT_TRUE(ends_within(helpers[0], 10000)) << "the helper outlived its host";
}

// The child host of the test above: one call, then it waits to be killed.
TEST(BridgeChild, CallsAndWaits) {
    const char *ready = std::getenv("KELMORA_BRIDGE_CHILD");
    if (ready == nullptr) GTEST_SKIP() << "runs only as the child host of HostKilledLeavesNoHelper";
    const Bytes record = kt::transfer_record({1, 2, 3, 4});
    const std::string pc = std::string(ready) + ".bin";
    kt::write_bytes(pc, record);
    write_file_to_dongle("child", record.data(), 144, pc.c_str(), "0:\\request\\", 2, 305);
    kt::write_bytes(ready, Bytes{'1'});
    Sleep(INFINITE);
}

// A pipe the host opened as inheritable before the helper started: once
// the host closes its write end, its reader sees the pipe's end, so the
// helper holds no copy of it.
TEST_F(Bridge, HelperInheritsNoHandleOfTheHost) {
    use_module(KELMORA_TEST_SIMULATOR);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    ASSERT_EQ(send(2, record, 144).code, 0) << kt::log_text();
    ASSERT_EQ(helpers_of(GetCurrentProcessId()).size(), 1u);
    CloseHandle(write_end);
    DWORD waiting = 0;
    EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr))
        << "another process holds the pipe's write end";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(read_end);
}

// Started by hand, or with a command line that does not name the host's
// process and a pipe, the helper says what it is and ends (2).
TEST_F(Bridge, HelperStartedByHandExplainsItselfAndEnds) {
    // Inheritable handles of this process, which the helper shares.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE host = nullptr, read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                                &host, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0));
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    const auto value = [](HANDLE handle) { return std::to_wstring(reinterpret_cast<uintptr_t>(handle)); };
    const std::vector<std::vector<std::wstring>> command_lines = {
        {L"12", L"99996"},
        {},
        {value(host)},
        {L"", value(read_end)},
        {value(host) + L"x", value(read_end)},
        {L"0", value(read_end)},
        {L"4294967300", value(read_end)},
        {value(host), L"99996"},
        {value(read_end), value(read_end)},
        {value(host), value(host)},
    };
    const fs::path said = dir / "said.txt";
    for (const std::vector<std::wstring> &arguments : command_lines) {
        std::wstring label;
        for (const std::wstring &argument : arguments) label += L"[" + argument + L"]";
        EXPECT_EQ(run_program(kt::build_machine_path(KELMORA_TEST_HELPER), arguments, said), 2u)
            << utf8(label);
        const Bytes text = kt::read_bytes(said);
        EXPECT_NE(std::string(text.begin(), text.end()).find("helper of the 64-bit kelmora_vedorur.dll"),
                  std::string::npos)
            << utf8(label);
    }
    CloseHandle(host);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

// Started by the DLL for a host that ended before the helper got to its
// first look at it (the host died during its first call): the helper ends
// at once, and writes nothing to the standard error it shares with the
// host, which is no longer there to be told.
TEST_F(Bridge, HelperWhoseHostHasEndedEndsWithoutAWord) {
    // A host process that has ended, and the control pipe's read end, as
    // the DLL hands them over: inheritable, the process with the rights the
    // DLL gives.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION ended = {};
    ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &ended));
    CloseHandle(ended.hThread);
    TerminateProcess(ended.hProcess, 0);
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, 10000), WAIT_OBJECT_0);
    HANDLE host = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ended.hProcess, GetCurrentProcess(), &host,
                                SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0));
    CloseHandle(ended.hProcess);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE control_read = nullptr, control_write = nullptr;
    ASSERT_TRUE(CreatePipe(&control_read, &control_write, &inheritable, 0));
    SetHandleInformation(control_write, HANDLE_FLAG_INHERIT, 0);

    const fs::path said = dir / "said.txt";
    const DWORD status = run_program(kt::build_machine_path(KELMORA_TEST_HELPER),
                                     {std::to_wstring(reinterpret_cast<uintptr_t>(host)),
                                      std::to_wstring(reinterpret_cast<uintptr_t>(control_read))},
                                     said);
    CloseHandle(host);
    CloseHandle(control_read);
    CloseHandle(control_write);
    EXPECT_EQ(status, 0u) << "ends as when its host ends";
    const Bytes text = kt::read_bytes(said);
    EXPECT_EQ(std::string(text.begin(), text.end()), "");
}

// A device module that crashes the helper: the helper ends at once with
// the exception's code, with no crash dialog or debugger to wait for, and
// the call ends at 902 with that code; the next call has a new helper.
TEST_F(Bridge, HelperThatCrashesEndsAtOnceWithTheExceptionsCode) {
    use_probe("crash");
    const DWORD start = GetTickCount();
    const kt::DongleCall crashed = send(2, record, 144);
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(crashed.code, -11);
    EXPECT_EQ(crashed.console, "") << "a debugger's report";
    EXPECT_LT(took, 10000u);
    kt::expect_only_log_line(kt::kDongleExport, 902, "kelmora_vedorur32.exe ended during the call",
                             static_cast<int32_t>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_TRUE(helpers_of(GetCurrentProcessId()).empty()) << "the crashed helper still runs";

    kt::reset_log();
    use_module(KELMORA_TEST_SIMULATOR);
    EXPECT_EQ(send(2, record, 144).code, 0) << kt::log_text();
}

// ---- what each call carries -------------------------------------------------------

// Entries of an environment block in the probe's dump, sorted.
std::vector<std::string> sorted_part(const std::vector<std::string> &lines, const std::string &from,
                                     const std::string &to) {
    const auto begin = std::find(lines.begin(), lines.end(), from);
    const auto end = std::find(lines.begin(), lines.end(), to);
    std::vector<std::string> part(begin == lines.end() ? lines.end() : begin + 1, end);
    std::sort(part.begin(), part.end());
    return part;
}

std::vector<std::string> host_environment() {
    std::vector<std::string> entries;
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *entry = block; *entry != 0; entry += wcslen(entry) + 1)
        entries.push_back(utf8(entry));
    FreeEnvironmentStringsW(block);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The entries the C runtime holds of a block: all but the drives' folders
// ("=C:=C:\dir").
std::vector<std::string> runtime_part(std::vector<std::string> entries) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const std::string &entry) { return entry[0] == '='; }),
                  entries.end());
    return entries;
}

// The helper runs each call in the host's environment block as it is at
// the call: its system environment and its C runtime's are that block,
// entry for entry, also after the host changed it, whichever way it did
// (also a drive's folder, an entry of the system's environment alone).
TEST_F(Bridge, EachCallRunsInTheHostsEnvironmentAsItIsThen) {
    use_probe("environment");
    const auto expect_same = [this](const char *when) {
        const Bytes dump = kt::read_bytes(probe_out);
        std::vector<std::string> lines = kt::split_lines(std::string(dump.begin(), dump.end()));
        EXPECT_EQ(sorted_part(lines, "system", "runtime"), host_environment()) << when;
        EXPECT_EQ(sorted_part(lines, "runtime", "(end)"), runtime_part(host_environment())) << when;
        fs::remove(probe_out);
    };
    _wputenv(L"KELMORA_TEST_RUNTIME=set=through the runtime");
    SetEnvironmentVariableW(L"KELMORA_TEST_GONE", L"here at first");
    SetEnvironmentVariableW(L"=D:", L"D:\\kelmora");  // a drive's folder: the system's alone
    SetEnvironmentVariableW(L"KELMORA_TEST_CASE", L"its name's case changes");
    EXPECT_EQ(send(2, record, 144).code, -1) << "the probe supplies no tables";
    expect_same("first call");

    _wputenv(L"KELMORA_TEST_RUNTIME=");
    _wputenv(L"KELMORA_TEST_GONE=");
    SetEnvironmentVariableW(L"=D:", nullptr);
    SetEnvironmentVariableW(L"=E:", L"E:\\kelmora");
    SetEnvironmentVariableW(L"KELMORA_TEST_CASE", nullptr);
    SetEnvironmentVariableW(L"kelmora_test_Case", L"its name's case changes");
    _wputenv(L"KELMORA_TEST_LATER=\u00e9t\u00e9");
    EXPECT_EQ(send(2, record, 144).code, -1);
    expect_same("after changes");
    _wputenv(L"KELMORA_TEST_LATER=");
    SetEnvironmentVariableW(L"=E:", nullptr);
    SetEnvironmentVariableW(L"kelmora_test_Case", nullptr);
}

// A request too large for its connection's Board (here two variables of
// 30,000 characters: 120,000 bytes of environment block) goes through the
// pipe, and arrives whole; the next, small again, comes on the Board.
TEST_F(Bridge, ARequestLargerThanTheBoardArrivesWhole) {
    use_probe("environment");
    const std::wstring big(30000, L'b');
    ASSERT_TRUE(SetEnvironmentVariableW(L"KELMORA_TEST_BIG1", big.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"KELMORA_TEST_BIG2", big.c_str()));
    EXPECT_EQ(send(2, record, 144).code, -1);
    const std::vector<std::string> expected = host_environment();
    SetEnvironmentVariableW(L"KELMORA_TEST_BIG1", nullptr);
    SetEnvironmentVariableW(L"KELMORA_TEST_BIG2", nullptr);
    Bytes dump = kt::read_bytes(probe_out);
    std::vector<std::string> lines = kt::split_lines(std::string(dump.begin(), dump.end()));
    EXPECT_EQ(sorted_part(lines, "system", "runtime"), expected);
    fs::remove(probe_out);

    EXPECT_EQ(send(2, record, 144).code, -1);
    dump = kt::read_bytes(probe_out);
    lines = kt::split_lines(std::string(dump.begin(), dump.end()));
    EXPECT_EQ(sorted_part(lines, "system", "runtime"), host_environment());
}

// The simulated device takes its settings from the environment at each
// call, as it would in a 32-bit host.
TEST_F(Bridge, DeviceSettingsChangedBetweenCallsApply) {
    use_module(KELMORA_TEST_SIMULATOR);
    sim("FAIL", "create");
    EXPECT_EQ(send(2, record, 144).code, -6);
    kt::unset_env("VEDORUR_SIM_FAIL");
    kt::reset_log();
    const fs::path elsewhere = dir / "other-disk";
    sim("DISK", elsewhere.string());
    ASSERT_EQ(send(2, record, 144).code, 0) << kt::log_text();
    EXPECT_EQ(kt::read_bytes(elsewhere / "request" / "dev1_0a0b0c0d_request.txt"),
              kt::payload_of(record));
}

// Relative paths resolve in the host's current directory; between calls
// the helper holds none of the host's folders, so the host can remove the
// folder it has left.
TEST_F(Bridge, RelativePathsResolveInTheHostsCurrentDirectory) {
    use_module(KELMORA_TEST_SIMULATOR);
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    kt::write_bytes("record.bin", record);
    const int32_t code = write_file_to_disk("abc", record.data(), 144, "record.bin", "out\\");
    fs::current_path(previous);
    ASSERT_EQ(code, 0) << kt::log_text();
    EXPECT_EQ(kt::read_bytes(work / "out" / "abc_0a0b0c0d_response.txt"), kt::payload_of(record));
    std::error_code error;
    fs::remove_all(work, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::exists(work));
}

// A current directory longer than the DLL's room for a short one (1,024
// units) reaches the helper whole: a relative PC file is read there.
TEST_F(Bridge, RelativePathsResolveInALongCurrentDirectory) {
    use_module(KELMORA_TEST_SIMULATOR);
    fs::path deep = dir;
    while (deep.wstring().size() < 1200) deep /= std::wstring(200, L'd');
    fs::create_directories(deep);
    kt::write_bytes(deep / "record.bin", record);
    const fs::path previous = fs::current_path();
    fs::current_path(deep);
    const std::string out = kt::as_prefix(dir / "out");
    const int32_t code = write_file_to_disk("abc", record.data(), 144, "record.bin", out.c_str());
    // The scratch folder's cleanup does not reach this deep: each level is
    // removed from the one above it, by its own name.
    fs::remove("record.bin");
    for (fs::path level = deep; level != dir; level = level.parent_path()) {
        fs::current_path(level.parent_path());
        fs::remove(level.filename());
    }
    fs::current_path(previous);
    EXPECT_FALSE(fs::exists(dir / std::wstring(200, L'd')));
    ASSERT_EQ(code, 0) << kt::log_text();
    EXPECT_EQ(kt::read_bytes(dir / "out" / "abc_0a0b0c0d_response.txt"), kt::payload_of(record));
}

// The host's current directory gone from under it (here moved away with
// the folder above it: a process cannot remove its own current directory
// under Wine, as under Windows). The helper cannot enter it, and resolves
// relative PC paths and a disk write's relative folder against its text,
// as the 32-bit DLL does in a 32-bit host: what is not there is not
// opened (-2, -5), ".." leads out of it, a rooted path takes its drive and
// a drive-relative one on its drive follows it; nothing lands in the
// helper's own folder, where a record.bin waits for a call that would look
// there.
TEST_F(Bridge, RelativePathsInACurrentDirectoryGoneFromUnderTheHostResolveAsInA32BitHost) {
    use_module(KELMORA_TEST_SIMULATOR);
    kt::write_bytes(pc_file, record);
    const auto run = [this](int bits) {
        const fs::path root = dir / ("root" + std::to_string(bits));
        fs::create_directories(root);
        kt::write_bytes(root / "record.bin", record);
        const fs::path place = test_host(bits).parent_path();
        kt::write_bytes(place / "record.bin", record);
        HostRun host = run_test_host(bits, {L"gone", root.wstring(), pc_file.wstring()},
                                     dir / ("results" + std::to_string(bits) + ".txt"));
        EXPECT_EQ(host.status, 0u) << bits;
        std::vector<std::string> own = {"kelmora_bridge_host.exe", "kelmora_vedorur.dll",
                                        "kelmora_vedorur32.exe", "record.bin"};
        if (bits == 32) own.erase(own.begin() + 2);
        EXPECT_EQ(files_below(place), own) << "the host's and the helper's folder";
        EXPECT_FALSE(fs::exists(place / "out")) << "made in the host's and the helper's folder";
        return std::make_pair(host, files_below(root));
    };
    const auto [host32, files32] = run(32);
    const auto [host64, files64] = run(64);
    const std::vector<std::string> expected = {"gone 1",
                                               "disk-relative-pc-file -2",
                                               "disk-relative-folder -5",
                                               "disk-dot-folder -5",
                                               "disk-up 0",
                                               "disk-rooted 0",
                                               "disk-drive-relative 0",
                                               "dongle-relative-pc-file -2",
                                               "dongle-up 0"};
    EXPECT_EQ(host32.results, expected) << "the 32-bit DLL";
    EXPECT_EQ(host64.results, host32.results);
    EXPECT_EQ(host64.log, host32.log);
    EXPECT_EQ(host64.trace, host32.trace);
    EXPECT_EQ(host64.device, host32.device);
    EXPECT_EQ(files64, files32);
    EXPECT_EQ(files32,
              (std::vector<std::string>{"out-a\\abc_0a0b0c0d_response.txt",
                                        "out-rooted\\abc_0a0b0c0d_response.txt",
                                        "out-up\\abc_0a0b0c0d_response.txt", "record.bin"}));
}

// A host without a console (started with DETACHED_PROCESS): the console's
// names CON, CONIN$ and CONOUT$ open nothing there, so the PC file cannot
// be opened (-2, site 85 or 175), through the 64-bit DLL as through the
// 32-bit one: its helper has no console either.
TEST_F(Bridge, ConsoleNamesInAHostWithoutAConsoleAreNoFileAsInA32BitHost) {
    kt::write_bytes(pc_file, record);
    const std::vector<std::wstring> arguments = {L"console", pc_file.wstring(),
                                                 (dir / "out").wstring() + L"\\"};
    const HostRun host32 = run_test_host(32, arguments, dir / "results32.txt", DETACHED_PROCESS);
    const HostRun host64 = run_test_host(64, arguments, dir / "results64.txt", DETACHED_PROCESS);
    EXPECT_EQ(host32.status, 0u);
    EXPECT_EQ(host64.status, 0u);
    const std::vector<std::string> expected = {
        "console 0",        "disk-CON -2",     "dongle-CON -2",    "disk-CONIN$ -2",
        "dongle-CONIN$ -2", "disk-CONOUT$ -2", "dongle-CONOUT$ -2"};
    EXPECT_EQ(host32.results, expected) << "the 32-bit DLL";
    EXPECT_EQ(host64.results, host32.results);
    EXPECT_EQ(host64.log, host32.log);
    EXPECT_EQ(host64.trace, host32.trace);
}

// A host with a console shares it with its helper: the console's names
// open it, and a console reads as empty (-3, site 91 or 184), as with the
// 32-bit DLL. Also a console without a window (CREATE_NO_WINDOW), and the
// console Wine makes for a program without a display (CREATE_NEW_CONSOLE),
// whose GetConsoleCP() is 0.
TEST_F(Bridge, ConsoleNamesInAHostWithAConsoleOpenItAsInA32BitHost) {
    kt::write_bytes(pc_file, record);
    const std::vector<std::wstring> arguments = {L"console", pc_file.wstring(),
                                                 (dir / "out").wstring() + L"\\"};
    const std::vector<std::string> expected = {
        "console 1",        "disk-CON -3",     "dongle-CON -3",    "disk-CONIN$ -3",
        "dongle-CONIN$ -3", "disk-CONOUT$ -3", "dongle-CONOUT$ -3"};
    for (const DWORD flags : {DWORD{CREATE_NO_WINDOW}, DWORD{CREATE_NEW_CONSOLE}}) {
        const HostRun host32 = run_test_host(32, arguments, dir / "results32.txt", flags);
        const HostRun host64 = run_test_host(64, arguments, dir / "results64.txt", flags);
        EXPECT_EQ(host32.results, expected) << "the 32-bit DLL, flags " << flags;
        EXPECT_EQ(host64.results, host32.results) << flags;
        EXPECT_EQ(host64.log, host32.log) << flags;
    }
}

// A host whose standard output has no handle (started without one, or
// its descriptor 1 closed) gets the results the 32-bit DLL gives it: the
// trace goes nowhere, and nothing else changes.
TEST_F(Bridge, AHostWithoutStandardOutputGetsTheSameResults) {
    use_module(KELMORA_TEST_SIMULATOR);
    kt::write_bytes(pc_file, record);
    const std::vector<std::wstring> arguments = {L"quiet", pc_file.wstring()};
    const std::vector<std::string> expected = {"dongle 0", "dongle-closed 0"};
    for (const bool with_output : {true, false}) {
        SCOPED_TRACE(with_output ? "standard output to a file" : "no standard output");
        const HostRun host32 = run_test_host(32, arguments, dir / "results32.txt", 0, with_output);
        const HostRun host64 = run_test_host(64, arguments, dir / "results64.txt", 0, with_output);
        EXPECT_EQ(host32.results, expected) << "the 32-bit DLL";
        EXPECT_EQ(host32.trace.size(), with_output ? 3u : 0u) << "the first call's lines";
        EXPECT_EQ(host64.results, host32.results);
        EXPECT_EQ(host64.log, host32.log);
        EXPECT_EQ(host64.trace, host32.trace);
        EXPECT_EQ(host64.device, host32.device);
    }
}

// Sixteen host threads: the calls are in the device module at the same
// time (the probe waits until all sixteen are there), and with the
// simulated device every thread's records arrive whole.
TEST_F(Bridge, SixteenThreadsRunAtTheSameTime) {
    constexpr int kThreads = 16;
    use_probe("barrier");
    kt::set_env("KELMORA_PROBE_COUNT", std::to_string(kThreads));
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string();
    std::vector<std::thread> threads;
    std::atomic<int> no_table{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            if (write_file_to_dongle("dev1", record.data(), 144, pc.c_str(), "0:\\request\\", 2,
                                     305) == -1)
                ++no_table;
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(no_table, kThreads);
    std::string all_met;
    for (int t = 0; t < kThreads; ++t) all_met += "met\n";
    const Bytes said = kt::read_bytes(probe_out);
    EXPECT_EQ(std::string(said.begin(), said.end()), all_met);

    use_module(KELMORA_TEST_SIMULATOR);
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            const uint8_t b = static_cast<uint8_t>(t + 1);
            const Bytes mine = kt::transfer_record({b, b, b, b}, b);
            const fs::path own_pc = dir / ("pc" + std::to_string(t));
            kt::write_bytes(own_pc, mine);
            const std::string stem = "t" + std::to_string(t);
            const std::string out = kt::as_prefix(dir / ("out" + std::to_string(t)));
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(write_file_to_dongle(stem.c_str(), mine.data(), 144,
                                               own_pc.string().c_str(), "0:\\response\\", 1, 305),
                          0);
                EXPECT_EQ(write_file_to_disk(stem.c_str(), mine.data(), 144,
                                             own_pc.string().c_str(), out.c_str()),
                          0);
            }
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const uint8_t b = static_cast<uint8_t>(t + 1);
        const Bytes mine = kt::transfer_record({b, b, b, b}, b);
        const std::string name = "t" + std::to_string(t) + "_" + kt::tag_text({b, b, b, b}) +
                                 "_response.txt";
        EXPECT_EQ(kt::read_bytes(disk / "response" / name), kt::payload_of(mine)) << name;
        EXPECT_EQ(kt::read_bytes(dir / ("out" + std::to_string(t)) / name), kt::payload_of(mine));
    }
    EXPECT_FALSE(fs::exists(kt::log_file())) << kt::log_text();
}

// More calls at once than the DLL has connections (64): the one beyond
// waits for a connection, and gets one when a call ends, here when the
// helper under the 64 held calls is killed; it then runs in a new helper.
TEST_F(Bridge, ACallBeyondTheConnectionsWaitsForOne) {
    constexpr int kHeld = 64;
    use_probe("stall");
    kt::write_bytes(pc_file, record);
    const std::string pc = pc_file.string();
    std::atomic<int> ended{0}, no_table{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kHeld + 1; ++t)
        threads.emplace_back([&] {
            const int32_t code = write_file_to_dongle("dev1", record.data(), 144, pc.c_str(),
                                                      "0:\\request\\", 2, 305);
            if (code == -11) ++ended;
            if (code == -1) ++no_table;
        });
    const bool held = has_lines(probe_out, kHeld);
    Sleep(200);
    const size_t inside = lines_in(probe_out);
    kt::unset_env("KELMORA_PROBE");  // the call that waits takes the environment as it is then
    if (held) kill(only_helper(), 79);
    for (std::thread &thread : threads) thread.join();
    ASSERT_TRUE(held) << "the calls never reached the device module";
    EXPECT_EQ(inside, static_cast<size_t>(kHeld)) << "calls in the device module at once";
    EXPECT_EQ(ended, kHeld);
    EXPECT_EQ(no_table, 1) << "the call that waited, in a new helper";
}

// Standard handles of the host that are none, or no handle the system
// knows: the helper is started all the same, and runs the call.
TEST_F(Bridge, HostsStandardHandlesThatAreNoneStartTheHelperAllTheSame) {
    use_module(KELMORA_TEST_SIMULATOR);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFF0}));
    const kt::DongleCall call = send(2, record, 144);
    SetStdHandle(STD_INPUT_HANDLE, input);
    SetStdHandle(STD_ERROR_HANDLE, error);
    EXPECT_EQ(call.code, 0) << kt::log_text();
    EXPECT_NE(call.console.find("response_filepath is 0:\\request\\dev1_0a0b0c0d_request.txt\n"),
              std::string::npos)
        << call.console;
}

}  // namespace
