// kelmora-send's core. explain --summary on a generated log of a million
// lines, against a floor that reads the same file line by line and does
// nothing else; each reports lines per second. The module-file reader on a
// crafted export table of 65,536 entries, against a floor that reads each
// entry of its tables once. The ratios of the medians are printed at the
// end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "module_reader.h"
#include "diag/failures.h"
#include "diag/log.h"
#include "explain.h"
#include "unit/crafted_pe.h"

namespace {

constexpr size_t kLines = 1'000'000;

// A log as the field sends it: failures of every site over a month, and
// one line in a thousand that is not a log line (cut short by a full disk).
const std::string &log_path() {
    static const std::string path = [] {
        std::filesystem::create_directories(KBENCH_WORK);
        const std::string file = std::string(KBENCH_WORK) + "/million-line-log.txt";
        std::FILE *out = std::fopen(file.c_str(), "wb");
        if (out == nullptr) std::abort();
        char line[kelmora::kLogLineSize] = {};
        for (size_t i = 0; i < kLines; ++i) {
            if (i % 1000 == 999) {
                std::fputs("[2026/12/1 08:0\n", out);
                continue;
            }
            const kelmora::FailureSite &row =
                kelmora::kFailureSites[(i * 7 + i / 13) % kelmora::kFailureSiteCount];
            const kelmora::platform::LocalTime time = {
                2026, 12, static_cast<int>(1 + i * 31 / kLines), static_cast<int>(i / 3600 % 24),
                static_cast<int>(i / 60 % 60), static_cast<int>(i % 60)};
            const size_t size = kelmora::format_log_line(line, sizeof line, time, row.function,
                                                         row.site, row.message,
                                                         static_cast<int32_t>(i % 200), "\r\n");
            std::fwrite(line, 1, size, out);
        }
        std::fclose(out);
        return file;
    }();
    return path;
}

double g_summary_ns = 0;
double g_floor_ns = 0;

void BM_explain_summary(benchmark::State &state) {
    const std::string &path = log_path();
    size_t lines = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const kelmora::send::Summary summary = kelmora::send::summarize_lines(in);
        lines = summary.log_lines + summary.stray_lines + summary.blank_lines;
        benchmark::DoNotOptimize(summary.causes.data());
    }
    if (lines != kLines) state.SkipWithError("the summary did not count every line");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(lines),
                           benchmark::Counter::kIsRate);
}

// The floor: the same file, read line by line.
void BM_read_lines_floor(benchmark::State &state) {
    const std::string &path = log_path();
    size_t lines = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        lines = 0;
        while (std::getline(in, line)) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(lines),
                           benchmark::Counter::kIsRate);
}

BENCHMARK(BM_explain_summary)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5);
BENCHMARK(BM_read_lines_floor)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5);

// Medians in the benchmarks' unit, milliseconds.
double g_exports_ms = 0;
double g_exports_floor_ms = 0;

void BM_crafted_exports(benchmark::State &state) {
    const std::string bytes = kt::crafted_pe();
    for (auto _ : state) {
        const kelmora::send::BinaryInfo info = kelmora::send::parse_binary(bytes);
        benchmark::DoNotOptimize(info.exports.data());
    }
}

// The floor: each entry of the function, name and ordinal tables read once.
void BM_export_tables_floor(benchmark::State &state) {
    const std::string bytes = kt::crafted_pe();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    constexpr size_t kTables = 0x400 + 40;
    const size_t end = bytes.size();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t at = kTables; at < end; ++at) sum += data[at];
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_crafted_exports)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_export_tables_floor)->Unit(benchmark::kMillisecond)->Repetitions(5);

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double ns = run.GetAdjustedRealTime();
            if (run.benchmark_name().starts_with("BM_explain_summary")) g_summary_ns = ns;
            if (run.benchmark_name().starts_with("BM_read_lines_floor")) g_floor_ns = ns;
            if (run.benchmark_name().starts_with("BM_crafted_exports")) g_exports_ms = ns;
            if (run.benchmark_name().starts_with("BM_export_tables_floor")) g_exports_floor_ms = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_summary_ns > 0 && g_floor_ns > 0)
        std::printf("\n| benchmark | lines | summary ms | floor ms (getline only) | ratio | lines per second |\n"
                    "|---|---|---|---|---|---|\n"
                    "| explain --summary | %zu | %.0f | %.0f | %.2f | %.2f million |\n",
                    kLines, g_summary_ns, g_floor_ns, g_summary_ns / g_floor_ns,
                    static_cast<double>(kLines) / g_summary_ns / 1e3);
    if (g_exports_ms > 0 && g_exports_floor_ms > 0)
        std::printf("\n| benchmark | exports | reader ms | floor ms (each byte once) | ratio |\n"
                    "|---|---|---|---|---|\n"
                    "| crafted export table | 65536 | %.2f | %.2f | %.1f |\n",
                    g_exports_ms, g_exports_floor_ms, g_exports_ms / g_exports_floor_ms);
    return 0;
}
