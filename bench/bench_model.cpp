// SPDX-License-Identifier: MIT
// What one report model costs, both sides of each ratio in the same run:
// - the program against the build before the model (commit d661d6f, built
//   from this repository's history), 15 pairs taking turns at going first,
//   with 4000 extra idle processes: a one-shot report with a near-zero
//   window, and a watch run of 5 such reports. The figure is the median of
//   the per-pair CPU ratios, with their spread; at most 1.05;
// - the terminal view's redraw after a key, at 100 rows: the report made
//   again from the last window's data and laid out, without reading /proc.
//   Under one millisecond of CPU.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/view_screen.h"
#include "app/view_state.h"
#include "bench/run_cost.h"
#include "bench/run_figures.h"
#include "sampler/sampling_run.h"
#include "tests/support/idle_processes.h"

namespace {

constexpr int extra_processes = 4000;
constexpr int pairs = 15;
constexpr const char* near_zero_window = "0.000001";

bool baseline_built() {
    struct stat info{};
    return ::stat(IOTALLY_BASELINE, &info) == 0;
}

std::vector<std::string> one_shot(const char* binary) { return {binary, "-n", "10", "--interval", near_zero_window}; }

std::vector<std::string> watch_five(const char* binary) {
    return {binary, "--watch", "--count", "5", "--interval", near_zero_window};
}

struct PairFigures {
    std::vector<double> ratios;
    double baseline_ms = 0, model_ms = 0;  // medians
};

PairFigures measure_pairs(std::vector<std::string> (*command)(const char*)) {
    PairFigures figures;
    std::vector<double> baseline, model;
    for (int pair = 0; pair < pairs; ++pair) {
        double a = 0, b = 0;
        if (pair % 2 == 0) a = run_for_cost(command(IOTALLY_BASELINE)).cpu_seconds;
        b = run_for_cost(command(IOTALLY_BINARY)).cpu_seconds;
        if (pair % 2 == 1) a = run_for_cost(command(IOTALLY_BASELINE)).cpu_seconds;
        baseline.push_back(a * 1e3);
        model.push_back(b * 1e3);
        if (a > 0) figures.ratios.push_back(b / a);
    }
    figures.baseline_ms = median(baseline);
    figures.model_ms = median(model);
    return figures;
}

void print_pairs(const char* name, const PairFigures& f) {
    const auto [low, high] = std::minmax_element(f.ratios.begin(), f.ratios.end());
    std::printf("  %-28s baseline %8.2f ms  model %8.2f ms  ratio median %.3f (spread %.3f to %.3f)\n", name,
                f.baseline_ms, f.model_ms, median(f.ratios), f.ratios.empty() ? 0.0 : *low,
                f.ratios.empty() ? 0.0 : *high);
}

void print_against_baseline() {
    if (!baseline_built()) {
        std::printf("\nthe baseline build (d661d6f) is not there: no comparison\n");
        return;
    }
    hold_idle_processes(IOTALLY_IDLE_PROCESSES, extra_processes);
    std::printf("\nCPU of whole runs, the model against d661d6f, %d pairs with %d extra idle processes\n", pairs,
                extra_processes);
    print_pairs("one-shot, near-zero window", measure_pairs(one_shot));
    print_pairs("watch, 5 reports", measure_pairs(watch_five));
    std::printf("  each ratio is to stay at or under 1.05\n");
    hold_idle_processes(IOTALLY_IDLE_PROCESSES, 0);
}

// One window of 100 labelled processes, as the view keeps it.
WindowData hundred_rows() {
    WindowData data;
    data.seconds = data.since_first = 1.0;
    for (int i = 0; i < 100; ++i) {
        ReportRow row(1000 + i, "worker-" + std::to_string(i), static_cast<uint64_t>(i) * 4096,
                      static_cast<uint64_t>(100 - i) * 8192);
        row.cmdline = "/usr/lib/worker --queue=" + std::to_string(i) + " --threads 8 --log /var/log/worker.log";
        row.user = "www-data";
        row.uid = 33;
        row.serial = static_cast<uint64_t>(i) + 1;
        data.rows.push_back(row);
        data.totals.rows.push_back(row);
    }
    return data;
}

void BM_ViewRedrawAfterKey(benchmark::State& state) {
    const WindowData data = hundred_rows();
    RunNeeds needs;
    needs.keep_totals = needs.every_process = true;
    ViewState view;
    view.settings.top_n = 1 << 30;
    const char keys[] = {'r', 'w', 't', 'a', 'c'};
    std::size_t next = 0;
    for (auto _ : state) {
        apply_key(view, {KeyKind::text, keys[next++ % sizeof keys]}, {});
        const Report report = window_report(data, needs, view.settings, 1.0);
        ViewScreen screen = view_screen(report, view, {}, {120, 160}, true);
        benchmark::DoNotOptimize(screen.lines.data());
    }
}
BENCHMARK(BM_ViewRedrawAfterKey)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nthe view's redraw after a key is to stay under 1000 us of CPU at 100 rows\n");
    print_against_baseline();
    benchmark::Shutdown();
    return 0;
}
