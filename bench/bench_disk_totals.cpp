// SPDX-License-Identifier: MIT
// What the whole-disk figure costs: a reading of diskstats and /sys/block
// against the frame log's diskstats-only sum, and the two readings a
// console sample makes against the sample itself. Each iteration times all
// three, so every ratio compares measurements of the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "sampler/disk_counters.h"
#include "sampler/disk_totals.h"
#include "sampler/proc_sampler.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double seconds_of(F&& body) {
    const Clock::time_point start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DiskTotalsAgainstSectorsAndSample(benchmark::State& state) {
    double totals = 0, sectors = 0, sample = 0;
    for (auto _ : state) {
        totals += seconds_of([] { benchmark::DoNotOptimize(read_disk_totals()); });
        sectors += seconds_of([] { benchmark::DoNotOptimize(read_disk_sectors()); });
        sample += seconds_of([] { benchmark::DoNotOptimize(take_sample(1e-9)); });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["totals_us"] = totals / n * 1e6;
    state.counters["sectors_us"] = sectors / n * 1e6;
    state.counters["sample_us"] = sample / n * 1e6;
    state.counters["totals_per_sectors"] = totals / sectors;
    // A console sample reads the totals twice, before and after.
    state.counters["two_totals_per_sample"] = 2 * totals / sample;
}

}  // namespace

BENCHMARK(BM_DiskTotalsAgainstSectorsAndSample)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
