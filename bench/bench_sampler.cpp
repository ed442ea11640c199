// SPDX-License-Identifier: MIT
// Cost of one sample with a near-zero window against two floors in bare C
// (bench/floors.h): A opens every file each time it reads it, B keeps the
// io descriptors from one reading to the next. Each runs at this machine's
// process count and with 4000 and 16000 idle processes more, which the
// benchmark starts and always stops. After the Google Benchmark runs,
// paired rounds give the CPU ratios (medians), and the peak RSS of a
// console run is set against that of `iotally --version`.
#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "bench/run_figures.h"
#include "sampler/proc_sampler.h"
#include "tests/support/idle_processes.h"

namespace {

constexpr double near_zero_window = 1e-9;
constexpr std::array<int, 3> extra_counts = {0, 4000, 16000};
constexpr int paired_rounds = 21;
constexpr int rss_runs = 5;

void hold_idle(int count) { hold_idle_processes(IOTALLY_IDLE_PROCESSES, count); }

int sample_once() { return take_sample(near_zero_window).processes_sampled; }

void run_loop(benchmark::State& state, int (*sample)()) {
    hold_idle(static_cast<int>(state.range(0)));
    int processes = 0;
    for (auto _ : state) {
        processes = sample();
        benchmark::DoNotOptimize(processes);
    }
    state.counters["processes"] = processes;
}

void BM_TakeSample(benchmark::State& state) { run_loop(state, sample_once); }
void BM_FloorB_KeptDescriptors(benchmark::State& state) { run_loop(state, floor_kept_descriptors); }
void BM_FloorA_OpenEachTime(benchmark::State& state) { run_loop(state, floor_open_each_time); }

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Paired {
    int extra = 0;
    int processes = 0;
    double sample = 0, floor_b = 0, floor_a = 0;  // median CPU seconds
    double to_b = 0, to_a = 0;                    // medians of the per-round ratios
};

// Rounds of the three, in turns so that none always goes first.
Paired measure_paired(int extra) {
    hold_idle(extra);
    int (*const ways[3])() = {sample_once, floor_kept_descriptors, floor_open_each_time};
    for (int warm = 0; warm < 3; ++warm)
        for (auto way : ways) way();
    std::vector<double> cpu[3], to_b, to_a;
    Paired paired;
    paired.extra = extra;
    for (int round = 0; round < paired_rounds; ++round) {
        double spent[3];
        for (int turn = 0; turn < 3; ++turn) {
            const int way = (round + turn) % 3;
            const double start = cpu_seconds();
            const int processes = ways[way]();
            spent[way] = cpu_seconds() - start;
            if (way == 0) paired.processes = processes;
        }
        for (int way = 0; way < 3; ++way) cpu[way].push_back(spent[way]);
        to_b.push_back(spent[0] / spent[1]);
        to_a.push_back(spent[0] / spent[2]);
    }
    paired.sample = median(cpu[0]);
    paired.floor_b = median(cpu[1]);
    paired.floor_a = median(cpu[2]);
    paired.to_b = median(to_b);
    paired.to_a = median(to_a);
    return paired;
}

void print_paired(const std::vector<Paired>& rows) {
    std::printf("\nCPU of one near-zero-window sample, medians of %d paired rounds\n", paired_rounds);
    std::printf("  %6s %9s %10s %10s %10s %9s %9s %11s\n", "extra", "processes", "sample ms", "B ms", "A ms",
                "sample/B", "sample/A", "us/process");
    for (const Paired& row : rows)
        std::printf("  %6d %9d %10.3f %10.3f %10.3f %9.3f %9.3f %11.3f\n", row.extra, row.processes,
                    row.sample * 1e3, row.floor_b * 1e3, row.floor_a * 1e3, row.to_b, row.to_a,
                    row.sample * 1e6 / std::max(row.processes, 1));
    std::printf("  sample/B is to stay at or under 1.1 at every count\n");
    const Paired& small = rows[1];
    const Paired& large = rows[2];
    const double per_small = small.sample / std::max(small.processes, 1);
    const double per_large = large.sample / std::max(large.processes, 1);
    std::printf("CPU per process, %d extra against %d extra: %.3f (at most 1.2)\n", large.extra, small.extra,
                per_large / per_small);
}

long peak_rss(const std::vector<std::string>& args) {
    return median_peak_rss_kib(IOTALLY_PEAK_RSS, IOTALLY_BINARY, args, rss_runs);
}

void print_rss() {
    std::printf("\nPeak RSS in KiB, medians of %d runs (iotally -n 10 --interval 0.001 against --version)\n",
                rss_runs);
    std::printf("  %6s %10s %12s %11s %9s\n", "extra", "--version", "console run", "difference", "at most");
    for (int extra : extra_counts) {
        hold_idle(extra);
        const long version = peak_rss({"--version"});
        const long console = peak_rss({"-n", "10", "--interval", "0.001"});
        const long limit = extra == 4000 ? 512 : extra == 16000 ? 1536 : 0;
        std::printf("  %6d %10ld %12ld %11ld %9s\n", extra, version, console, console - version,
                    limit ? std::to_string(limit).c_str() : "-");
    }
}

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_TIMERSLACK, 1UL);  // the near-zero sleep should cost next to nothing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // By count, so the idle processes start once for each.
    for (int extra : extra_counts) {
        benchmark::RegisterBenchmark("BM_TakeSample", BM_TakeSample)->Arg(extra)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FloorB_KeptDescriptors", BM_FloorB_KeptDescriptors)
            ->Arg(extra)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FloorA_OpenEachTime", BM_FloorA_OpenEachTime)
            ->Arg(extra)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    std::vector<Paired> rows;
    for (int extra : extra_counts) rows.push_back(measure_paired(extra));
    print_paired(rows);
    print_rss();
    hold_idle(0);
    benchmark::Shutdown();
    return 0;
}
