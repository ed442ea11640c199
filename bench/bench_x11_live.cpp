// SPDX-License-Identifier: MIT
// The live window's cost on a real X server, with 4000 extra idle processes
// started (and always reaped) here: the client CPU of a running
// `iotally --live` per report, against the CPU per report of a running
// `iotally --watch` (both at --interval 1, both from the scheduler over
// twenty seconds) plus one warm repaint of the live window with a full graph, all
// measured in the same run; and the CPU an idle window takes over ten
// seconds. Prints the ratios, and the live window's CPU split into its
// sampling thread (to set against the watch) and its window thread (to set
// against the repaint).

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/common_options.h"
#include "app/main_window.h"
#include "app/repaint.h"
#include "app/themes.h"
#include "app/window_sampling.h"
#include "app/window_state.h"
#include "tests/app/in_process_window.h"
#include "tests/support/idle_processes.h"
#include "toolkit/draw/palette.h"
#include "toolkit/draw/rounded_style.h"

namespace {

constexpr long kIdleProcesses = 4000;
// At --interval 1: twenty seconds of live window. One report's sampling
// varies by a fifth from the next on its own, so ten reports leave the
// sides several milliseconds apart by chance alone.
constexpr int kReports = 20;

// CPU time a task has run, from its schedstat (nanoseconds); 0 when gone.
long long schedstat_ns(const std::string& path) {
    long long ns = 0;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%lld", &ns) != 1) ns = 0;
        std::fclose(f);
    }
    return ns;
}

// CPU time of every thread of a process, from the scheduler (nanoseconds).
long long process_cpu_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') total += schedstat_ns(tasks + "/" + e->d_name + "/schedstat");
        }
        closedir(dir);
    }
    return total;
}

// CPU time of a process's main thread alone: in the live window the event
// loop, which shows each report and repaints; its other thread samples.
long long main_thread_cpu_ns(pid_t pid) {
    const std::string id = std::to_string(pid);
    return schedstat_ns("/proc/" + id + "/task/" + id + "/schedstat");
}

long long thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The program with its window, stopped and reaped when done.
struct WindowProgram {
    pid_t pid = -1;
    WindowProgram(const std::vector<std::string>& args, const char* rounded) {
        pid = fork();
        if (pid != 0) return;
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (rounded != nullptr) setenv("QUARLE_ROUNDED", rounded, 1);
        std::vector<char*> argv{const_cast<char*>(IOTALLY_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ~WindowProgram() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A top-level window with this title other than `own`: the benchmark's own
// live window has the same title, and must not count as the program's.
bool window_titled(Display* d, const char* title, double timeout_seconds, Window own) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        bool found = false;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && !found; ++i) {
                if (children[i] == own) continue;
                char* name = nullptr;
                if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                    found = std::strcmp(name, title) == 0;
                    XFree(name);
                }
            }
            if (children != nullptr) XFree(children);
        }
        if (found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Display* test_display() {
    static Display* d = [] {
        XInitThreads();
        return XOpenDisplay(nullptr);
    }();
    return d;
}

// CPU the program takes over a span once its window is up and settled.
double program_cpu_ms(const std::vector<std::string>& args, const char* rounded, double settle, double span) {
    WindowProgram program(args, rounded);
    if (!window_titled(test_display(), "iotally - util_panekit", 15.0, window_state.main_window)) return -1;
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const long long before = process_cpu_ns(program.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(span));
    return static_cast<double>(process_cpu_ns(program.pid) - before) / 1e6;
}

// A console watch at --interval 1 without a display or a terminal, its
// reports thrown away as in a pipe; stopped and reaped when done.
struct WatchProgram {
    pid_t pid = -1;
    WatchProgram() {
        pid = fork();
        if (pid != 0) return;
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
        unsetenv("DISPLAY");
        unsetenv("TERM");
        execl(IOTALLY_BINARY, IOTALLY_BINARY, "--watch", "--interval", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    ~WatchProgram() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// CPU per report of a live window and of a console watch running side by
// side over the same span once both have settled, so that whatever else
// the machine does weighs on both alike; both from the scheduler. Taken as
// CPU per second: a live window's reports come a second plus the reading
// apart, so this errs by a few hundredths in the live window's favour.
struct PerReport {
    double live = -1;
    double live_window = -1;  // of which the main thread: showing and repainting
    double console = -1;
};

// Two readers of the same processes' io files at the same moment slow each
// other down (each read takes a reference and a lock of the task read), the
// later one more. So the watch starts out of step with the live window,
// whose first reading follows its window at once: its readings are 0.75 s
// after the live window's, and each live window, one second from its last
// reading plus the reading itself, draws closer by about the time of a
// reading, which leaves both apart over settle and span.
constexpr double kWatchOffset = 0.75;

PerReport side_by_side_ms(bool rounded, double settle, double span) {
    WindowProgram live({"--live", "--theme", "nord"}, rounded ? nullptr : "off");
    PerReport cost;
    if (!window_titled(test_display(), "iotally - util_panekit", 15.0, window_state.main_window)) return cost;
    std::this_thread::sleep_for(std::chrono::duration<double>(kWatchOffset));
    WatchProgram watch;
    if (watch.pid < 0) return cost;
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const long long live_before = process_cpu_ns(live.pid);
    const long long window_before = main_thread_cpu_ns(live.pid);
    const long long watch_before = process_cpu_ns(watch.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(span));
    cost.live = static_cast<double>(process_cpu_ns(live.pid) - live_before) / 1e6 / span;
    cost.live_window = static_cast<double>(main_thread_cpu_ns(live.pid) - window_before) / 1e6 / span;
    cost.console = static_cast<double>(process_cpu_ns(watch.pid) - watch_before) / 1e6 / span;
    return cost;
}

// Two minutes of points, as the graph holds them once the window has run
// that long.
void fill_graph() {
    if (!window_state.graph) return;
    GraphHistory& history = window_state.graph->history;
    history.points.clear();
    for (int i = 0; i < 120; ++i) {
        GraphPoint p;
        p.time = i;
        p.read = 1e6 * (1 + i % 7);
        p.write = 4e6 * (1 + i % 5);
        push_point(history, p);
    }
}

// One warm full repaint of the live window with a full graph, drawn in
// this process.
double warm_repaint_ms(bool rounded) {
    if (rounded) unsetenv("QUARLE_ROUNDED");
    else setenv("QUARLE_ROUNDED", "off", 1);
    fill_graph();
    repaint_all();
    settle_window(window_state.display);
    constexpr int kRounds = 20;
    const long long before = thread_cpu_ns();
    for (int i = 0; i < kRounds; ++i) {
        repaint_all();
        XSync(window_state.display, False);
    }
    const long long spent = thread_cpu_ns() - before;
    unsetenv("QUARLE_ROUNDED");
    return static_cast<double>(spent) / 1e6 / kRounds;
}

bool open_live_window_once() {
    if (window_state.display != nullptr) return true;
    const Theme* nord = find_theme("nord");
    common_options.theme = nord;
    common_options.live = true;
    current_theme = nord;
    window_theme = nord;
    apply_rounded_style(nord);
    if (open_window_in_process() == nullptr) return false;
    // This window only draws the warm repaint; left sampling, it would
    // read every process here, beside the two programs measured.
    stop_window_sampling();
    return true;
}

void live_against_console(benchmark::State& state, bool rounded) {
    IdleProcesses idle(IOTALLY_IDLE_PROCESSES, kIdleProcesses);
    if (!idle.ready() || !open_live_window_once()) {
        state.SkipWithError("no idle processes or no display");
        return;
    }
    double live = 0, window = 0, console = 0, repaint = 0;
    for (auto _ : state) {
        const PerReport cost = side_by_side_ms(rounded, 3.0, kReports);
        live = cost.live;
        window = cost.live_window;
        console = cost.console;
        repaint = warm_repaint_ms(rounded);
    }
    state.counters["live_ms_per_report"] = live;
    state.counters["live_window_thread_ms"] = window;
    state.counters["live_sampling_thread_ms"] = live - window;
    state.counters["console_ms_per_report"] = console;
    state.counters["warm_repaint_ms"] = repaint;
    state.counters["ratio"] = live / (console + repaint);
    std::printf("live window (%s look), 4000 extra idle processes: %.2f ms CPU per report; console watch %.2f ms + warm "
                "repaint %.2f ms = %.2f ms; ratio %.2f (at most 1 wanted)\n",
                rounded ? "rounded" : "core", live, console, repaint, console + repaint, live / (console + repaint));
    std::printf("  of the live window's %.2f ms: sampling thread %.2f ms (console watch %.2f ms), window thread %.2f ms "
                "(warm repaint %.2f ms)\n",
                live, live - window, console, window, repaint);
}

void BM_LiveWindowPerReportRounded(benchmark::State& state) { live_against_console(state, true); }
void BM_LiveWindowPerReportCore(benchmark::State& state) { live_against_console(state, false); }
BENCHMARK(BM_LiveWindowPerReportRounded)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveWindowPerReportCore)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleWindowTenSeconds(benchmark::State& state) {
    if (test_display() == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    double idle_ms = 0;
    for (auto _ : state) idle_ms = program_cpu_ms({"--theme", "nord"}, nullptr, 2.0, 10.0);
    state.counters["idle_cpu_ms"] = idle_ms;
    std::printf("idle window: %.3f ms CPU over ten seconds\n", idle_ms);
}
BENCHMARK(BM_IdleWindowTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
