// SPDX-License-Identifier: MIT
// What watching costs, measured on real runs of the program, each side in
// the same run:
// - CPU per report of a watch run with a near-zero window against a minimal
//   C loop doing the same work (floor_watch: getdents, one pread per kept
//   descriptor, openat for new pids, comm for the rows shown), at this
//   machine's process count and with 4000 extra idle processes. A report's
//   cost is the difference between a run of 21 reports and one of 1,
//   divided by 20, so that neither side's start-up counts;
// - `pidstat -d 1 5` (sysstat) against `iotally --watch --count 5
//   --interval 1`, with 4000 extra idle processes;
// - peak RSS of a watch run against `iotally --version`, at 4000 extra.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kExtraProcesses = 4000;
constexpr int kRepeats = 7;

// Idle children that live until the pipe closes; they also end when the
// benchmark is killed, as the pipe's write end goes with it.
struct IdleProcesses {
    std::vector<pid_t> pids;
    int release = -1;

    explicit IdleProcesses(int count) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) break;
            if (pid == 0) {
                ::close(fds[1]);
                char byte;
                while (::read(fds[0], &byte, 1) < 0) {
                }
                ::_exit(0);
            }
            pids.push_back(pid);
        }
        ::close(fds[0]);
        release = fds[1];
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;
    ~IdleProcesses() {
        if (release >= 0) ::close(release);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

struct RunCost {
    double cpu_seconds = 0;  // user + system
    long max_rss_kib = 0;
    int exit_code = -1;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs argv with its output thrown away and no terminal or display, and
// returns what the kernel accounted to it.
RunCost run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::unsetenv("DISPLAY");
        ::unsetenv("TERM");
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    RunCost cost;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.max_rss_kib = usage.ru_maxrss;
    cost.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return cost;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<std::string> iotally_watch(int reports, const char* window) {
    return {IOTALLY_BINARY, "--watch", "--count", std::to_string(reports), "--interval", window};
}

std::vector<std::string> floor_watch(int reports) { return {FLOOR_WATCH_BINARY, std::to_string(reports), "10"}; }

// Seconds of CPU one report costs: (21 reports - 1 report) / 20.
double per_report(const std::vector<std::string>& many, const std::vector<std::string>& one) {
    return (run(many).cpu_seconds - run(one).cpu_seconds) / 20.0;
}

// Figures kept for the summary, by name.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> kept;
    return kept;
}

void watch_report_cost(benchmark::State& state, int extra, const char* label) {
    IdleProcesses idle(extra);
    const char* window = "0.000001";
    for (auto _ : state) {
        std::vector<double> ours, floor, ratio;
        for (int i = 0; i < kRepeats; ++i) {
            // Paired, taking turns at going first.
            double a = 0, b = 0;
            if (i % 2 == 0) a = per_report(iotally_watch(21, window), iotally_watch(1, window));
            b = per_report(floor_watch(21), floor_watch(1));
            if (i % 2 == 1) a = per_report(iotally_watch(21, window), iotally_watch(1, window));
            ours.push_back(a);
            floor.push_back(b);
            if (b > 0) ratio.push_back(a / b);
        }
        state.SetIterationTime(median(ours));
        state.counters["iotally_us_per_report"] = median(ours) * 1e6;
        state.counters["floor_us_per_report"] = median(floor) * 1e6;
        state.counters["ratio"] = median(ratio);
        figures()[std::string("report ratio ") + label] = median(ratio);
        figures()[std::string("report us ") + label] = median(ours) * 1e6;
        figures()[std::string("floor us ") + label] = median(floor) * 1e6;
    }
    state.counters["processes"] = static_cast<double>(idle.pids.size());
}

void BM_WatchReportAtMachineCount(benchmark::State& state) { watch_report_cost(state, 0, "machine"); }
void BM_WatchReportWith4000Idle(benchmark::State& state) {
    watch_report_cost(state, kExtraProcesses, "4000 extra");
}

std::string pidstat_version() {
    FILE* pipe = ::popen("pidstat -V 2>&1", "r");
    if (pipe == nullptr) return "";
    char line[256] = "";
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    ::pclose(pipe);
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void BM_AgainstPidstatWith4000Idle(benchmark::State& state) {
    IdleProcesses idle(kExtraProcesses);
    for (auto _ : state) {
        const RunCost pidstat = run({"pidstat", "-d", "1", "5"});
        const RunCost ours = run(iotally_watch(5, "1"));
        if (pidstat.exit_code != 0) {
            state.SkipWithError("pidstat did not run (sysstat installed?)");
            break;
        }
        state.SetIterationTime(ours.cpu_seconds);
        state.counters["iotally_cpu_ms"] = ours.cpu_seconds * 1e3;
        state.counters["pidstat_cpu_ms"] = pidstat.cpu_seconds * 1e3;
        state.counters["ratio"] = ours.cpu_seconds / pidstat.cpu_seconds;
        figures()["pidstat ratio"] = ours.cpu_seconds / pidstat.cpu_seconds;
        figures()["pidstat cpu ms"] = pidstat.cpu_seconds * 1e3;
        figures()["iotally cpu ms"] = ours.cpu_seconds * 1e3;
    }
}

void BM_PeakRssWith4000Idle(benchmark::State& state) {
    IdleProcesses idle(kExtraProcesses);
    for (auto _ : state) {
        std::vector<double> version, watching;
        for (int i = 0; i < 3; ++i) {
            version.push_back(static_cast<double>(run({IOTALLY_BINARY, "--version"}).max_rss_kib));
            watching.push_back(static_cast<double>(run(iotally_watch(5, "0.01")).max_rss_kib));
        }
        state.SetIterationTime(0.001);
        state.counters["version_kib"] = median(version);
        state.counters["watch_kib"] = median(watching);
        state.counters["above_kib"] = median(watching) - median(version);
        figures()["rss above version kib"] = median(watching) - median(version);
        figures()["rss version kib"] = median(version);
    }
}

BENCHMARK(BM_WatchReportAtMachineCount)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatchReportWith4000Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgainstPidstatWith4000Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakRssWith4000Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void print_summary() {
    const std::map<std::string, double>& f = figures();
    const auto get = [&](const char* name) {
        const auto it = f.find(name);
        return it == f.end() ? -1.0 : it->second;
    };
    std::printf("\nwatch mode, CPU per report against the C floor (want <= 1.10):\n");
    for (const char* label : {"machine", "4000 extra"}) {
        std::printf("  %-11s iotally %8.1f us  floor %8.1f us  ratio %.2f\n", label,
                    get((std::string("report us ") + label).c_str()), get((std::string("floor us ") + label).c_str()),
                    get((std::string("report ratio ") + label).c_str()));
    }
    std::printf("against %s, 5 reports at 1 s with 4000 extra (want <= 0.20):\n", pidstat_version().c_str());
    std::printf("  iotally %.1f ms CPU, pidstat -d %.1f ms CPU, ratio %.3f\n", get("iotally cpu ms"),
                get("pidstat cpu ms"), get("pidstat ratio"));
    std::printf("peak RSS with 4000 extra (want <= 512 KiB above --version):\n");
    std::printf("  --version %.0f KiB, watch %.0f KiB above it\n", get("rss version kib"), get("rss above version kib"));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    benchmark::Shutdown();
    return 0;
}
