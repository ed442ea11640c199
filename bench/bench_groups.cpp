// SPDX-License-Identifier: MIT
// What grouping rows costs, grouped and ungrouped in the same run, with
// 4000 extra idle processes over 200 cgroups:
// - a fixture tree (cgroup v2 with io.stat in every group, read through
//   the real run in this process): one window's reading and report after
//   the first, and a one-shot report, each by unit against ungrouped, and
//   the window in 60 pairs of the two runs side by side;
// - real processes in real v1 cgroups (as root, on a host with the named
//   systemd and blkio hierarchies; the cgroups are this benchmark's own and
//   removed on every way out): the built program's CPU per watch report
//   after the first (a run of 21 reports less a run of 1, over 20) by unit
//   against ungrouped, at most 1.15; the one-shot ratio, where every
//   process is new; and the ungrouped program against the build before
//   groups (commit 454578a), which grouping must not slow down.
// Figures are medians of per-pair ratios, pairs taking turns at going
// first.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/run_cost.h"
#include "bench/run_figures.h"
#include "sampler/cgroup_paths.h"
#include "sampler/sampling_run.h"
#include "tests/support/idle_processes.h"

namespace {

namespace fs = std::filesystem;

constexpr int extra_processes = 4000;
constexpr int cgroup_count = 200;
constexpr int pairs = 9;
constexpr const char* near_zero_window = "0.000001";

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string service(int i) { return "/system.slice/svc-" + std::to_string(i % cgroup_count) + ".service"; }

// A /proc of 4000 processes over 200 services, a v2 host whose services
// all have io.stat, and one disk; removed with the value.
struct FixtureTree {
    fs::path root = fs::temp_directory_path() / ("iotally-bench-groups-" + std::to_string(::getpid()));

    FixtureTree() {
        put(root / "proc/self/mountinfo", "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
        for (int i = 0; i < extra_processes; ++i) {
            const fs::path dir = root / "proc" / std::to_string(1000 + i);
            put(dir / "io", "rchar: 1\nwchar: 1\nsyscr: 1\nsyscw: 1\nread_bytes: 0\nwrite_bytes: 0\n"
                            "cancelled_write_bytes: 0\n");
            put(dir / "comm", "idle\n");
            put(dir / "cgroup", "0::" + service(i) + "\n");
        }
        for (int i = 0; i < cgroup_count; ++i)
            put(root / ("host/sys/fs/cgroup" + service(i)) / "io.stat",
                "8:0 rbytes=4096 wbytes=8192 rios=1 wios=2 dbytes=0 dios=0\n");
        put(root / "sys/block/sda/dev", "8:0\n");
        fs::create_directories(root / "sys/block/sda/slaves");
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;
    ~FixtureTree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    SamplerRoots roots() const { return SamplerRoots((root / "proc").string(), (root / "sys").string(), (root / "host").string()); }
};

FixtureTree& fixture() {
    static FixtureTree tree;
    return tree;
}

ReportSettings settings_by(GroupKind kind) {
    ReportSettings settings;
    settings.group = kind;
    return settings;
}

void BM_FixtureWindowAfterTheFirst(benchmark::State& state) {
    const ReportSettings settings = settings_by(static_cast<GroupKind>(state.range(0)));
    SamplingRun run;
    run.roots = fixture().roots();
    run.needs = needs_for(settings);
    SampleResult failure;
    run_begin(run, failure);
    run_end_window(run, ProcReader::Scope::admit_new, failure);
    for (auto _ : state) {
        run_end_window(run, ProcReader::Scope::admit_new, failure);
        const Report report = run_report(run, settings, 1.0);
        benchmark::DoNotOptimize(report.total);
    }
    run_close(run);
}
BENCHMARK(BM_FixtureWindowAfterTheFirst)
    ->Arg(static_cast<int>(GroupKind::process))
    ->Arg(static_cast<int>(GroupKind::unit))
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_FixtureOneShot(benchmark::State& state) {
    const ReportSettings settings = settings_by(static_cast<GroupKind>(state.range(0)));
    for (auto _ : state) {
        SamplingRun run;
        run.roots = fixture().roots();
        run.needs = needs_for(settings);
        SampleResult failure;
        run_begin(run, failure);
        run_end_window(run, ProcReader::Scope::kept_only, failure);
        const Report report = run_report(run, settings, 1.0);
        benchmark::DoNotOptimize(report.total);
        run_close(run);
    }
}
BENCHMARK(BM_FixtureOneShot)
    ->Arg(static_cast<int>(GroupKind::process))
    ->Arg(static_cast<int>(GroupKind::unit))
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

double cpu_now() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One window's reading and report, its CPU in milliseconds.
double window_ms(SamplingRun& run, const ReportSettings& settings) {
    SampleResult failure;
    const double start = cpu_now();
    run_end_window(run, ProcReader::Scope::admit_new, failure);
    const Report report = run_report(run, settings, 1.0);
    benchmark::DoNotOptimize(report.total);
    return (cpu_now() - start) * 1e3;
}

// Two runs on the fixture side by side, a window of each in turn, so a
// change in the machine's load falls on both.
void print_fixture_pairs() {
    const ReportSettings plain = settings_by(GroupKind::process), by_unit = settings_by(GroupKind::unit);
    SamplingRun ungrouped, grouped;
    SampleResult failure;
    for (auto [run, settings] : {std::pair{&ungrouped, &plain}, std::pair{&grouped, &by_unit}}) {
        run->roots = fixture().roots();
        run->needs = needs_for(*settings);
        run_begin(*run, failure);
        run_end_window(*run, ProcReader::Scope::admit_new, failure);
    }
    std::vector<double> a, b, ratios;
    for (int pair = 0; pair < 60; ++pair) {
        const bool plain_first = pair % 2 == 0;
        const double first = window_ms(plain_first ? ungrouped : grouped, plain_first ? plain : by_unit);
        const double second = window_ms(plain_first ? grouped : ungrouped, plain_first ? by_unit : plain);
        a.push_back(plain_first ? first : second);
        b.push_back(plain_first ? second : first);
        if (a.back() > 0) ratios.push_back(b.back() / a.back());
    }
    run_close(ungrouped);
    run_close(grouped);
    std::printf("\nfixture tree, a window after the first, 60 pairs in this process: ungrouped %.2f ms, "
                "by unit %.2f ms, ratio median %.3f\n",
                median(a), median(b), median(ratios));
}

// The benchmark's own cgroups in the v1 hierarchies: a parent with 200
// services below it; the processes moved in go back to the top before
// each is removed. Parents left by a killed run are removed first.
struct BenchCgroups {
    std::vector<std::string> tops;
    std::string parent = "iotally-bench-" + std::to_string(::getpid());

    static void empty_into_top(const std::string& top, const std::string& dir) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir, ignored))
            if (entry.is_directory()) empty_into_top(top, entry.path());
        std::ifstream procs(dir + "/cgroup.procs");
        for (std::string pid; procs >> pid;) std::ofstream(top + "/cgroup.procs") << pid;
        ::rmdir(dir.c_str());
    }

    BenchCgroups() {
        CgroupMounts mounts;
        if (::geteuid() != 0 || !read_cgroup_mounts("/proc", "", mounts)) return;
        for (const CgroupMount* mount : {&mounts.systemd, &mounts.blkio})
            if (mount->found && mount->root == "/") tops.push_back(mount->point);
        if (tops.size() != 2) {
            tops.clear();
            return;
        }
        for (const std::string& top : tops) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(top, ignored)) {
                const std::string name = entry.path().filename();
                if (name.rfind("iotally-bench-", 0) != 0) continue;
                const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + 14));
                if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) empty_into_top(top, entry.path());
            }
            for (int i = 0; i < cgroup_count; ++i) fs::create_directories(top + "/" + parent + service(i), ignored);
        }
    }
    BenchCgroups(const BenchCgroups&) = delete;
    BenchCgroups& operator=(const BenchCgroups&) = delete;
    ~BenchCgroups() {
        for (const std::string& top : tops) empty_into_top(top, top + "/" + parent);
    }

    bool usable() const { return !tops.empty(); }

    // The helper's children, spread over the services.
    bool spread(pid_t helper) const {
        const std::string path = "/proc/" + std::to_string(helper) + "/task/" + std::to_string(helper) + "/children";
        std::ifstream children(path);
        int i = 0;
        for (pid_t pid = 0; children >> pid; ++i)
            for (const std::string& top : tops)
                if (!(std::ofstream(top + "/" + parent + service(i) + "/cgroup.procs") << pid)) return false;
        return i >= extra_processes;
    }
};

std::vector<std::string> watch_run(const char* binary, int reports, bool grouped) {
    std::vector<std::string> argv = {binary, "--watch", "--count", std::to_string(reports), "--interval",
                                     near_zero_window};
    if (grouped) argv.insert(argv.end(), {"--group", "unit"});
    return argv;
}

std::vector<std::string> one_shot(const char* binary, bool grouped) {
    std::vector<std::string> argv = {binary, "-n", "10", "--interval", near_zero_window};
    if (grouped) argv.insert(argv.end(), {"--group", "unit"});
    return argv;
}

// CPU milliseconds of one report after the first.
double per_report_ms(const char* binary, bool grouped) {
    const double many = run_for_cost(watch_run(binary, 21, grouped)).cpu_seconds;
    const double one = run_for_cost(watch_run(binary, 1, grouped)).cpu_seconds;
    return std::max(many - one, 0.0) / 20 * 1e3;
}

double one_shot_ms(const char* binary, bool grouped) { return run_for_cost(one_shot(binary, grouped)).cpu_seconds * 1e3; }

struct Pairs {
    std::vector<double> a, b, ratios;
};

template <class A, class B>
Pairs measure(A&& first, B&& second) {
    Pairs p;
    for (int pair = 0; pair < pairs; ++pair) {
        double a = 0, b = 0;
        if (pair % 2 == 0) a = first();
        b = second();
        if (pair % 2 == 1) a = first();
        p.a.push_back(a);
        p.b.push_back(b);
        if (a > 0) p.ratios.push_back(b / a);
    }
    return p;
}

void print(const char* name, const char* a, const char* b, const Pairs& p) {
    const auto [low, high] = std::minmax_element(p.ratios.begin(), p.ratios.end());
    std::printf("  %-34s %s %7.2f ms  %s %7.2f ms  ratio median %.3f (spread %.3f to %.3f)\n", name, a, median(p.a), b,
                median(p.b), median(p.ratios), p.ratios.empty() ? 0.0 : *low, p.ratios.empty() ? 0.0 : *high);
}

bool baseline_built() {
    struct stat info{};
    return ::stat(IOTALLY_BASELINE, &info) == 0;
}

void print_real_cgroups() {
    BenchCgroups cgroups;
    if (!cgroups.usable()) {
        std::printf("\nno real v1 cgroups here (needs root and the named systemd and blkio hierarchies): skipped\n");
        return;
    }
    {
        IdleProcesses idle(IOTALLY_IDLE_PROCESSES, extra_processes);
        if (!idle.ready() || !cgroups.spread(idle.helper)) {
            std::printf("\nthe idle processes could not be moved into the cgroups: skipped\n");
            return;
        }
        std::printf("\nCPU of the built program, %d pairs, %d extra idle processes in %d real v1 cgroups\n", pairs,
                    extra_processes, cgroup_count);
        print("watch report after the first", "ungrouped", "--group unit",
              measure([] { return per_report_ms(IOTALLY_BINARY, false); },
                      [] { return per_report_ms(IOTALLY_BINARY, true); }));
        std::printf("    (to stay at or under 1.15)\n");
        print("one-shot, every process new", "ungrouped", "--group unit",
              measure([] { return one_shot_ms(IOTALLY_BINARY, false); },
                      [] { return one_shot_ms(IOTALLY_BINARY, true); }));
        if (baseline_built()) {
            print("ungrouped watch report vs 454578a", "454578a", "ungrouped",
                  measure([] { return per_report_ms(IOTALLY_BASELINE, false); },
                          [] { return per_report_ms(IOTALLY_BINARY, false); }));
            print("ungrouped one-shot vs 454578a", "454578a", "ungrouped",
                  measure([] { return one_shot_ms(IOTALLY_BASELINE, false); },
                          [] { return one_shot_ms(IOTALLY_BINARY, false); }));
        } else {
            std::printf("  the baseline build (454578a) is not there: no comparison with it\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("fixture tree: %d processes over %d v2 cgroups with io.stat; Arg 0 ungrouped, %d by unit\n",
                extra_processes, cgroup_count, static_cast<int>(GroupKind::unit));
    benchmark::RunSpecifiedBenchmarks();
    print_fixture_pairs();
    print_real_cgroups();
    benchmark::Shutdown();
    return 0;
}
