// Benchmarks of the Windows DLL (under Wine), each export against a floor
// that makes the same Win32 calls directly:
//   write_file_to_disk    vs  GetFileAttributesA on the folder, CreateFileA
//                             and ReadFile of the PC file, CreateFileA
//                             (CREATE_ALWAYS) and WriteFile of the output,
//                             two CloseHandle;
//   write_file_to_dongle  vs  the PC file opened and read, the device path
//                             and folders widened, the module's whole search
//                             (GetModuleHandleExW by name, the process's
//                             folders, PATH from the environment block, the
//                             load form, LoadLibraryExW by full path over
//                             the candidates in order), GetProcAddress, the
//                             module's operations in the library's order
//                             with the console trace, FreeLibrary, CloseHandle;
//   log_failure (write_file_to_disk refusing a null name)
//                         vs  GetLocalTime, CreateFileA (FILE_APPEND_DATA |
//                             FILE_READ_DATA), the look at the last byte
//                             (GetFileSizeEx and a one-byte ReadFile), one
//                             WriteFile, CloseHandle.
// Google Benchmark is not built for mingw from what Debian ships, so this
// is a timing loop of its own: the library call and its floor alternate
// call by call (which goes first alternates too), each timed with
// QueryPerformanceCounter; a run gives each side's mean and their ratio,
// and the table shows the median over the runs.
//
// The simulated device module leaves a thread-local storage index and two
// handles at each load (module_residue_windows.h); they are given back
// after every call of the library and of the floor alike, outside the
// timed part.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device_session.h"
#include "kelmora_vedorur.h"
#include "module_residue_windows.h"
#include "windows_bench.h"

namespace bench {
const char kProgramName[] = "kelmora_bench_windows";
}  // namespace bench

namespace {

using bench::die;
using bench::QuietStdout;

using bench::kOpenArg;
constexpr char kLogFile[] = "C:\\kelmora_metalog\\log.txt";

volatile uint32_t g_sink = 0;  // keeps the floors' results alive

uint8_t g_record[144];
std::string g_pc_file;
std::string g_out_folder;  // with its closing separator
std::string g_out_file;
std::string g_log_line;
HMODULE g_library = nullptr;

void trim_log() { (void)DeleteFileA(kLogFile); }

void prepare_files() {
    for (size_t i = 0; i < sizeof g_record; ++i) g_record[i] = static_cast<uint8_t>(i * 7 + 1);
    g_record[0] = 0x0A, g_record[1] = 0x0B, g_record[2] = 0x0C, g_record[3] = 0x0D;
    const bench::WorkFiles work = bench::prepare_work("bench-work", g_record, sizeof g_record);
    g_pc_file = work.pc_file;
    g_out_folder = work.out_folder;
    g_out_file = g_out_folder + "abc_0a0b0c0d_response.txt";
}

// ---- the floors -------------------------------------------------------------------

HANDLE open_pc_file() {
    return CreateFileA(g_pc_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void disk_floor() {
    if (GetFileAttributesA(g_out_folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        (void)CreateDirectoryA(g_out_folder.c_str(), nullptr);
    const HANDLE pc = open_pc_file();
    uint8_t record[144] = {};
    DWORD got = 0;
    (void)ReadFile(pc, record, sizeof record, &got, nullptr);
    const HANDLE out = CreateFileA(g_out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    (void)WriteFile(out, record + 4, 140, &put, nullptr);
    (void)CloseHandle(out);
    (void)CloseHandle(pc);
    g_sink = g_sink + got + put;
}

// The module's search as the library makes it: the folders it reads, PATH,
// the load form, then the candidates in order by full path.
HMODULE search_module() {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(0, L"VEDorur.dll", &module)) return module;

    wchar_t *environment = GetEnvironmentStringsW();
    wchar_t executable[MAX_PATH] = {}, library[MAX_PATH] = {}, system[MAX_PATH] = {},
            windows[MAX_PATH] = {};
    HMODULE self = nullptr;
    (void)GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(g_library), &self);
    const DWORD executable_length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
    (void)GetModuleFileNameW(self, library, MAX_PATH);
    (void)GetSystemDirectoryW(system, MAX_PATH);
    (void)GetWindowsDirectoryW(windows, MAX_PATH);
    const wchar_t *path = nullptr;
    for (const wchar_t *entry = environment; entry != nullptr && *entry != 0;
         entry += std::wcslen(entry) + 1)
        if (_wcsnicmp(entry, L"PATH=", 5) == 0) path = entry + 5;
    g_sink = g_sink + (path != nullptr ? 1u : 0u);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const bool search_flags = GetProcAddress(kernel32, "AddDllDirectory") != nullptr;

    // The executable's folder holds the module: the first candidate.
    DWORD end = executable_length;
    while (end > 0 && executable[end - 1] != L'\\') --end;
    wchar_t candidate[MAX_PATH] = {};
    std::wmemcpy(candidate, executable, end);
    std::wmemcpy(candidate + end, L"VEDorur.dll", 12);
    module = LoadLibraryExW(candidate, nullptr,
                            search_flags ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                                         : LOAD_WITH_ALTERED_SEARCH_PATH);
    (void)FreeEnvironmentStringsW(environment);
    return module;
}

void dongle_floor() {
    const HANDLE pc = open_pc_file();
    uint8_t record[144] = {};
    DWORD got = 0;
    (void)ReadFile(pc, record, sizeof record, &got, nullptr);

    constexpr char kPath[] = "0:\\request\\dev1_0a0b0c0d_request.txt";
    constexpr char kRequest[] = "0:\\request";
    constexpr char kResponse[] = "0:\\response";
    wchar_t device_path[256] = {}, request_folder[16] = {}, response_folder[16] = {};
    (void)MultiByteToWideChar(CP_ACP, 0, kPath, sizeof kPath - 1, device_path, 255);
    (void)MultiByteToWideChar(CP_ACP, 0, kRequest, sizeof kRequest - 1, request_folder, 15);
    (void)MultiByteToWideChar(CP_ACP, 0, kResponse, sizeof kResponse - 1, response_folder, 15);

    const HMODULE module = search_module();
    if (module == nullptr) die("cannot load VEDorur.dll beside the benchmark");
    const auto entry = vedorur::slot_as<vedorur::DllGetClassObjectFn>(
        reinterpret_cast<vedorur::Slot>(GetProcAddress(module, vedorur::kEntryPointName)));
    const char16_t *const folders[2] = {reinterpret_cast<const char16_t *>(request_folder),
                                        reinterpret_cast<const char16_t *>(response_folder)};
    const auto trace_path = [](const char16_t *path) {
        const auto *wide = reinterpret_cast<const wchar_t *>(path);
        char narrow[1024] = {};
        (void)GetACP();
        (void)WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide,
                                  static_cast<int>(std::wcslen(wide)), narrow, sizeof narrow - 1,
                                  "?", nullptr);
        std::printf("%s%s%s", "response_filepath is ", narrow, "\n");
        std::fflush(stdout);
    };
    g_sink = g_sink + bench::device_session(entry, reinterpret_cast<const char16_t *>(device_path),
                                            folders, record, trace_path);
    (void)FreeLibrary(module);
    (void)CloseHandle(pc);
}

void log_floor() {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    const HANDLE log = CreateFileA(kLogFile, FILE_APPEND_DATA | FILE_READ_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER end = {};
    (void)GetFileSizeEx(log, &end);
    const ULONGLONG at = static_cast<ULONGLONG>(end.QuadPart) - 1;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    char before = 0;
    DWORD got = 0;
    (void)ReadFile(log, &before, 1, &got, &where);
    DWORD put = 0;
    (void)WriteFile(log, g_log_line.data(), static_cast<DWORD>(g_log_line.size()), &put, nullptr);
    (void)CloseHandle(log);
    g_sink = g_sink + now.wSecond + static_cast<uint32_t>(before);
}

// ---- the library calls -------------------------------------------------------------

void disk_call() {
    if (write_file_to_disk("abc", g_record, 144, g_pc_file.c_str(), g_out_folder.c_str()) != 0)
        die("write_file_to_disk failed");
}

void dongle_call() {
    if (write_file_to_dongle("dev1", g_record, 144, g_pc_file.c_str(), "0:\\request\\", 2,
                             kOpenArg) != 0)
        die("write_file_to_dongle failed");
}

void log_call() {
    if (write_file_to_disk(nullptr, g_record, 144, g_pc_file.c_str(), g_out_folder.c_str()) != -1)
        die("write_file_to_disk accepted a null name");
}

// ---- the comparison ------------------------------------------------------------------

double g_ticks_per_us = 0;

double now_ticks() {
    LARGE_INTEGER t;
    (void)QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart);
}

struct Run {
    double library_us;
    double floor_us;
    double ratio;
};

struct Result {
    const char *name;
    std::vector<Run> runs;
    size_t residue_handles = 0;  // given back after the calls
    size_t residue_tls = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Result compare(const char *name, void (*library)(), void (*floor)(), int calls, int runs,
               bool loads_module, bool logs) {
    Result result;
    result.name = name;
    QuietStdout quiet;
    const auto one = [&](void (*call)()) {
        residue::Snapshot before;
        if (loads_module) before = residue::take();
        const double start = now_ticks();
        call();
        const double elapsed = now_ticks() - start;
        if (loads_module) {
            const residue::Left left = residue::since(before, true);
            result.residue_handles += left.handles;
            result.residue_tls += left.tls ? 1 : 0;
        }
        return elapsed;
    };
    for (int i = 0; i < 20; ++i) (void)one(library), (void)one(floor);  // steady state
    // The first run settles the machine (caches, the Wine server) and is
    // not counted.
    for (int run = -1; run < runs; ++run) {
        if (logs) trim_log();
        double library_ticks = 0, floor_ticks = 0;
        for (int i = 0; i < calls; ++i) {
            if (i % 2 == 0) {
                library_ticks += one(library);
                floor_ticks += one(floor);
            } else {
                floor_ticks += one(floor);
                library_ticks += one(library);
            }
        }
        const double library_us = library_ticks / g_ticks_per_us / calls;
        const double floor_us = floor_ticks / g_ticks_per_us / calls;
        if (run >= 0) result.runs.push_back({library_us, floor_us, library_us / floor_us});
    }
    return result;
}

void print_table(const std::vector<Result> &results, int calls, int runs) {
    std::printf("\nWindows DLL under Wine: %d runs of %d calls of each side (the dongle export %d), "
                "medians over the runs\n",
                runs, calls, calls / 2);
    std::printf("\n| benchmark | library µs/call | floor µs/call | ratio | ratio, lowest to highest run | target |\n");
    std::printf("|---|---:|---:|---:|---|---|\n");
    for (const Result &r : results) {
        std::vector<double> library, floor, ratio;
        for (const Run &run : r.runs) {
            library.push_back(run.library_us);
            floor.push_back(run.floor_us);
            ratio.push_back(run.ratio);
        }
        const double m = median(ratio);
        std::printf("| %s | %.2f | %.2f | %.3f | %.3f to %.3f | %s |\n", r.name, median(library),
                    median(floor), m, *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()), m <= 1.05 ? "met" : "over 1.05");
    }
    for (const Result &r : results)
        if (r.residue_handles != 0 || r.residue_tls != 0)
            std::printf("\n%s: the simulated module's loads left %zu handles and %zu thread-local "
                        "storage indices, given back outside the timed part\n\n",
                        r.name, r.residue_handles, r.residue_tls);
}

}  // namespace

int main(int argc, char **argv) {
    int calls = 1000, runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) calls = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
        else die(std::string("unknown argument ") + argv[i] + " (--calls=N, --runs=N)");
    }
    if (calls < 2 || runs < 1) die("--calls must be at least 2 and --runs at least 1");
    LARGE_INTEGER frequency;
    (void)QueryPerformanceFrequency(&frequency);
    g_ticks_per_us = static_cast<double>(frequency.QuadPart) / 1e6;
    g_library = GetModuleHandleW(L"kelmora_vedorur.dll");
    if (g_library == nullptr) die("kelmora_vedorur.dll is not loaded");

    prepare_files();
    // A line as long as the one the library writes.
    trim_log();
    {
        QuietStdout quiet;
        log_call();
    }
    {
        const HANDLE log = CreateFileA(kLogFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        char line[512] = {};
        DWORD size = 0;
        if (log == INVALID_HANDLE_VALUE || !ReadFile(log, line, sizeof line, &size, nullptr) ||
            size == 0)
            die(std::string("the library wrote no log line to ") + kLogFile);
        (void)CloseHandle(log);
        g_log_line.assign(line, size);
    }

    std::vector<Result> results;
    results.push_back(compare("write_file_to_disk", disk_call, disk_floor, calls, runs, false, false));
    results.push_back(
        compare("write_file_to_dongle", dongle_call, dongle_floor, calls / 2, runs, true, false));
    results.push_back(compare("log_failure", log_call, log_floor, calls, runs, false, true));
    print_table(results, calls, runs);
    trim_log();
    return 0;
}
