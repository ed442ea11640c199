// SPDX-License-Identifier: MIT
#include "app/watch_loop.h"

#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "app/signal_pipe.h"
#include "app/terminal.h"
#include "app/view_keys.h"
#include "app/view_screen.h"
#include "app/view_state.h"
#include "app/view_terminal.h"
#include "app/watch_emit.h"
#include "sampler/csv_log.h"
#include "sampler/exit_note.h"
#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "sampler/proc_sampler.h"
#include "sampler/refusal_note.h"
#include "sampler/report.h"
#include "sampler/watch_view.h"
#include "sampler/sampling_run.h"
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
    SamplingRun windows;
    double window = 1.0;   // seconds of the next window; + and - change it
    timespec due{};        // monotonic time of the next reading
    bool stopped = false;  // stopped (SIGSTOP, Ctrl-Z) since the last reading
    // The view: what the user asked for, the keys on their way in, and the
    // window data a paused view holds on to.
    ViewState state;
    KeyDecoder decoder;
    WindowData held;
    bool has_report = false;
    std::string note;  // the first note line of the last report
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

// A user name or uid digits, as --user takes them.
bool lookup_user(std::string_view name, uint32_t& uid) { return parse_user(std::string(name), uid); }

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
    if (!check_wait_sort(options, run.roots.proc, output)) return false;
    run.window = options.sample_window;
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
    run.decoder.strings = run.terminal.caps.keys;
}

// What the run reads: in the view everything a key can ask for, so that
// every key redraws from the last report without reading /proc; in a pipe
// only what the options ask for.
void choose_needs(WatchRun& run) {
    run.windows.roots = {run.roots.proc, run.roots.sys};
    if (!run.view) {
        run.windows.needs = needs_for(run.options.settings);
        return;
    }
    RunNeeds& needs = run.windows.needs;
    needs.labels.cmdline = true;
    needs.labels.owner = true;
    needs.every_process = true;
    needs.keep_totals = true;
    needs.group_kinds = cgroup_kinds | group_bit(GroupKind::user);
    // The wait costs a stat per thread and reading: read only while asked.
    needs.wait = wants_wait(run.options.settings);
    run.state.settings = run.options.settings;
    // Without -n the view shows every row and scrolls.
    if (!run.options.top_n_given) run.state.settings.top_n = INT_MAX;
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

// The report the view shows: the last window's, or the one held by a pause,
// under the view's settings now.
Report view_report(const WatchRun& run) {
    const WindowData& data = run.state.paused ? run.held : run.windows.data;
    return window_report(data, run.windows.needs, run.state.settings, run.window);
}

ViewHeader view_header(const WatchRun& run, const Report& report) {
    ViewHeader header;
    const time_t seconds = static_cast<time_t>(report.time_millis / 1000);
    ::localtime_r(&seconds, &header.local_time);
    header.note = run.note;
    header.window = run.window;
    return header;
}

// The last report at the terminal's size now, or the waiting line.
bool redraw(WatchRun& run) {
    const ScreenSize size = view_size(run);
    std::vector<std::string> lines;
    if (run.has_report) {
        const Report report = view_report(run);
        run.state.rows = static_cast<int>(report.rows.size() + report.groups.size());
        clamp_scroll(run.state);
        ViewScreen screen = view_screen(report, run.state, view_header(run, report), size, run.utf8);
        run.state.page = screen.page;
        lines = std::move(screen.lines);
    } else {
        lines = view_waiting_screen(run.window, size, run.utf8);
    }
    return terminal_draw(run.terminal, lines) || output_failed(run);
}

// Ctrl-Z, and the view drawn again once continued.
bool suspend(WatchRun& run) { return suspend_view(run.terminal) ? redraw(run) : output_failed(run); }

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

// One key's effect on the view; stop when it quits.
Wake on_key(WatchRun& run, const Key& key) {
    if (!run.view) return key.kind == KeyKind::text && (key.ch == 'q' || key.ch == 'Q') ? Wake::stop : Wake::due;
    const KeyEffect effect = apply_key(run.state, key, lookup_user);
    if (effect.quit) return Wake::stop;
    // From the next reading on; the figures follow a window later.
    run.windows.needs.wait = wants_wait(run.state.settings);
    if (effect.pause_changed && run.state.paused) run.held = run.windows.data;
    if (effect.window_factor != 1) run.window = scaled_window(run.window, effect.window_factor);
    if (effect.redraw && !redraw(run)) return Wake::failed;
    return Wake::due;
}

Wake on_keys(WatchRun& run, std::vector<Key>& keys) {
    for (const Key& key : keys) {
        const Wake wake = on_key(run, key);
        if (wake != Wake::due) return wake;
    }
    return Wake::due;
}

// Keys typed; they stop being read at the end of input.
Wake read_keys(WatchRun& run) {
    std::vector<Key> keys;
    if (!read_typed_keys(run.terminal, run.decoder, keys)) run.keys = false;
    return on_keys(run, keys);
}

// A lone Esc that no byte followed in time is the Escape key.
Wake flush_keys(WatchRun& run) {
    std::vector<Key> keys;
    flush_pending(run.decoder, keys);
    return on_keys(run, keys);
}

// One poll on the signal pipe and the keys, until the window is over.
Wake wait_for_window(WatchRun& run) {
    for (;;) {
        const timespec now = clock_now(CLOCK_MONOTONIC);
        if (reached(now, run.due)) return Wake::due;
        pollfd fds[2] = {{signal_pipe_fd(), POLLIN, 0}, {run.terminal.in_fd, POLLIN, 0}};
        const nfds_t count = run.keys ? 2 : 1;
        const bool pending = keys_pending(run.decoder);
        const int timeout = pending ? std::min(wait_ms(now, run.due), lone_escape_ms) : wait_ms(now, run.due);
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) return Wake::stop;
        Wake wake = Wake::due;
        if (fds[0].revents & POLLIN) wake = on_signals(run);
        if (wake == Wake::due && count == 2 && (fds[1].revents & POLLIN)) wake = read_keys(run);
        else if (wake == Wake::due && ready == 0 && pending) wake = flush_keys(run);
        if (wake != Wake::due) return wake;
        if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) run.keys = false;
    }
}

bool proc_failed(WatchRun& run, const SampleResult& result) {
    run.end.err.push_back(proc_failure_line(result.error_code));
    run.end.rc = 1;
    return false;
}

// The next boundary one window after the one just passed, so reports keep
// their pace whatever the work in between. After a stop, or when the work
// took longer than a window, the boundary is gone: the next window is a
// whole one from this reading instead, never a sliver that ends at once.
void schedule_next(WatchRun& run) {
    const timespec next = add_seconds(run.due, run.window);
    const bool behind = run.stopped || reached(clock_now(CLOCK_MONOTONIC), next);
    run.due = behind ? add_seconds(run.windows.last, run.window) : next;
    run.stopped = false;
}

// The notes printed with the first report: what was refused, and what is
// missing without exit records.
std::vector<std::string> note_lines(const WatchRun& run, const Report& report) {
    if (run.options.verbosity == -1) return {};
    std::vector<std::string> lines = report_notes(report, true);
    for (std::string& line : wait_unknown_note(report)) lines.push_back(std::move(line));
    return lines;
}

// The notes of every report: exit records the kernel dropped.
std::vector<std::string> every_note_lines(const WatchRun& run, const Report& report) {
    if (run.options.verbosity == -1) return {};
    return exit_note(report, false);
}

bool show_in_view(WatchRun& run, const WatchReport& report) {
    run.note = !report.note.empty()         ? report.note.front()
               : !report.every_note.empty() ? report.every_note.front()
                                            : "";
    run.has_report = true;
    if (run.state.paused) return true;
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
    WatchReport watch;
    watch.realtime = clock_now(CLOCK_REALTIME);
    SampleResult failure;
    if (!run_end_window(run.windows, ProcReader::Scope::admit_new, failure)) return proc_failed(run, failure);
    schedule_next(run);
    const Report report = run_report(run.windows, run.options.settings, run.window);
    watch.options = &run.options;
    watch.report = &report;
    watch.note = note_lines(run, report);
    watch.every_note = every_note_lines(run, report);
    watch.index = run.reports;
    if (!run.emit(watch, run.end)) return false;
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
    SampleResult failure;
    if (!run_begin(run.windows, failure)) return proc_failed(run, failure);
    run.due = add_seconds(run.windows.first, run.window);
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
    LogicOutput output;
    if (!prepare(run, args, output)) return output;
    // The verbose line goes out now, before any screen is drawn.
    print_output(output);
    choose_output(run);
    choose_needs(run);
    choose_emit(run);
    watch(run);
    terminal_leave(run.terminal);
    run_close(run.windows);
    signal_pipe_close();
    return std::move(run.end);
}
