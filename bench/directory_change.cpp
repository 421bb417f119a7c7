// What the helper's changes of current directory cost, and what part of it
// the path's form or the folder left to would spare: a 32-bit program (as
// the helper is), started in the folder a host would be in. For each way,
// 9 rounds (the ways in turns), each the median of 21 blocks of 20 times;
// it prints each way's median (lowest and highest round) and its ratio to
// the helper's way, paired by round.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double g_ticks_per_us = 0;

double now_us() {
    LARGE_INTEGER t;
    (void)QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / g_ticks_per_us;
}

template <typename Step>
double median_us(Step step) {
    constexpr int kBlock = 20;
    std::vector<double> blocks;
    for (int block = 0; block < 21; ++block) {
        const double start = now_us();
        for (int i = 0; i < kBlock; ++i) step();
        blocks.push_back((now_us() - start) / kBlock);
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks[blocks.size() / 2];
}

void change(const std::wstring &folder) { (void)SetCurrentDirectoryW(folder.c_str()); }

// The host's folder, this program's own, both as \\?\ paths, the drive's root.
struct Folders {
    std::wstring host, own, long_host, long_own, root;
};

const char *const kWays[] = {
    "enter the host's folder, leave to the own folder (the helper)",
    "the same by \\\\?\\ paths (no normalising)",
    "leave to the drive's root",
    "leave to C:\\",
    "one change (into the folder it is in)",
    "the folder opened and closed (CreateFileW, CloseHandle)",
    "the path made full (GetFullPathNameW)",
};

double time_way(size_t way, const Folders &f) {
    switch (way) {
    case 0: return median_us([&] { change(f.host), change(f.own); });
    case 1: return median_us([&] { change(f.long_host), change(f.long_own); });
    case 2: return median_us([&] { change(f.host), change(f.root); });
    case 3: return median_us([&] { change(f.host), change(L"C:\\"); });
    case 4: {
        change(f.host);
        const double us = median_us([&] { change(f.host); });
        change(f.own);
        return us;
    }
    case 5:
        return median_us([&] {
            const HANDLE folder =
                CreateFileW(f.host.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            (void)CloseHandle(folder);
        });
    default:
        return median_us([&] {
            wchar_t full[MAX_PATH];
            (void)GetFullPathNameW(f.host.c_str(), MAX_PATH, full, nullptr);
        });
    }
}

}  // namespace

int main() {
    LARGE_INTEGER frequency;
    (void)QueryPerformanceFrequency(&frequency);
    g_ticks_per_us = static_cast<double>(frequency.QuadPart) / 1e6;
    wchar_t text[MAX_PATH] = {};
    (void)GetCurrentDirectoryW(MAX_PATH, text);
    Folders f;
    f.host = text;
    (void)GetModuleFileNameW(nullptr, text, MAX_PATH);
    *std::wcsrchr(text, L'\\') = 0;
    f.own = text;
    f.long_host = L"\\\\?\\" + f.host;
    f.long_own = L"\\\\?\\" + f.own;
    f.root = f.host.substr(0, 3);
    change(f.own);

    constexpr size_t kCount = sizeof kWays / sizeof kWays[0], kRounds = 9;
    std::vector<double> times[kCount];
    for (size_t round = 0; round < kRounds; ++round)
        for (size_t way = 0; way < kCount; ++way) times[way].push_back(time_way(way, f));
    std::printf("| way | µs | ratio to the helper's |\n|---|---:|---:|\n");
    for (size_t way = 0; way < kCount; ++way) {
        std::vector<double> sorted = times[way], ratios;
        std::sort(sorted.begin(), sorted.end());
        for (size_t round = 0; round < kRounds; ++round)
            ratios.push_back(times[way][round] / times[0][round]);
        std::sort(ratios.begin(), ratios.end());
        std::printf("| %s | %.1f (%.1f–%.1f) | %.3f (%.3f–%.3f) |\n", kWays[way],
                    sorted[kRounds / 2], sorted[0], sorted[kRounds - 1], ratios[kRounds / 2],
                    ratios[0], ratios[kRounds - 1]);
    }
    return 0;
}
