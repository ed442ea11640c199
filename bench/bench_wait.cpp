// SPDX-License-Identifier: MIT
// What the I/O wait costs, both sides of each ratio in the same run and the
// same build, with 4000 extra idle processes and delay accounting on for
// the run (the old setting is put back by a parent process on every way
// out; without it --wait reads no thread at all and the ratios would say
// nothing):
// - CPU per report of a watch run with a near-zero window, --wait against
//   the same without it, kept descriptors in both. A report's cost is the
//   difference between a run of 21 reports and one of 1, divided by 20, so
//   that start-up does not count; 9 rounds taking turns at going first,
//   the median of the per-round ratios. At most 1.6;
// - a one-shot report with a near-zero window, --wait against without, the
//   median of 15 pairs;
// - the C floors: floor_wait (io and every thread's stat on kept
//   descriptors) against floor_watch (io alone), what reading every
//   thread's stat costs at the least; floor_wait gated (schedstat of every
//   thread, stat only of those scheduled in since, as the program reads
//   them) against floor_watch, the least the program's way can cost; and
//   the program's --wait report against the gated floor.
// Also the time to parse one stat line. The figures hold where the hard
// descriptor limit has room for two files a process beside its io file;
// past it the runs with --wait open files afresh, and the output says so.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/run_cost.h"
#include "bench/run_figures.h"
#include "sampler/task_stat.h"
#include "tests/support/idle_processes.h"
#include "tests/support/kernel_setting.h"

namespace {

constexpr int extra_processes = 4000;
constexpr int rounds = 9;
constexpr int pairs = 15;
constexpr int reports = 20;
constexpr const char* near_zero_window = "0.000001";

std::vector<std::string> watch(int count, bool wait) {
    std::vector<std::string> args = {IOTALLY_BINARY, "--watch", "--count", std::to_string(count), "--interval",
                                     near_zero_window};
    if (wait) args.emplace_back("--wait");
    return args;
}

std::vector<std::string> watch_plain(int count) { return watch(count, false); }
std::vector<std::string> watch_wait(int count) { return watch(count, true); }
std::vector<std::string> floor_io(int count) { return {FLOOR_WATCH_BINARY, std::to_string(count), "10"}; }
std::vector<std::string> floor_stat(int count) { return {FLOOR_WAIT_BINARY, std::to_string(count), "10"}; }
std::vector<std::string> floor_gated(int count) {
    return {FLOOR_WAIT_BINARY, std::to_string(count), "10", "gated"};
}

// CPU seconds of one report: (reports + 1 runs less 1 run) / reports.
double per_report(std::vector<std::string> (*command)(int)) {
    return (run_for_cost(command(reports + 1)).cpu_seconds - run_for_cost(command(1)).cpu_seconds) / reports;
}

struct Paired {
    std::vector<double> ratios;
    double first_ms = 0, second_ms = 0;  // medians
};

// Pairs of figures taking turns at going first; ratios second / first.
template <class First, class Second>
Paired paired(int count, First first, Second second) {
    Paired p;
    std::vector<double> a_ms, b_ms;
    for (int i = 0; i < count; ++i) {
        double a = 0, b = 0;
        if (i % 2 == 0) a = first();
        b = second();
        if (i % 2 == 1) a = first();
        a_ms.push_back(a * 1e3);
        b_ms.push_back(b * 1e3);
        if (a > 0) p.ratios.push_back(b / a);
    }
    p.first_ms = median(a_ms);
    p.second_ms = median(b_ms);
    return p;
}

void print_paired(const char* name, const char* first, const char* second, const Paired& p) {
    const auto [low, high] = std::minmax_element(p.ratios.begin(), p.ratios.end());
    std::printf("  %-31s %-8s %8.3f ms  %-10s %8.3f ms  ratio median %.3f (spread %.3f to %.3f)\n", name, first,
                p.first_ms, second, p.second_ms, median(p.ratios), p.ratios.empty() ? 0.0 : *low,
                p.ratios.empty() ? 0.0 : *high);
}

// Numeric entries of /proc now.
int processes_listed() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
        ::closedir(dir);
    }
    return count;
}

void print_costs() {
    hold_idle_processes(IOTALLY_IDLE_PROCESSES, extra_processes);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("\nCPU with %d extra idle processes (%d listed, descriptors up to %llu), delay accounting on; "
                "medians\n",
                extra_processes, processes_listed(), static_cast<unsigned long long>(limit.rlim_max));
    if (3 * static_cast<rlim_t>(processes_listed()) > limit.rlim_max)
        std::printf("  (fewer descriptors than three a process: past them --wait opens files afresh)\n");
    const Paired watch_ratio = paired(rounds, [] { return per_report(watch_plain); }, [] { return per_report(watch_wait); });
    print_paired("watch, per report", "without", "--wait", watch_ratio);
    const Paired one_shot = paired(
        pairs, [] { return run_for_cost({IOTALLY_BINARY, "-n", "10", "--interval", near_zero_window}).cpu_seconds; },
        [] { return run_for_cost({IOTALLY_BINARY, "-n", "10", "--interval", near_zero_window, "--wait"}).cpu_seconds; });
    print_paired("one-shot, near-zero window", "without", "--wait", one_shot);
    const Paired every_stat = paired(rounds, [] { return per_report(floor_io); }, [] { return per_report(floor_stat); });
    print_paired("C floors, per report", "io", "io + stat", every_stat);
    const Paired gated = paired(rounds, [] { return per_report(floor_io); }, [] { return per_report(floor_gated); });
    print_paired("C floors, per report", "io", "io + gated", gated);
    const Paired against_floor =
        paired(rounds, [] { return per_report(floor_gated); }, [] { return per_report(watch_wait); });
    print_paired("--wait against the gated floor", "floor", "--wait", against_floor);
    std::printf("  the watch report with --wait is to stay at or under 1.6 times the one without\n");
    hold_idle_processes(IOTALLY_IDLE_PROCESSES, 0);
}

void BM_ParseTaskStat(benchmark::State& state) {
    const std::string line =
        "4242 (postgres: wal writer) S 1 4242 4242 0 -1 4194560 712 0 0 0 3 15 0 0 20 0 1 0 3081 226217984 1731 "
        "18446744073709551615 1 1 0 0 0 0 0 16781312 16903 0 0 0 17 3 0 0 57 0 0 0 0 0 0 0 0 0 0\n";
    TaskStat stat;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_task_stat(line, stat));
        benchmark::DoNotOptimize(stat.blkio_ticks);
    }
}
BENCHMARK(BM_ParseTaskStat);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::string refused;
    const int status = with_kernel_setting("/proc/sys/kernel/task_delayacct", "1", refused, [&] {
        if (!refused.empty()) {
            std::printf("\n%s: --wait reads no thread without delay accounting, so no ratio\n", refused.c_str());
            return 0;
        }
        print_costs();
        std::fflush(stdout);
        return 0;
    });
    benchmark::Shutdown();
    return status;
}
