// SPDX-License-Identifier: MIT
// What each process's own figures and the kernel's exit records cost, both
// sides of each ratio in the same run:
// - the program against the build before them (commit 454578a, built from
//   this repository's history), 15 pairs taking turns at going first, a
//   one-shot report with a near-zero window: with 4000 extra idle
//   single-threaded processes (at most 1.4), and with 1000 extra processes
//   of 20 threads each (at most 1.5). The figure is the median of the
//   per-pair CPU ratios, with their spread;
// - bare C floors beside floor B (bench/floors.h) at the same process
//   counts: each process read through its one thread's file or the whole
//   file by its thread count, and every thread's own file read;
// - a fork storm of 1000 processes a second for 10 s with exit records on:
//   the listener thread's CPU per exit record, the records lost (to be 0)
//   and the storm's processes found in the reports.
#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "bench/run_cost.h"
#include "bench/run_figures.h"
#include "sampler/sampling_run.h"
#include "tests/support/idle_processes.h"

namespace {

constexpr int pairs = 15;
constexpr int floor_rounds = 15;
constexpr const char* near_zero_window = "0.000001";

struct Crowd {
    const char* name;
    int processes;
    int threads;
    double limit;  // of the program's ratio
};

constexpr Crowd crowds[] = {
    {"4000 idle processes of 1 thread", 4000, 1, 1.4},
    {"1000 idle processes of 20 threads", 1000, 20, 1.5},
};

bool baseline_built() {
    struct stat info{};
    return ::stat(IOTALLY_BASELINE, &info) == 0;
}

std::vector<std::string> one_shot(const char* binary) { return {binary, "-n", "10", "--interval", near_zero_window}; }

// The tasks the kernel runs now, from /proc/loadavg, and how many it may.
bool room_for_threads(long more) {
    long pid_max = 0, running = 0, tasks = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    std::FILE* load = std::fopen("/proc/loadavg", "re");
    if (load == nullptr) return false;
    double l1, l5, l15;
    const bool read = std::fscanf(load, "%lf %lf %lf %ld/%ld", &l1, &l5, &l15, &running, &tasks) == 5;
    std::fclose(load);
    return read && pid_max - tasks > more + 2000;
}

void print_ratio(const char* name, std::vector<double> ratios, double a_ms, double b_ms, const char* a_name,
                 const char* b_name) {
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %-36s %s %8.2f ms  %s %8.2f ms  ratio median %.3f (spread %.3f to %.3f)\n", name, a_name, a_ms,
                b_name, b_ms, median(ratios), ratios.empty() ? 0.0 : *low, ratios.empty() ? 0.0 : *high);
}

void program_against_baseline(const Crowd& crowd) {
    std::vector<double> ratios, baseline, now;
    for (int pair = 0; pair < pairs; ++pair) {
        double a = 0, b = 0;
        if (pair % 2 == 0) a = run_for_cost(one_shot(IOTALLY_BASELINE)).cpu_seconds;
        b = run_for_cost(one_shot(IOTALLY_BINARY)).cpu_seconds;
        if (pair % 2 == 1) a = run_for_cost(one_shot(IOTALLY_BASELINE)).cpu_seconds;
        baseline.push_back(a * 1e3);
        now.push_back(b * 1e3);
        if (a > 0) ratios.push_back(b / a);
    }
    print_ratio("program, one-shot", ratios, median(baseline), median(now), "454578a", "now");
    std::printf("  %-36s to stay at or under %.1f\n", "", crowd.limit);
}

double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Rounds of floor B and the two per-process floors, in turns.
void floors_against_b() {
    int (*const ways[3])() = {floor_kept_descriptors, floor_thread_files, floor_every_thread};
    for (auto way : ways) way();
    std::vector<double> spent[3], own_to_b, every_to_b;
    for (int round = 0; round < floor_rounds; ++round) {
        double cpu[3];
        for (int turn = 0; turn < 3; ++turn) {
            const int way = (round + turn) % 3;
            const double start = cpu_seconds();
            ways[way]();
            cpu[way] = cpu_seconds() - start;
            spent[way].push_back(cpu[way] * 1e3);
        }
        if (cpu[0] > 0) {
            own_to_b.push_back(cpu[1] / cpu[0]);
            every_to_b.push_back(cpu[2] / cpu[0]);
        }
    }
    print_ratio("C floor, own file by thread count", own_to_b, median(spent[0]), median(spent[1]), "floor B",
                "floor");
    print_ratio("C floor, every thread's own file", every_to_b, median(spent[0]), median(spent[2]), "floor B",
                "floor");
}

void print_crowds() {
    for (const Crowd& crowd : crowds) {
        std::printf("\n%s\n", crowd.name);
        if (crowd.threads > 1 && !room_for_threads(static_cast<long>(crowd.processes) * crowd.threads)) {
            std::printf("  not measured: kernel.pid_max leaves no room for %d more threads\n",
                        crowd.processes * crowd.threads);
            continue;
        }
        hold_idle_processes(IOTALLY_IDLE_PROCESSES, crowd.processes, crowd.threads);
        if (baseline_built()) program_against_baseline(crowd);
        else std::printf("  the baseline build (454578a) is not there: no comparison\n");
        floors_against_b();
        hold_idle_processes(IOTALLY_IDLE_PROCESSES, 0);
    }
}

constexpr int storm_per_second = 1000;
constexpr int storm_seconds = 10;
constexpr const char* storm_name = "iot-storm";

struct Storm {
    pid_t pid = -1;
    int go = -1;    // a byte here starts it
    int done = -1;  // it writes how many processes it forked here
};

// A child that forks storm_per_second short processes a second, each
// ending at once, for storm_seconds, reaping each. It is forked before the
// run opens its thousands of descriptors, so that its children do not
// copy them: it waits for the byte on go.
Storm prepare_storm() {
    int go[2], done[2];
    Storm storm;
    if (::pipe(go) != 0 || ::pipe(done) != 0) return storm;
    storm.pid = ::fork();
    if (storm.pid != 0) {
        ::close(go[0]);
        ::close(done[1]);
        storm.go = go[1];
        storm.done = done[0];
        return storm;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    long forked = 0;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (long n = 0; n < static_cast<long>(storm_per_second) * storm_seconds; ++n) {
        const long due_ns = n * (1000000000L / storm_per_second);
        timespec due = start;
        due.tv_sec += due_ns / 1000000000L;
        due.tv_nsec += due_ns % 1000000000L;
        if (due.tv_nsec >= 1000000000L) {
            due.tv_sec += 1;
            due.tv_nsec -= 1000000000L;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_NAME, storm_name, 0, 0, 0);
            ::_exit(0);
        }
        if (child > 0) {
            ::waitpid(child, nullptr, 0);
            ++forked;
        }
    }
    const ssize_t written = ::write(done[1], &forked, sizeof forked);
    ::_exit(written == sizeof forked ? 0 : 1);
}

void print_storm() {
    std::printf("\nfork storm: %d processes a second for %d s, exit records on\n", storm_per_second, storm_seconds);
    Storm storm = prepare_storm();
    SamplingRun run;
    run.needs.every_process = true;  // the storm's rows move no bytes
    SampleResult failure;
    if (storm.pid < 0 || !run_begin(run, failure) || run.exits.state != ListenerState::on) {
        std::printf("  not measured: no exit records here (they need root with CAP_NET_ADMIN in the initial "
                    "namespaces)\n");
        run_close(run);
        if (storm.pid > 0) ::kill(storm.pid, SIGKILL);
        ::waitpid(storm.pid, nullptr, 0);
        return;
    }
    const char byte = 1;
    if (::write(storm.go, &byte, 1) != 1) std::printf("  the storm did not start\n");
    uint64_t lost = 0;
    long seen = 0;
    for (int window = 0; window < storm_seconds + 1; ++window) {
        sleep_until(run.last, 1.0);
        if (!run_end_window(run, ProcReader::Scope::admit_new, failure)) break;
        lost += run.data.exit_records_lost;
        for (const ReportRow& row : run.data.rows) seen += row.exited && row.comm == storm_name;
    }
    long forked = 0;
    if (::read(storm.done, &forked, sizeof forked) != sizeof forked) forked = 0;
    ::waitpid(storm.pid, nullptr, 0);
    ::close(storm.go);
    ::close(storm.done);
    const double cpu = listener_cpu_seconds(run.exits);
    uint64_t received = 0;
    {
        const std::lock_guard<std::mutex> lock(run.exits.mutex);
        received = run.exits.received;
    }
    run_close(run);
    std::printf("  exit records received %llu, lost %llu (to be 0); the storm forked %ld, found as ended rows: %ld\n",
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(lost), forked, seen);
    std::printf("  listener thread CPU %.1f ms: %.2f us per exit record\n", cpu * 1e3,
                received > 0 ? cpu * 1e6 / static_cast<double>(received) : 0.0);
}

// The ledger's share: a reading's records matched, per record, for a
// window of 1000 processes born and ended in it.
void BM_LedgerSettlePerRecord(benchmark::State& state) {
    std::vector<ExitRecord> batch;
    for (int i = 0; i < 1000; ++i) {
        ExitRecord record;
        record.tid = record.tgid = 100000 + i;
        record.ppid = 1;
        record.comm = storm_name;
        record.group_end = true;
        record.begin_seconds = 2000000000;
        batch.push_back(record);
    }
    ExitLedger ledger;
    uint64_t serial = 1;
    for (auto _ : state) {
        std::vector<ExitRecord> received = batch;
        std::vector<SampleRecord> rows;
        LedgerReading reading;
        reading.rows = &rows;
        reading.next_serial = &serial;
        reading.window_start_seconds = 2000000000;
        ledger_settle(ledger, received, reading);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_LedgerSettlePerRecord)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nCPU of whole runs against 454578a (%d pairs), and of bare C floors (%d rounds)\n", pairs,
                floor_rounds);
    print_crowds();
    print_storm();
    benchmark::Shutdown();
    return 0;
}
