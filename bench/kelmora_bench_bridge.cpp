// The cost of the bridge of 64-bit hosts: the same calls timed from a 32-bit
// host (the 32-bit DLL) and from a 64-bit host (the 64-bit DLL and its
// helper). Built by both Windows builds; scripts/bench windows runs the two
// in turns and takes the medians and the rounds' paired ratios.
//
// One run: the first call (for the 64-bit DLL, the helper's start), then
// `--calls` calls of each export one after the other (the median of blocks
// of 20), then three times 16 threads (`--threads`) making
// `--thread-calls` dongle writes each at once (the median of the three), with
// standard output (the trace) sent to a file (`--output=file`, the default)
// or to NUL (`--output=nul`). It prints one line of figures. With
// `--floor=PROGRAM` (a trivial 32-bit program) it first times that
// program's start and end from this one, the floor of the helper's start.
// With `--relative` the PC file and the disk write's folder are named
// relative to the current directory.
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

double g_ticks_per_us = 0;

double now_us() {
    LARGE_INTEGER t;
    (void)QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / g_ticks_per_us;
}

uint8_t g_record[144];
std::string g_work, g_pc_file, g_out_folder;

void prepare(bool relative) {
    for (size_t i = 0; i < sizeof g_record; ++i) g_record[i] = static_cast<uint8_t>(i * 7 + 1);
    const bench::WorkFiles work = bench::prepare_work("bridge-work", g_record, sizeof g_record);
    g_work = work.folder;
    g_pc_file = relative ? "bridge-work\\record.bin" : work.pc_file;
    g_out_folder = relative ? "bridge-work\\out\\" : work.out_folder;
}

void disk_call() {
    if (write_file_to_disk("abc", g_record, 144, g_pc_file.c_str(), g_out_folder.c_str()) != 0)
        die("write_file_to_disk failed");
}

void dongle_call(const char *stem) {
    if (write_file_to_dongle(stem, g_record, 144, g_pc_file.c_str(), "0:\\request\\", 2, 1) != 0)
        die("write_file_to_dongle failed");
}

// The time of one call: the median of the means of blocks of 20 calls, so
// that a burst of other work on the machine spoils a block, not the run.
double mean_us(int calls, void (*call)()) {
    constexpr int kBlock = 20;
    std::vector<double> blocks;
    for (int done = 0; done < calls; done += kBlock) {
        const double start = now_us();
        for (int i = 0; i < kBlock; ++i) call();
        blocks.push_back((now_us() - start) / kBlock);
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks[blocks.size() / 2];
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

// The start and end of `program` from this process, in µs: the median of
// `times`.
double floor_us(const std::wstring &program, int times) {
    std::vector<double> taken;
    for (int i = 0; i < times; ++i) {
        std::wstring command = L"\"" + program + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child = {};
        const double start = now_us();
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &child))
            die("cannot start the floor's program");
        (void)WaitForSingleObject(child.hProcess, INFINITE);
        taken.push_back(now_us() - start);
        (void)CloseHandle(child.hProcess);
        (void)CloseHandle(child.hThread);
    }
    std::sort(taken.begin(), taken.end());
    return taken[taken.size() / 2];
}

// Standard output to `path` for the object's life (the C runtime's, which
// the library and this program share).
class StdoutTo {
public:
    explicit StdoutTo(const std::string &path) {
        std::fflush(stdout);
        saved_ = ::_dup(1);
        const int file = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0644);
        if (file < 0) die("cannot open " + path);
        (void)::_dup2(file, 1);
        (void)::_close(file);
    }
    ~StdoutTo() {
        std::fflush(stdout);
        (void)::_dup2(saved_, 1);
        (void)::_close(saved_);
    }
    StdoutTo(const StdoutTo &) = delete;
    StdoutTo &operator=(const StdoutTo &) = delete;

private:
    int saved_;
};

}  // namespace

int main(int argc, char **argv) {
    int calls = 300, threads = 16, thread_calls = 20;
    bool to_file = true, relative = false;
    std::wstring floor_program;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) calls = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--thread-calls=", 15) == 0)
            thread_calls = std::atoi(argv[i] + 15);
        else if (std::strcmp(argv[i], "--output=file") == 0) to_file = true;
        else if (std::strcmp(argv[i], "--output=nul") == 0) to_file = false;
        else if (std::strcmp(argv[i], "--relative") == 0) relative = true;
        else if (std::strncmp(argv[i], "--floor=", 8) == 0) {
            const std::string path = argv[i] + 8;
            floor_program.assign(path.begin(), path.end());
        }
        else die(std::string("unknown argument ") + argv[i]);
    }
    LARGE_INTEGER frequency;
    (void)QueryPerformanceFrequency(&frequency);
    g_ticks_per_us = static_cast<double>(frequency.QuadPart) / 1e6;
    prepare(relative);

    const double floor = floor_program.empty() ? 0 : floor_us(floor_program, 5);
    double first_us = 0, disk_us = 0, dongle_us = 0, threaded = 0;
    {
        StdoutTo quiet(to_file ? g_work + "\\stdout.txt" : std::string("NUL"));
        const double start = now_us();
        disk_call();
        first_us = now_us() - start;
        for (int i = 0; i < 20; ++i) disk_call(), dongle_call("dev1");
        disk_us = mean_us(calls, disk_call);
        dongle_us = mean_us(calls, [] { dongle_call("dev1"); });
        double rates[3] = {};
        for (double &rate : rates) rate = calls_per_second(threads, thread_calls);
        std::sort(rates, rates + 3);
        threaded = rates[1];
    }
    std::printf("bits=%d output=%s first_us=%.1f start_us=%.1f floor_us=%.1f disk_us=%.2f "
                "dongle_us=%.2f threads=%d calls_per_s=%.1f\n",
                static_cast<int>(sizeof(void *) * 8), to_file ? "file" : "nul", first_us,
                first_us - disk_us, floor, disk_us, dongle_us, threads, threaded);
    return 0;
}
