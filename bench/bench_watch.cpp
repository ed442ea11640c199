// SPDX-License-Identifier: MIT
// What watching costs, measured on real runs of the program, both sides of
// each ratio in the same run:
// - CPU per report of a watch run with a near-zero window against a minimal
//   C loop doing the same work (floor_watch: getdents, one pread per kept
//   descriptor, openat for new pids, comm for the rows shown), at this
//   machine's process count and with 4000 extra idle processes. A report's
//   cost is the difference between a run of 21 reports and one of 1,
//   divided by 20, so that neither side's start-up counts;
// - `pidstat -d 1 5` (sysstat), where it is installed, against
//   `iotally --watch --count 5 --interval 1`, with 4000 extra;
// - peak RSS of a watch run against `iotally --version`, at 4000 extra,
//   with a one-report run beside them.
// The idle processes are started by the benchmark and always stopped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/run_cost.h"
#include "bench/run_figures.h"
#include "tests/support/idle_processes.h"

namespace {

constexpr int extra_processes = 4000;
constexpr int paired_rounds = 9;
constexpr int reports = 20;
constexpr const char* near_zero_window = "0.000001";

void hold_idle(int count) { hold_idle_processes(IOTALLY_IDLE_PROCESSES, count); }

// The run's CPU, with no terminal or display, so a watch run prints its
// reports as in a pipe.
RunCost run(const std::vector<std::string>& argv) { return run_for_cost(argv); }

std::vector<std::string> iotally_watch(int count, const char* window) {
    return {IOTALLY_BINARY, "--watch", "--count", std::to_string(count), "--interval", window};
}

std::vector<std::string> floor_watch(int count) { return {FLOOR_WATCH_BINARY, std::to_string(count), "10"}; }

// CPU seconds of one report: (reports + 1 runs less 1 run) / reports.
double per_report(std::vector<std::string> (*command)(int)) {
    return (run(command(reports + 1)).cpu_seconds - run(command(1)).cpu_seconds) / reports;
}

std::vector<std::string> iotally_near_zero(int count) { return iotally_watch(count, near_zero_window); }

struct ReportCost {
    int extra = 0;
    double ours = 0, floor = 0, ratio = 0;  // medians; seconds per report
};

// Paired rounds, taking turns at going first.
ReportCost measure_reports(int extra) {
    hold_idle(extra);
    std::vector<double> ours, floor, ratio;
    for (int round = 0; round < paired_rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) a = per_report(iotally_near_zero);
        b = per_report(floor_watch);
        if (round % 2 == 1) a = per_report(iotally_near_zero);
        ours.push_back(a);
        floor.push_back(b);
        if (b > 0) ratio.push_back(a / b);
    }
    return {extra, median(ours), median(floor), median(ratio)};
}

// The rows of the summary, one per count measured.
std::vector<ReportCost>& report_costs() {
    static std::vector<ReportCost> rows;
    return rows;
}

void BM_WatchReport(benchmark::State& state) {
    const int extra = static_cast<int>(state.range(0));
    ReportCost cost;
    for (auto _ : state) {
        cost = measure_reports(extra);
        state.SetIterationTime(cost.ours);
    }
    state.counters["floor_us"] = cost.floor * 1e6;
    state.counters["ratio"] = cost.ratio;
    report_costs().push_back(cost);
}

// The first line of `pidstat -V`, empty when it is not installed.
std::string pidstat_version() {
    std::FILE* pipe = ::popen("pidstat -V 2>/dev/null", "r");
    if (pipe == nullptr) return "";
    char line[256] = "";
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    ::pclose(pipe);
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void print_reports(const std::vector<ReportCost>& rows) {
    std::printf("\nCPU per report of a watch run with a near-zero window, medians of %d paired rounds\n",
                paired_rounds);
    std::printf("  %6s %12s %10s %8s\n", "extra", "iotally us", "floor us", "ratio");
    for (const ReportCost& row : rows)
        std::printf("  %6d %12.1f %10.1f %8.3f\n", row.extra, row.ours * 1e6, row.floor * 1e6, row.ratio);
    std::printf("  the ratio is to stay at or under 1.1\n");
}

void print_against_pidstat() {
    hold_idle(extra_processes);
    const std::string version = pidstat_version();
    if (version.empty()) {
        std::printf("\npidstat is not installed (sysstat): no comparison\n");
        return;
    }
    const RunCost pidstat = run({"pidstat", "-d", "1", "5"});
    const RunCost ours = run(iotally_watch(5, "1"));
    std::printf("\n%s, with %d extra: pidstat -d 1 5 against iotally --watch --count 5 --interval 1\n",
                version.c_str(), extra_processes);
    std::printf("  pidstat %.1f ms CPU (exit %d), iotally %.1f ms CPU (exit %d), ratio %.3f (at most 0.2)\n",
                pidstat.cpu_seconds * 1e3, pidstat.exit_code, ours.cpu_seconds * 1e3, ours.exit_code,
                pidstat.cpu_seconds > 0 ? ours.cpu_seconds / pidstat.cpu_seconds : 0.0);
}

// The one-shot console run beside the watch run shows what the watch loop
// itself adds to the sampler's per-process storage.
long peak_rss(const std::vector<std::string>& args) {
    return median_peak_rss_kib(IOTALLY_PEAK_RSS, IOTALLY_BINARY, args, 5);
}

void print_rss() {
    hold_idle(extra_processes);
    const long version = peak_rss({"--version"});
    const long one_shot = peak_rss({"-n", "10", "--interval", "0.001"});
    const long watching = peak_rss({"--watch", "--count", "5", "--interval", "0.01"});
    std::printf("\nPeak RSS in KiB with %d extra, medians of 5 runs\n", extra_processes);
    std::printf("  --version %ld, one report %ld (%+ld), --watch --count 5 %ld (%+ld, at most +512)\n", version,
                one_shot, one_shot - version, watching, watching - version);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int extra : {0, extra_processes})
        benchmark::RegisterBenchmark("BM_WatchReport", BM_WatchReport)
            ->Arg(extra)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    print_reports(report_costs());
    print_against_pidstat();
    print_rss();
    hold_idle(0);
    benchmark::Shutdown();
    return 0;
}
