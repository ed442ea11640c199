// SPDX-License-Identifier: MIT
#include "app/record_loop.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/identity.h"
#include "app/signal_pipe.h"
#include "sampler/logic_driver.h"
#include "sampler/process_start.h"
#include "sampler/recorded_window.h"
#include "sampler/recorder.h"
#include "sampler/refusal_note.h"
#include "sampler/sampling_run.h"

namespace {

// The longest single poll: a long window is waited for in steps.
constexpr int kMaxWaitMs = 3600000;

struct RecordRun {
    DriverOptions options;
    WatchRoots roots;
    SamplingRun windows;
    Recorder recorder;
    ProcessFacts facts;  // start times and cgroups of the rows
    ReportSettings settings;  // every row that passes the filters
    double interval = default_record_window;
    double window = default_record_window;  // of the window running now
    bool detail = false;                    // the window running now is a detail window
    int64_t last_ms = 0;  // UTC of the last reading
    timespec due{};       // monotonic time of the next reading
    int windows_taken = 0;
    bool failing = false;  // the last window could not be written
    LogicOutput end;
};

int64_t realtime_millis() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return millis_of(now.tv_sec, now.tv_nsec);
}

timespec after(const timespec& base, double seconds) {
    const timespec step = window_to_timespec(seconds);
    timespec due{base.tv_sec + step.tv_sec, base.tv_nsec + step.tv_nsec};
    if (due.tv_nsec >= 1000000000L) {
        due.tv_sec += 1;
        due.tv_nsec -= 1000000000L;
    }
    return due;
}

bool reached(const timespec& now, const timespec& due) {
    return now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec >= due.tv_nsec);
}

int wait_ms(const timespec& now, const timespec& due) {
    const double ms = std::ceil(seconds_between(now, due) * 1000);
    return static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(kMaxWaitMs)));
}

bool fail(LogicOutput& output, std::string line, int rc) {
    output.err.push_back(std::move(line));
    output.rc = rc;
    return false;
}

bool interval_given(const DriverOptions& options) {
    return std::find(options.forwarded.begin(), options.forwarded.end(), "--interval") != options.forwarded.end();
}

// Parsing and help, as the driver does them for one report.
bool prepare(RecordRun& run, const std::vector<std::string>& args, LogicOutput& output) {
    DriverOptions& options = run.options;
    if (!parse_first_pass(args, options, output)) return false;
    if (answer_help(options, output)) return false;
    if (options.verbosity == 1) output.err.push_back(console_options_line(options));
    if (!parse_second_pass(options, output)) return false;
    std::string error;
    if (!check_record_combination(options, error)) return fail(output, std::move(error), 2);
    run.interval = interval_given(options) ? options.sample_window : default_record_window;
    run.window = run.interval;
    run.settings = options.settings;
    run.settings.top_n = INT_MAX;
    return true;
}

// The rows keep their owner and command line; start times are read for
// the rows that moved bytes.
void choose_needs(RecordRun& run) {
    run.windows.roots = {run.roots.proc, run.roots.sys};
    run.windows.needs = needs_for(run.settings);
    run.windows.needs.labels.cmdline = true;
    run.windows.needs.labels.owner = true;
}

bool open_recording(RecordRun& run) {
    RecorderLimits limits;
    limits.keep_ms = run.options.recording.keep_seconds * 1000;
    limits.max_bytes = run.options.recording.max_bytes;
    const RecorderRun about{read_boot_id(run.roots.proc), realtime_millis(), run.interval, kAppVersion};
    std::string error;
    return recorder_open(run.recorder, run.options.recording.record_path, limits, about, error) ||
           fail(run.end, std::move(error), 1);
}

bool start(RecordRun& run) {
    signal_pipe_open({SIGINT, SIGTERM, SIGHUP});
    if (!open_recording(run)) return false;
    run.last_ms = realtime_millis();
    SampleResult failure;
    if (!run_begin(run.windows, failure)) return fail(run.end, proc_failure_line(failure.error_code), 1);
    run.due = after(run.windows.first, run.window);
    return true;
}

// False when a signal asks the run to end.
bool wait_for_window(const RecordRun& run) {
    for (;;) {
        const timespec now = monotonic_now();
        if (reached(now, run.due)) return true;
        pollfd fd{signal_pipe_fd(), POLLIN, 0};
        if (::poll(&fd, 1, wait_ms(now, run.due)) < 0 && errno != EINTR) return false;
        if ((fd.revents & POLLIN) && !signal_pipe_take().empty()) return false;
    }
}

// The detail's one-second windows while the pressure over the window just
// ended is above the threshold.
void choose_next_window(RecordRun& run, const Report& report) {
    run.detail = detail_due(report.io_pressure_some, run.options.recording.detail_above, run.interval);
    run.window = run.detail ? detail_window : run.interval;
    run.due = after(run.due, run.window);
    // Late by a whole window (stopped, or a slow write): a window from now.
    if (reached(monotonic_now(), run.due)) run.due = after(run.windows.last, run.window);
}

RecordedWindow recorded(RecordRun& run, const Report& report) {
    RecordedWindow window = recorded_window(report, run.last_ms, run.detail);
    run.last_ms = report.time_millis;
    process_facts_next_round(run.facts);
    const int dir_fd = run.windows.reader.dir_fd;
    for (RecordedRow& row : window.rows) {
        row.start_time = start_time_of(run.facts, dir_fd, row.pid, row.serial);
        row.cgroup = cgroup_path_of(run.facts, dir_fd, row.pid, row.serial);
    }
    return window;
}

void note_first_window(const RecordRun& run, const Report& report) {
    if (run.windows_taken != 0 || run.options.verbosity == -1) return;
    for (const std::string& line : refusal_note(report)) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// A run of windows that cannot be written says so once.
void store(RecordRun& run, const RecordedWindow& window) {
    std::string reason;
    if (recorder_append(run.recorder, window, reason)) {
        run.failing = false;
    } else if (!run.failing) {
        run.failing = true;
        std::fprintf(stderr, "iotally: error: cannot write recording %s: %s\n", run.recorder.path.c_str(),
                     reason.c_str());
        std::fflush(stderr);
    }
    recorder_trim(run.recorder, window.end_ms, std::min(run.window / 4, 1.0));
}

// The reading that ends this window, its report into the recording.
// False when the run ends here.
bool take_window(RecordRun& run) {
    SampleResult failure;
    if (!run_end_window(run.windows, ProcReader::Scope::admit_new, failure))
        return fail(run.end, proc_failure_line(failure.error_code), 1);
    const Report report = run_report(run.windows, run.settings, run.window);
    note_first_window(run, report);
    store(run, recorded(run, report));
    choose_next_window(run, report);
    ++run.windows_taken;
    return run.options.count == 0 || run.windows_taken < run.options.count;
}

}  // namespace

RecordingMode recording_mode_of(const std::vector<std::string>& args) {
    DriverOptions options;
    LogicOutput output;
    if (!parse_first_pass(args, options, output)) return RecordingMode::none;
    return recording_mode(options.recording);
}

LogicOutput run_record(const std::vector<std::string>& args, const WatchRoots& roots) {
    RecordRun run;
    run.roots = roots;
    LogicOutput output;
    if (!prepare(run, args, output)) return output;
    print_output(output);
    choose_needs(run);
    if (start(run)) {
        while (wait_for_window(run) && take_window(run)) {
        }
    }
    recorder_close(run.recorder);
    run_close(run.windows);
    signal_pipe_close();
    return std::move(run.end);
}
