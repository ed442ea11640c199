// SPDX-License-Identifier: MIT
// What recording costs and what a replay of a day costs, both sides of
// each ratio in the same run:
// - the recorder against a watch run that writes each report as JSON to a
//   file, 11 pairs taking turns at going first, with 4000 extra idle
//   processes, detail off (--detail-above 100), 200 windows at a near-zero
//   window. The figure is the median of the per-pair CPU ratios, with
//   their spread; at most 1.05;
// - how much the recording grows in a day: of this machine's workload
//   (twelve windows of 10 s recorded here, scaled to a day), and of 50 busy
//   processes in every 10 s window (a day made up through the recorder,
//   432,000 rows);
// - a range report over that day, --replay --from --to, as a whole run:
//   under 0.5 s of CPU; and the reader's sum of the day alone.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/run_cost.h"
#include "bench/run_figures.h"
#include "sampler/recorder.h"
#include "sampler/recording_reader.h"
#include "sampler/sqlite_db.h"
#include "tests/support/idle_processes.h"
#include "tests/support/synthetic_recording.h"

namespace {

constexpr int extra_processes = 4000;
constexpr int pairs = 11;
constexpr const char* near_zero_window = "0.000001";
constexpr int64_t day_windows = 8640;  // of 10 s
constexpr int busy_processes = 50;

std::string scratch_dir() {
    static const std::string dir = [] {
        char path[] = "/var/tmp/iotally-bench-record-XXXXXX";
        return std::string(::mkdtemp(path) ? path : "/tmp");
    }();
    return dir;
}

uint64_t size_of(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::vector<std::string> recorder(const std::string& file) {
    return {IOTALLY_BINARY, "--record", file, "--detail-above", "100", "--interval", near_zero_window,
            "--count", "200"};
}

std::vector<std::string> json_watch(const std::string& file) {
    return {IOTALLY_BINARY, "--watch", "--format", "json", "--output", file, "--interval", near_zero_window,
            "--count", "200"};
}

void print_recorder_against_watch() {
    hold_idle_processes(IOTALLY_IDLE_PROCESSES, extra_processes);
    const std::string recording = scratch_dir() + "/pairs.db";
    const std::string json = scratch_dir() + "/pairs.json";
    run_for_cost(recorder(recording));  // the file made once, as a service finds it
    std::vector<double> ratios, recorder_ms, watch_ms;
    for (int pair = 0; pair < pairs; ++pair) {
        double a = 0, b = 0;
        if (pair % 2 == 0) a = run_for_cost(json_watch(json)).cpu_seconds;
        b = run_for_cost(recorder(recording)).cpu_seconds;
        if (pair % 2 == 1) a = run_for_cost(json_watch(json)).cpu_seconds;
        watch_ms.push_back(a * 1e3);
        recorder_ms.push_back(b * 1e3);
        if (a > 0) ratios.push_back(b / a);
    }
    hold_idle_processes(IOTALLY_IDLE_PROCESSES, 0);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("\nCPU of 200 windows, %d pairs with %d extra idle processes, detail off\n", pairs, extra_processes);
    std::printf("  watch --format json --output %8.1f ms  recorder %8.1f ms  ratio median %.3f (spread %.3f to %.3f)\n",
                median(watch_ms), median(recorder_ms), median(ratios), ratios.empty() ? 0.0 : *low,
                ratios.empty() ? 0.0 : *high);
    std::printf("  the ratio is to stay at or under 1.05\n");
}

// Pages in use, as --max-size counts them once the log is checkpointed.
uint64_t bytes_in_use(const std::string& file) {
    RecordingReader reader;
    std::string error;
    if (!reader_open(reader, file, error)) return 0;
    const int64_t page = query_integer(reader.db, "PRAGMA page_size").value_or(0);
    const int64_t pages = query_integer(reader.db, "PRAGMA page_count").value_or(0);
    const int64_t free_pages = query_integer(reader.db, "PRAGMA freelist_count").value_or(0);
    reader_close(reader);
    return static_cast<uint64_t>((pages - free_pages) * page);
}

// Twelve windows of 10 s of whatever this machine does now, after a first
// one that made the file.
void print_growth_here() {
    constexpr int windows = 12;
    const std::string file = scratch_dir() + "/here.db";
    run_for_cost({IOTALLY_BINARY, "--record", file, "--interval", "10", "--count", "1"});
    const uint64_t before = bytes_in_use(file);
    run_for_cost({IOTALLY_BINARY, "--record", file, "--interval", "10", "--count", std::to_string(windows)});
    const uint64_t after = bytes_in_use(file);
    RecordingReader reader;
    std::string error;
    long long rows = 0;
    if (reader_open(reader, file, error)) {
        reader_each_window(reader, reader_span(reader), [&](const RecordedWindow& w) {
            rows += static_cast<long long>(w.rows.size());
            return true;
        });
        reader_close(reader);
    }
    const double per_window = (static_cast<double>(after) - static_cast<double>(before)) / windows;
    std::printf("\nrecording this machine's workload, windows of 10 s: %.1f rows a window, %.0f bytes a window\n",
                static_cast<double>(rows) / (windows + 1), per_window);
    std::printf("  growth %.1f MiB a day\n", per_window * day_windows / (1 << 20));
}

std::string synthetic_day() {
    static const std::string file = [] {
        const std::string path = scratch_dir() + "/day.db";
        SyntheticRecording synthetic;
        synthetic.first_end_ms = 1797897600000;  // 2026-12-22T00:00:00Z
        synthetic.windows = day_windows;
        synthetic.processes = busy_processes;
        synthetic.read_bytes = [](int64_t w, int i) { return uint64_t((w * 7 + i) % 13) * 4096; };
        synthetic.write_bytes = [](int64_t w, int i) { return uint64_t((w + i) % 97 + 1) * 65536; };
        std::string error;
        if (!write_synthetic_recording(path, synthetic, error)) std::fprintf(stderr, "synthetic day: %s\n", error.c_str());
        return path;
    }();
    return file;
}

void print_synthetic_day() {
    const std::string file = synthetic_day();
    std::printf("\na day of %d busy processes in every 10 s window (%lld rows): %.1f MiB\n", busy_processes,
                static_cast<long long>(day_windows * busy_processes),
                static_cast<double>(size_of(file)) / (1 << 20));
    std::vector<double> text_ms, json_ms;
    for (int run = 0; run < 5; ++run) {
        const std::vector<std::string> range = {IOTALLY_BINARY, "--replay", file, "--from", "2026-12-21T23:59Z",
                                                "--to", "2026-12-23T00:00Z"};
        text_ms.push_back(run_for_cost(range).cpu_seconds * 1e3);
        std::vector<std::string> json = range;
        json.insert(json.end(), {"--format", "json"});
        json_ms.push_back(run_for_cost(json).cpu_seconds * 1e3);
    }
    std::printf("  --replay --from --to over the day, whole run: text %.0f ms, json %.0f ms of CPU (median of 5)\n",
                median(text_ms), median(json_ms));
    std::printf("  each is to stay under 500 ms\n");
}

// The reader's sum of the day, without the program around it.
void BM_RangeSumOfADay(benchmark::State& state) {
    const std::string file = synthetic_day();
    RecordingReader reader;
    std::string error;
    if (!reader_open(reader, file, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const WindowSpan span = reader_span(reader);
    for (auto _ : state) {
        RecordedWindow sum;
        reader_range(reader, span, sum);
        benchmark::DoNotOptimize(sum.rows.data());
    }
    reader_close(reader);
}
BENCHMARK(BM_RangeSumOfADay)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One window of 50 rows appended, as the recorder does after each window.
void BM_AppendWindowOf50Rows(benchmark::State& state) {
    const std::string file = scratch_dir() + "/append.db";
    Recorder recorder;
    std::string error;
    if (!recorder_open(recorder, file, {}, {"bench", 0, 10, "bench"}, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    SyntheticRecording synthetic;
    synthetic.processes = busy_processes;
    int64_t w = 0;
    for (auto _ : state) {
        RecordedWindow window;
        window.end_ms = 1797897600000 + w * 10000;
        window.start_ms = window.end_ms - 10000;
        window.seconds = 10;
        for (int i = 0; i < busy_processes; ++i) window.rows.push_back(synthetic_row(synthetic, w, i));
        recorder_append(recorder, window, error);
        ++w;
    }
    recorder_close(recorder);
}
BENCHMARK(BM_AppendWindowOf50Rows)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_recorder_against_watch();
    print_growth_here();
    print_synthetic_day();
    benchmark::Shutdown();
    run_for_cost({"/bin/rm", "-rf", scratch_dir()});
    return 0;
}
