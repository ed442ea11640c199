// SPDX-License-Identifier: MIT
// Cost of one sample with a near-zero window, against a bare C loop that
// makes the same system calls: one directory pass, the io file read twice
// and the comm file once per process.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "sampler/proc_sampler.h"

namespace {

constexpr double near_zero_window = 1e-9;

// Idle children that live until the pipe closes.
struct IdleProcesses {
    std::vector<pid_t> pids;
    int release = -1;

    explicit IdleProcesses(int count) {
        int fds[2];
        if (pipe(fds) != 0) return;
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid < 0) break;
            if (pid == 0) {
                close(fds[1]);
                char byte;
                const ssize_t got = read(fds[0], &byte, 1);
                _exit(got < 0 ? 1 : 0);
            }
            pids.push_back(pid);
        }
        close(fds[0]);
        release = fds[1];
    }
    ~IdleProcesses() {
        if (release >= 0) close(release);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
};

void sample_loop(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL);  // the sleep itself should cost next to nothing
    int sampled = 0;
    for (auto _ : state) {
        const SampleResult result = take_sample(near_zero_window);
        sampled = result.processes_sampled;
        benchmark::DoNotOptimize(result);
    }
    state.counters["processes"] = sampled;
}

struct BareSlot {
    int pid;
    unsigned long long read_bytes, write_bytes;
};

struct BareRecord {
    int pid;
    char comm[256];
    unsigned long long read_delta, write_delta;
};

BareSlot bare_slots[4096];
BareRecord bare_records[4096];

bool bare_read_io(int pid, unsigned long long& read_bytes, unsigned long long& write_bytes) {
    char path[64], buffer[1024];
    snprintf(path, sizeof path, "/proc/%d/io", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    buffer[got > 0 ? got : 0] = '\0';
    const char* r = strstr(buffer, "\nread_bytes: ");
    const char* w = strstr(buffer, "\nwrite_bytes: ");
    read_bytes = r ? strtoull(r + 13, nullptr, 10) : 0;
    write_bytes = w ? strtoull(w + 14, nullptr, 10) : 0;
    return true;
}

int bare_compare(const void* a, const void* b) {
    const BareRecord* x = static_cast<const BareRecord*>(a);
    const BareRecord* y = static_cast<const BareRecord*>(b);
    const unsigned long long sx = x->read_delta + x->write_delta, sy = y->read_delta + y->write_delta;
    return sx < sy ? 1 : sx > sy ? -1 : 0;
}

int bare_sample() {
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (count >= 4096) break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        BareSlot& slot = bare_slots[count];
        slot.pid = atoi(entry->d_name);
        if (bare_read_io(slot.pid, slot.read_bytes, slot.write_bytes)) ++count;
    }
    closedir(dir);
    const timespec sleep_for{0, 1};
    nanosleep(&sleep_for, nullptr);
    int records = 0;
    for (int i = 0; i < count; ++i) {
        unsigned long long r, w;
        if (!bare_read_io(bare_slots[i].pid, r, w)) continue;
        BareRecord& record = bare_records[records++];
        record.pid = bare_slots[i].pid;
        record.read_delta = r > bare_slots[i].read_bytes ? r - bare_slots[i].read_bytes : 0;
        record.write_delta = w > bare_slots[i].write_bytes ? w - bare_slots[i].write_bytes : 0;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/comm", record.pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd >= 0 ? read(fd, record.comm, 255) : -1;
        if (fd >= 0) close(fd);
        record.comm[got > 0 ? got : 0] = '\0';
    }
    qsort(bare_records, static_cast<size_t>(records), sizeof(BareRecord), bare_compare);
    return count;
}

void bare_loop(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL);
    int sampled = 0;
    for (auto _ : state) {
        sampled = bare_sample();
        benchmark::DoNotOptimize(sampled);
    }
    state.counters["processes"] = sampled;
}

void BM_TakeSample(benchmark::State& state) { sample_loop(state); }
void BM_BareSample(benchmark::State& state) { bare_loop(state); }

void BM_TakeSampleIdle(benchmark::State& state) {
    IdleProcesses idle(static_cast<int>(state.range(0)));
    sample_loop(state);
}
void BM_BareSampleIdle(benchmark::State& state) {
    IdleProcesses idle(static_cast<int>(state.range(0)));
    bare_loop(state);
}

}  // namespace

BENCHMARK(BM_TakeSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeSampleIdle)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSampleIdle)->Arg(3000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
