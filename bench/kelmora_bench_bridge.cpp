// The cost of the bridge of 64-bit hosts: the same calls timed from a 32-bit
// host (the 32-bit DLL) and from a 64-bit host (the 64-bit DLL and its
// helper). Built by both Windows builds; scripts/bench windows runs the two
// in turns and takes the ratio of their medians.
//
// One run: the first call (for the 64-bit DLL, the helper's start), then
// `--calls` calls of each export one after the other, then 16 threads
// (`--threads`) making `--thread-calls` dongle writes each at once. It
// prints one line of figures, and with --parts what the bridge's share is
// made of, measured here: the host's side of a call (its environment
// block, current directory and code page), a round trip through a pair of
// anonymous pipes to a child process (--echo-program, the 32-bit build of
// this program, stands in for the helper), and the two changes of current
// directory the helper makes in a call that may see it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kelmora_vedorur.h"
#include "windows_bench.h"

namespace bench {
const char kProgramName[] = "kelmora_bench_bridge";
}  // namespace bench

namespace {

using bench::die;
using bench::QuietStdout;

double g_ticks_per_us = 0;

double now_us() {
    LARGE_INTEGER t;
    (void)QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / g_ticks_per_us;
}

uint8_t g_record[144];
std::string g_work, g_pc_file, g_out_folder;

void prepare() {
    for (size_t i = 0; i < sizeof g_record; ++i) g_record[i] = static_cast<uint8_t>(i * 7 + 1);
    const bench::WorkFiles work = bench::prepare_work("bridge-work", g_record, sizeof g_record);
    g_work = work.folder;
    g_pc_file = work.pc_file;
    g_out_folder = work.out_folder;
}

void disk_call() {
    if (write_file_to_disk("abc", g_record, 144, g_pc_file.c_str(), g_out_folder.c_str()) != 0)
        die("write_file_to_disk failed");
}

void dongle_call(const char *stem) {
    if (write_file_to_dongle(stem, g_record, 144, g_pc_file.c_str(), "0:\\request\\", 2, 1) != 0)
        die("write_file_to_dongle failed");
}

double mean_us(int calls, void (*call)()) {
    const double start = now_us();
    for (int i = 0; i < calls; ++i) call();
    return (now_us() - start) / calls;
}

// Dongle writes per second from `threads` threads at once.
double calls_per_second(int threads, int calls) {
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const std::string stem = "t" + std::to_string(t);
            ++ready;
            while (!go) Sleep(0);
            for (int i = 0; i < calls; ++i) dongle_call(stem.c_str());
        });
    while (ready < threads) Sleep(1);
    const double start = now_us();
    go = true;
    for (std::thread &worker : workers) worker.join();
    return threads * calls / ((now_us() - start) / 1e6);
}

// ---- the parts of the bridge's share ---------------------------------------------

// The host's side of a call, without its pipes: what the DLL reads to send.
double host_side_us(int calls) {
    volatile size_t sink = 0;
    const double start = now_us();
    for (int i = 0; i < calls; ++i) {
        wchar_t directory[1024] = {};
        sink = sink + GetCurrentDirectoryW(1024, directory) + GetACP();
        wchar_t *block = GetEnvironmentStringsW();
        size_t units = 0;
        while (block[units] != 0) units += wcslen(block + units) + 1;
        sink = sink + units;
        (void)FreeEnvironmentStringsW(block);
    }
    return (now_us() - start) / calls;
}

// The two changes of current directory the helper makes in a call.
double directory_changes_us(int calls) {
    wchar_t here[MAX_PATH] = {};
    (void)GetCurrentDirectoryW(MAX_PATH, here);
    const std::wstring work(g_work.begin(), g_work.end());
    const double start = now_us();
    for (int i = 0; i < calls; ++i) {
        (void)SetCurrentDirectoryW(work.c_str());
        (void)SetCurrentDirectoryW(here);
    }
    return (now_us() - start) / calls;
}

// A child of this program that echoes every message back (--echo).
int echo(HANDLE in, HANDLE out) {
    char message[8192];
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, message, sizeof message, &got, nullptr) || got == 0) return 0;
        if (!WriteFile(out, message, got, &put, nullptr)) return 0;
    }
}

// A request of `size` bytes there and 8 bytes back, in µs.
double round_trip_us(int calls, size_t size, const std::wstring &program) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE to_read = nullptr, to_write = nullptr, from_read = nullptr, from_write = nullptr;
    if (!CreatePipe(&to_read, &to_write, &inheritable, 64 * 1024) ||
        !CreatePipe(&from_read, &from_write, &inheritable, 64 * 1024))
        die("cannot make pipes");
    (void)SetHandleInformation(to_write, HANDLE_FLAG_INHERIT, 0);
    (void)SetHandleInformation(from_read, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + program + L"\" --echo " +
                           std::to_wstring(reinterpret_cast<uintptr_t>(to_read)) + L" " +
                           std::to_wstring(reinterpret_cast<uintptr_t>(from_write));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &child))
        die("cannot start the echo");
    (void)CloseHandle(to_read);
    (void)CloseHandle(from_write);
    std::vector<char> request(size, 'x');
    char reply[8192];
    DWORD put = 0, got = 0;
    // The child echoes what it gets; 8 bytes of it stand for the result.
    const auto trip = [&] {
        (void)WriteFile(to_write, request.data(), static_cast<DWORD>(size), &put, nullptr);
        DWORD have = 0;
        while (have < size && ReadFile(from_read, reply, sizeof reply, &got, nullptr) && got != 0)
            have += got;
    };
    for (int i = 0; i < 20; ++i) trip();
    const double start = now_us();
    for (int i = 0; i < calls; ++i) trip();
    const double trip_us = (now_us() - start) / calls;
    (void)CloseHandle(to_write);
    (void)WaitForSingleObject(child.hProcess, 5000);
    (void)CloseHandle(child.hProcess);
    (void)CloseHandle(child.hThread);
    (void)CloseHandle(from_read);
    return trip_us;
}

size_t environment_bytes() {
    wchar_t *block = GetEnvironmentStringsW();
    size_t units = 0;
    while (block[units] != 0) units += wcslen(block + units) + 1;
    (void)FreeEnvironmentStringsW(block);
    return (units + 1) * 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--echo") == 0)
        return echo(reinterpret_cast<HANDLE>(std::strtoull(argv[2], nullptr, 10)),
                    reinterpret_cast<HANDLE>(std::strtoull(argv[3], nullptr, 10)));
    int calls = 300, threads = 16, thread_calls = 20;
    bool parts = false;
    wchar_t self[MAX_PATH] = {};
    (void)GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring echo_program = self;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) calls = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--thread-calls=", 15) == 0)
            thread_calls = std::atoi(argv[i] + 15);
        else if (std::strcmp(argv[i], "--parts") == 0) parts = true;
        else if (std::strncmp(argv[i], "--echo-program=", 15) == 0) {
            const std::string path = argv[i] + 15;
            echo_program.assign(path.begin(), path.end());
        }
        else die(std::string("unknown argument ") + argv[i]);
    }
    LARGE_INTEGER frequency;
    (void)QueryPerformanceFrequency(&frequency);
    g_ticks_per_us = static_cast<double>(frequency.QuadPart) / 1e6;
    prepare();

    double first_us = 0, disk_us = 0, dongle_us = 0, threaded = 0;
    {
        QuietStdout quiet;
        const double start = now_us();
        disk_call();
        first_us = now_us() - start;
        for (int i = 0; i < 20; ++i) disk_call(), dongle_call("dev1");
        disk_us = mean_us(calls, disk_call);
        dongle_us = mean_us(calls, [] { dongle_call("dev1"); });
        threaded = calls_per_second(threads, thread_calls);
    }
    std::printf("bits=%d first_us=%.1f disk_us=%.2f dongle_us=%.2f threads=%d calls_per_s=%.1f\n",
                static_cast<int>(sizeof(void *) * 8), first_us, disk_us, dongle_us, threads,
                threaded);
    if (parts) {
        const size_t request = 64 + 40 + 144 + 200 + environment_bytes();
        std::printf("host_side_us=%.2f round_trip_us=%.2f directory_changes_us=%.2f "
                    "request_bytes=%zu\n",
                    host_side_us(calls), round_trip_us(calls, request, echo_program),
                    directory_changes_us(calls), request);
    }
    return 0;
}
