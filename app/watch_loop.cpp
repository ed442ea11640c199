// SPDX-License-Identifier: MIT
#include "app/watch_loop.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "app/signal_pipe.h"
#include "app/terminal.h"
#include "app/watch_emit.h"
#include "sampler/csv_log.h"
#include "sampler/disk_totals_reader.h"
#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "sampler/proc_reader.h"
#include "sampler/proc_sampler.h"
#include "sampler/refusal_note.h"
#include "sampler/report.h"
#include "sampler/watch_view.h"
#include "toolkit/fs/checked_stdout.h"

namespace {

constexpr long long kNanosPerSecond = 1000000000LL;
// The longest single poll: a long window is waited for in steps.
constexpr int kMaxWaitMs = 3600000;

enum class Wake {
    due,     // the window is over: take the report
    stop,    // q, SIGINT, SIGTERM or SIGHUP: end without this window
    failed,  // the terminal cannot be written
};

struct WatchRun {
    DriverOptions options;
    WatchRoots roots;
    bool view = false;
    bool utf8 = false;
    bool keys = false;  // keys are read from the terminal
    Terminal terminal;
    ProcReader reader;
    DiskTotalsReader disks;
    DiskTotals disk;       // at the last boundary
    timespec due{};        // monotonic time of the next reading
    bool stopped = false;  // stopped (SIGSTOP, Ctrl-Z) since the last reading
    WatchFrame frame;                     // the last report, for a redraw
    bool has_frame = false;
    int reports = 0;
    WatchEmit emit;   // the report's way out, chosen once
    LogicOutput end;  // standard error once the screen is back, and the status
};

timespec clock_now(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return now;
}

// The window as the one-shot report sleeps it; a time past what the clock
// can hold is the clock's last second, waited for without end.
timespec add_seconds(timespec base, double seconds) {
    constexpr time_t kLast = std::numeric_limits<time_t>::max();
    const timespec step = window_to_timespec(seconds);
    if (step.tv_sec >= kLast - base.tv_sec) return {kLast, 0};
    base.tv_sec += step.tv_sec;
    base.tv_nsec += step.tv_nsec;
    if (base.tv_nsec >= kNanosPerSecond) {
        base.tv_sec += 1;
        base.tv_nsec -= kNanosPerSecond;
    }
    return base;
}

bool reached(const timespec& now, const timespec& due) {
    return now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec >= due.tv_nsec);
}

// Whole milliseconds to wait for due, rounded up so a wake-up is never
// early; capped at the longest single poll.
int wait_ms(const timespec& now, const timespec& due) {
    if (reached(now, due)) return 0;
    if (due.tv_sec - now.tv_sec > kMaxWaitMs / 1000) return kMaxWaitMs;
    const long long nanos = (due.tv_sec - now.tv_sec) * kNanosPerSecond + (due.tv_nsec - now.tv_nsec);
    const long long ms = (nanos + 999999) / 1000000;
    return static_cast<int>(ms > kMaxWaitMs ? kMaxWaitMs : ms);
}

// A UTF-8 terminal by the locale the environment names.
bool locale_is_utf8() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string text(value);
        for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
    }
    return false;
}

// Parsing, help, the verbose line and the console log, as the driver does
// them for one report. The log is opened once every option was accepted,
// so a run that ends on a bad option leaves no trace in it. False when the
// run ends here, with output to print.
bool prepare(WatchRun& run, const std::vector<std::string>& args, LogicOutput& output) {
    DriverOptions& options = run.options;
    if (!parse_first_pass(args, options, output)) return false;
    if (answer_help(options, output)) return false;
    if (options.verbosity == 1)
        output.err.push_back(console_options_line(options));
    if (!parse_second_pass(options, output) || !check_watch_combination(options, output)) return false;
    if (options.logging_path.empty()) return true;
    std::string error_line;
    if (open_console_log(options.logging_path, error_line)) return true;
    output.err.push_back(std::move(error_line));
    output.rc = 2;
    return false;
}

void choose_output(WatchRun& run) {
    const char* term = std::getenv("TERM");
    if (wants_plain_reports(run.options) || !wants_terminal_view(1, term)) return;
    std::string note;
    if (!terminal_open(run.terminal, 1, 0, term, note)) {
        std::fprintf(stderr, "%s\n", note.c_str());
        return;
    }
    run.view = true;
    run.keys = run.terminal.keys;
    run.utf8 = locale_is_utf8();
}

ScreenSize view_size(const WatchRun& run) {
    ScreenSize size = terminal_size(run.terminal);
    size.columns = terminal_usable_columns(run.terminal, size.columns);
    return size;
}

// The terminal could not be written (errno set): the run ends with status 1.
bool output_failed(WatchRun& run) {
    run.end.err.push_back(format_to_string("iotally: error: cannot write standard output: %s", std::strerror(errno)));
    run.end.rc = 1;
    return false;
}

// The last report at the terminal's size now, or the waiting line.
bool redraw(WatchRun& run) {
    const ScreenSize size = view_size(run);
    const std::vector<std::string> lines = run.has_frame ? watch_screen(run.frame, size, run.utf8)
                                                         : watch_waiting_screen(run.options.sample_window, size, run.utf8);
    return terminal_draw(run.terminal, lines) || output_failed(run);
}

// Ctrl-Z: the terminal as it was, stopped as Ctrl-Z stops any program,
// and the view back once continued.
bool suspend(WatchRun& run) {
    terminal_leave(run.terminal);
    stop_by_default_action(SIGTSTP);
    if (!terminal_enter(run.terminal)) return output_failed(run);
    return redraw(run);
}

// What the signals that arrived ask for; due means "keep waiting".
Wake on_signals(WatchRun& run) {
    for (int signal_number : signal_pipe_take()) {
        if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) return Wake::stop;
        if (signal_number == SIGCONT || signal_number == SIGTSTP) run.stopped = true;
        if (!run.view) continue;
        if (signal_number == SIGWINCH && !redraw(run)) return Wake::failed;
        if (signal_number == SIGTSTP && !suspend(run)) return Wake::failed;
        if (signal_number == SIGCONT) {
            // Stopped from outside: whatever ran meanwhile may have drawn.
            run.terminal.needs_clear = true;
            if (!redraw(run)) return Wake::failed;
        }
    }
    return Wake::due;
}

// True when "q" was typed; keys stop being read at the end of input.
bool quit_typed(WatchRun& run) {
    char keys[64];
    const int got = terminal_read_keys(run.terminal, keys, sizeof keys);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) run.keys = false;
        return false;
    }
    return std::memchr(keys, 'q', static_cast<std::size_t>(got)) != nullptr ||
           std::memchr(keys, 'Q', static_cast<std::size_t>(got)) != nullptr;
}

// One poll on the signal pipe and the keys, until the window is over.
Wake wait_for_window(WatchRun& run) {
    for (;;) {
        const timespec now = clock_now(CLOCK_MONOTONIC);
        if (reached(now, run.due)) return Wake::due;
        pollfd fds[2] = {{signal_pipe_fd(), POLLIN, 0}, {run.terminal.in_fd, POLLIN, 0}};
        const nfds_t count = run.keys ? 2 : 1;
        if (::poll(fds, count, wait_ms(now, run.due)) < 0 && errno != EINTR) return Wake::stop;
        if (fds[0].revents & POLLIN) {
            const Wake wake = on_signals(run);
            if (wake == Wake::stop || wake == Wake::failed) return wake;
        }
        if (count == 2 && (fds[1].revents & POLLIN) && quit_typed(run)) return Wake::stop;
        if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) run.keys = false;
    }
}

bool proc_failed(WatchRun& run, const SampleResult& result) {
    if (result.ok) return false;
    run.end.err.push_back(proc_failure_line(result.error_code));
    run.end.rc = 1;
    return true;
}

// The next boundary one window after the one just passed, so reports keep
// their pace whatever the work in between. After a stop, or when the work
// took longer than a window, the boundary is gone: the next window is a
// whole one from this reading instead, never a sliver that ends at once.
void schedule_next(WatchRun& run, const timespec& reading) {
    const timespec next = add_seconds(run.due, run.options.sample_window);
    const bool behind = run.stopped || reached(clock_now(CLOCK_MONOTONIC), next);
    run.due = behind ? add_seconds(reading, run.options.sample_window) : next;
    run.stopped = false;
}

std::vector<std::string> note_lines(const WatchRun& run, const SampleResult& result, const DiskMoved& moved) {
    if (run.options.verbosity == -1) return {};
    return refusal_note(result.processes_refused, result.processes_listed, moved, result.elapsed_seconds);
}

bool show_in_view(WatchRun& run, const WatchReport& report) {
    WatchFrame& frame = run.frame;
    ::localtime_r(&report.realtime.tv_sec, &frame.local_time);
    frame.window = {run.options.sample_window, report.sample->elapsed_seconds};
    frame.processes_read = report.sample->processes_sampled;
    frame.disk_known = report.disk.known;
    frame.disk_read_bytes = report.disk.read_bytes;
    frame.disk_write_bytes = report.disk.write_bytes;
    frame.note = report.note.empty() ? "" : report.note.front();
    frame.top_n = run.options.top_n;
    frame.total = report.sample->total;
    run.has_frame = true;
    return redraw(run);
}

// The one place a report's way out is chosen.
void choose_emit(WatchRun& run) {
    if (run.view)
        run.emit = [&run](const WatchReport& report, LogicOutput&) { return show_in_view(run, report); };
    else if (wants_plain_reports(run.options))
        run.emit = [&run](const WatchReport& report, LogicOutput& end) {
            return emit_formatted(run.options.emitter, report, end);
        };
    else
        run.emit = emit_text_in_pipe;
}

// The second reading of this window, which is the first of the next, and
// the report on it. False when the run ends here.
bool take_report(WatchRun& run) {
    WatchReport report;
    report.realtime = clock_now(CLOCK_REALTIME);
    const timespec reading = clock_now(CLOCK_MONOTONIC);
    const SampleResult result = run.reader.next(sample_table);
    if (proc_failed(run, result)) return false;
    const DiskTotals disk = run.disks.read();
    report.disk = disk_bytes_moved(run.disk, disk);
    run.disk = disk;
    schedule_next(run, reading);
    report.options = &run.options;
    report.sample = &result;
    report.table = &sample_table;
    report.note = note_lines(run, result, report.disk);
    report.index = run.reports;
    if (!run.emit(report, run.end)) return false;
    std::string log_error;
    if (!run.options.logging_path.empty() && !write_console_sample_row(log_error)) {
        run.end.err.push_back(std::move(log_error));
        run.end.rc = 2;
        return false;
    }
    ++run.reports;
    return run.options.count == 0 || run.reports < run.options.count;
}

bool start(WatchRun& run) {
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGCONT};
    if (run.view) signals.insert(signals.end(), {SIGWINCH, SIGTSTP});
    signal_pipe_open(signals);
    ::tzset();
    if (run.view && !terminal_enter(run.terminal)) return output_failed(run);
    if (run.view && !redraw(run)) return false;
    if (proc_failed(run, run.reader.baseline(run.roots.proc))) return false;
    run.disk = run.disks.read();
    run.due = add_seconds(clock_now(CLOCK_MONOTONIC), run.options.sample_window);
    return true;
}

void watch(WatchRun& run) {
    if (!start(run)) return;
    for (;;) {
        const Wake wake = wait_for_window(run);
        if (wake == Wake::stop || wake == Wake::failed) return;
        if (!take_report(run)) return;
    }
}

}  // namespace

bool asks_for_watch(const std::vector<std::string>& args) {
    DriverOptions options;
    LogicOutput output;
    return parse_first_pass(args, options, output) && options.watch;
}

LogicOutput run_watch(const std::vector<std::string>& args, const WatchRoots& roots) {
    WatchRun run;
    run.roots = roots;
    run.disks.proc_root = roots.proc;
    run.disks.sys_root = roots.sys;
    LogicOutput output;
    if (!prepare(run, args, output)) return output;
    // The verbose line goes out now, before any screen is drawn.
    print_output(output);
    choose_output(run);
    choose_emit(run);
    watch(run);
    terminal_leave(run.terminal);
    run.reader.close();
    run.disks.close();
    signal_pipe_close();
    return std::move(run.end);
}
