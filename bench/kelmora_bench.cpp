// Benchmarks of the library through its shared object, each against a floor
// that does the same work without the library:
//   write_file_to_disk    vs  stat, open, fstat (a folder?), read 144, open
//                             O_TRUNC, write 140, close, close;
//   write_file_to_dongle  vs  opening, looking at (fstat) and reading the
//                             PC file, loading the device module (dlopen's
//                             own search), looking up its entry point,
//                             calling its operations in the library's order
//                             with the console trace, unloading it and
//                             closing the PC file;
//   log_failure (through write_file_to_disk refusing a null name)
//                         vs  localtime_r, open O_RDWR | O_APPEND | O_CREAT
//                             | O_NONBLOCK, fstat (a regular file?), the
//                             look at the last byte (lseek SEEK_END and a
//                             one-byte pread), one write, close.
// The library call and its floor alternate call by call inside one loop, so
// both see the same machine state; a repetition's ratio is their mean
// times' quotient, and the table gives the median over the repetitions.
//
// Heap allocations are counted during the measured loop by interposing
// malloc, calloc, realloc and operator new, and split by the caller's
// address into the library's own code and everything else (simulator,
// C and C++ runtime, loader). A short pass after the loop names the object
// each allocation came from.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "device_session.h"
#include "kelmora_vedorur.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *pointer, size_t size);
extern "C" void *__libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void *pointer);

// ---- allocation counting ------------------------------------------------------

namespace counting {

enum Phase { kIdle, kLibrary, kFloor };

// Written only by the benchmark thread; the library and the simulator
// start no threads.
Phase g_phase = kIdle;
uint64_t g_library_total = 0;  // during library calls
uint64_t g_library_own = 0;    // ... made by the library's own code
uint64_t g_floor_total = 0;    // during floor calls
uintptr_t g_own_start = 0;     // the library's code
uintptr_t g_own_end = 0;

// While sampling, each allocation is charged to the object its caller lies
// in, named at once (the device module is gone after the call).
struct ObjectCount {
    char name[64];
    uint64_t count;
};
constexpr size_t kObjects = 16;
bool g_sampling = false;
ObjectCount g_objects[kObjects];
size_t g_object_count = 0;

void charge(void *caller) {
    Dl_info info;
    const char *name = "unknown";
    if (::dladdr(caller, &info) != 0 && info.dli_fname != nullptr) {
        const char *slash = std::strrchr(info.dli_fname, '/');
        name = slash != nullptr ? slash + 1 : info.dli_fname;
    }
    for (size_t i = 0; i < g_object_count; ++i) {
        if (std::strcmp(g_objects[i].name, name) == 0) {
            ++g_objects[i].count;
            return;
        }
    }
    if (g_object_count == kObjects) return;
    ObjectCount &entry = g_objects[g_object_count++];
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.count = 1;
}

inline void note(void *caller) {
    if (g_phase == kIdle) return;
    if (g_phase == kFloor) {
        ++g_floor_total;
        return;
    }
    ++g_library_total;
    const auto address = reinterpret_cast<uintptr_t>(caller);
    if (address >= g_own_start && address < g_own_end) ++g_library_own;
    if (g_sampling) charge(caller);
}

// Finds the executable segment of the loaded library.
int find_library(struct dl_phdr_info *info, size_t, void *) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libkelmora_vedorur.so") == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            g_own_start = info->dlpi_addr + segment.p_vaddr;
            g_own_end = g_own_start + segment.p_memsz;
        }
    }
    return 1;
}

}  // namespace counting

extern "C" void *malloc(size_t size) {
    counting::note(__builtin_return_address(0));
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
    counting::note(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *pointer, size_t size) {
    counting::note(__builtin_return_address(0));
    return __libc_realloc(pointer, size);
}
extern "C" void free(void *pointer) { __libc_free(pointer); }

namespace {
void *allocate(size_t size, void *caller) {
    counting::note(caller);
    void *pointer = __libc_malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}
void *allocate_aligned(size_t size, std::align_val_t alignment, void *caller) {
    counting::note(caller);
    void *pointer = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}
}  // namespace

void *operator new(size_t size) { return allocate(size, __builtin_return_address(0)); }
void *operator new[](size_t size) { return allocate(size, __builtin_return_address(0)); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    counting::note(__builtin_return_address(0));
    return __libc_malloc(size == 0 ? 1 : size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    counting::note(__builtin_return_address(0));
    return __libc_malloc(size == 0 ? 1 : size);
}
void *operator new(size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment, __builtin_return_address(0));
}
void *operator new[](size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment, __builtin_return_address(0));
}
void operator delete(void *pointer) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer) noexcept { __libc_free(pointer); }
void operator delete(void *pointer, size_t) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer, size_t) noexcept { __libc_free(pointer); }
void operator delete(void *pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete(void *pointer, size_t, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer, size_t, std::align_val_t) noexcept { __libc_free(pointer); }

// ---- fixtures -------------------------------------------------------------------

namespace {

const std::string kWork = KBENCH_WORK;
const std::string kLogFile = std::string(KELMORA_LOG_DIR) + "/log.txt";
using bench::kOpenArg;

uint8_t g_record[144];
std::string g_pc_file;
std::string g_out_folder;  // with its closing separator
std::string g_out_file;

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "kelmora_bench: %s\n", message.c_str());
    std::exit(2);
}

void prepare_files() {
    for (size_t i = 0; i < sizeof g_record; ++i) g_record[i] = static_cast<uint8_t>(i * 7 + 1);
    g_record[0] = 0x0A, g_record[1] = 0x0B, g_record[2] = 0x0C, g_record[3] = 0x0D;
    (void)::mkdir(kWork.c_str(), 0755);
    (void)::mkdir(KELMORA_LOG_DIR, 0755);
    g_pc_file = kWork + "/record.bin";
    g_out_folder = kWork + "/out/";
    g_out_file = g_out_folder + "abc_0a0b0c0d_response.txt";
    (void)::mkdir(g_out_folder.c_str(), 0755);
    const int fd = ::open(g_pc_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, g_record, sizeof g_record) != static_cast<ssize_t>(sizeof g_record))
        die("cannot write " + g_pc_file);
    ::close(fd);
    ::setenv("VEDORUR_SIM_DISK", (kWork + "/disk").c_str(), 1);
    ::unsetenv("VEDORUR_SIM_JOURNAL");
    ::unsetenv("VEDORUR_SIM_FAIL");
    ::unsetenv("VEDORUR_SIM_WITHHOLD");
    ::unsetenv("VEDORUR_SIM_SIZE");
}

// The library prints its console trace; it goes to /dev/null while a
// benchmark runs, so that the report stays readable.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        (void)::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        (void)::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int saved_;
};

// ---- the floors -------------------------------------------------------------------

void disk_floor() {
    struct stat info;
    if (::stat(g_out_folder.c_str(), &info) != 0) (void)::mkdir(g_out_folder.c_str(), 0777);
    const int pc = ::open(g_pc_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat pc_info;
    benchmark::DoNotOptimize(::fstat(pc, &pc_info));
    uint8_t record[144] = {};
    benchmark::DoNotOptimize(::read(pc, record, sizeof record));
    const int out = ::open(g_out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(::write(out, record + 4, 140));
    ::close(out);
    ::close(pc);
}

const char16_t kDevicePath[] = u"0:\\request\\dev1_0a0b0c0d_request.txt";
const char kDevicePathText[] = "0:\\request\\dev1_0a0b0c0d_request.txt";

const char16_t kRequestFolder[] = u"0:\\request";
const char16_t kResponseFolder[] = u"0:\\response";

void dongle_floor() {
    const int pc = ::open(g_pc_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat pc_info;
    benchmark::DoNotOptimize(::fstat(pc, &pc_info));
    uint8_t record[144] = {};
    benchmark::DoNotOptimize(::read(pc, record, sizeof record));

    void *module = ::dlopen("libVEDorur.so", RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) die("cannot load libVEDorur.so (LD_LIBRARY_PATH?)");
    const auto entry = vedorur::slot_as<vedorur::DllGetClassObjectFn>(
        ::dlsym(module, vedorur::kEntryPointName));
    const char16_t *const folders[2] = {kRequestFolder, kResponseFolder};
    const auto trace_path = [](const char16_t *) {
        std::printf("%s%s%s", "response_filepath is ", kDevicePathText, "\n");
        std::fflush(stdout);
    };
    benchmark::DoNotOptimize(
        bench::device_session(entry, kDevicePath, folders, record, trace_path));
    ::dlclose(module);
    ::close(pc);
}

// A line as long as the library's, appended the way it appends.
std::string g_log_line;

void log_floor() {
    const std::time_t now = std::time(nullptr);
    struct tm parts;
    benchmark::DoNotOptimize(::localtime_r(&now, &parts));
    const int fd =
        ::open(kLogFile.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat info;
    benchmark::DoNotOptimize(::fstat(fd, &info));
    const off_t end = ::lseek(fd, 0, SEEK_END);
    char last = 0;
    benchmark::DoNotOptimize(::pread(fd, &last, 1, end - 1));
    benchmark::DoNotOptimize(::write(fd, g_log_line.data(), g_log_line.size()));
    ::close(fd);
}

// ---- the library calls -------------------------------------------------------------

void disk_call() {
    if (write_file_to_disk("abc", g_record, 144, g_pc_file.c_str(), g_out_folder.c_str()) != 0)
        die("write_file_to_disk failed");
}

void dongle_call() {
    if (write_file_to_dongle("dev1", g_record, 144, g_pc_file.c_str(), "0:\\request\\", 2, kOpenArg) != 0)
        die("write_file_to_dongle failed");
}

void log_call() {
    if (write_file_to_disk(nullptr, g_record, 144, g_pc_file.c_str(), g_out_folder.c_str()) != -1)
        die("write_file_to_disk accepted a null name");
}

void trim_log() { (void)::truncate(kLogFile.c_str(), 0); }

// ---- the comparison ------------------------------------------------------------------

struct Result {
    double library_us = 0;
    double floor_us = 0;
    double ratio = 0;                // library_us / floor_us
    double library_allocations = 0;  // per call, all of them
    double library_own = 0;          // per call, by the library's code
    double floor_allocations = 0;    // per call
    std::map<std::string, double> by_object;  // per call, sampled after the loop
};
std::map<std::string, std::vector<Result>> g_results;  // one per repetition

double now_ns() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

template <typename Library, typename Floor>
void compare(benchmark::State &state, const char *name, Library library, Floor floor,
             void (*between)() = nullptr) {
    QuietStdout quiet;
    for (int i = 0; i < 20; ++i) library(), floor();  // steady state: folders, caches, time zone
    if (between != nullptr) between();

    counting::g_library_total = counting::g_library_own = counting::g_floor_total = 0;
    double library_ns = 0;
    double floor_ns = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        // Alternate which goes first, so neither always runs in the other's wake.
        const bool library_first = (calls & 1) == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool is_library = (turn == 0) == library_first;
            counting::g_phase = is_library ? counting::kLibrary : counting::kFloor;
            const double start = now_ns();
            if (is_library)
                library();
            else
                floor();
            const double elapsed = now_ns() - start;
            counting::g_phase = counting::kIdle;
            (is_library ? library_ns : floor_ns) += elapsed;
        }
        ++calls;
        if (between != nullptr && calls % 4096 == 0) between();
    }

    Result result;
    const auto per_call = [calls](double total) { return calls == 0 ? 0 : total / static_cast<double>(calls); };
    result.library_us = per_call(library_ns) / 1000;
    result.floor_us = per_call(floor_ns) / 1000;
    result.ratio = result.floor_us > 0 ? result.library_us / result.floor_us : 0;
    result.library_allocations = per_call(static_cast<double>(counting::g_library_total));
    result.library_own = per_call(static_cast<double>(counting::g_library_own));
    result.floor_allocations = per_call(static_cast<double>(counting::g_floor_total));

    // Which objects the library call's allocations come from.
    constexpr int kSampleCalls = 16;
    counting::g_object_count = 0;
    counting::g_sampling = true;
    counting::g_phase = counting::kLibrary;
    for (int i = 0; i < kSampleCalls; ++i) library();
    counting::g_phase = counting::kIdle;
    counting::g_sampling = false;
    for (size_t i = 0; i < counting::g_object_count; ++i)
        result.by_object[counting::g_objects[i].name] =
            static_cast<double>(counting::g_objects[i].count) / kSampleCalls;
    if (between != nullptr) between();

    state.counters["library_us"] = result.library_us;
    state.counters["floor_us"] = result.floor_us;
    state.counters["ratio"] = result.ratio;
    state.counters["allocs_library_own"] = result.library_own;
    state.counters["allocs_during_call"] = result.library_allocations;
    state.counters["allocs_floor"] = result.floor_allocations;
    g_results[name].push_back(result);
}

void BM_write_file_to_disk(benchmark::State &state) {
    compare(state, "write_file_to_disk", disk_call, disk_floor);
}
void BM_write_file_to_dongle(benchmark::State &state) {
    compare(state, "write_file_to_dongle", dongle_call, dongle_floor);
}
void BM_log_failure(benchmark::State &state) {
    compare(state, "log_failure", log_call, log_floor, trim_log);
}

BENCHMARK(BM_write_file_to_disk)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_write_file_to_dongle)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_log_failure)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// The repetition with the median ratio.
const Result &median_run(std::vector<Result> &runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Result &a, const Result &b) { return a.ratio < b.ratio; });
    return runs[runs.size() / 2];
}

void print_table() {
    std::printf("\nPOSIX shared object: the repetition with the median ratio of each\n");
    std::printf("\n| benchmark | library µs/call | floor µs/call | ratio | ratio, lowest to highest repetition | target | heap allocations per call: library's own code | during the call, all | of which by object | floor |\n");
    std::printf("|---|---:|---:|---:|---|---|---:|---:|---|---:|\n");
    for (const char *name : {"write_file_to_disk", "write_file_to_dongle", "log_failure"}) {
        const auto found = g_results.find(name);
        if (found == g_results.end() || found->second.empty()) continue;
        const Result &r = median_run(found->second);
        const double lowest = found->second.front().ratio;
        const double highest = found->second.back().ratio;
        std::string objects;
        for (const auto &[object, count] : r.by_object) {
            char text[128];
            std::snprintf(text, sizeof text, "%s%s %.1f", objects.empty() ? "" : ", ", object.c_str(), count);
            objects += text;
        }
        std::printf("| %s | %.2f | %.2f | %.3f | %.3f to %.3f | %s | %.2f | %.2f | %s | %.2f |\n", name,
                    r.library_us, r.floor_us, r.ratio, lowest, highest,
                    r.ratio <= 1.05 ? "met" : "over 1.05", r.library_own,
                    r.library_allocations, objects.empty() ? "none" : objects.c_str(), r.floor_allocations);
    }
}

}  // namespace

int main(int argc, char **argv) {
    prepare_files();
    // Sets g_log_line to a line as long as the one the library writes.
    trim_log();
    (void)write_file_to_disk(nullptr, g_record, 144, g_pc_file.c_str(), g_out_folder.c_str());
    {
        const int fd = ::open(kLogFile.c_str(), O_RDONLY | O_CLOEXEC);
        char line[512] = {};
        const ssize_t size = fd < 0 ? -1 : ::read(fd, line, sizeof line);
        if (size <= 0) die("the library wrote no log line to " + kLogFile);
        ::close(fd);
        g_log_line.assign(line, static_cast<size_t>(size));
    }
    ::dl_iterate_phdr(counting::find_library, nullptr);
    if (counting::g_own_start == 0) die("libkelmora_vedorur.so is not loaded");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    trim_log();
    return 0;
}
