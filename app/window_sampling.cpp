// SPDX-License-Identifier: MIT
#include "app/window_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/repaint.h"
#include "app/window_state.h"
#include "sampler/logic_driver.h"
#include "toolkit/widgets/entry.h"

namespace {

// Runs the window's sampling as a small state machine on the main thread, with the one static
// state value shared by the functions below. An action or the start of a live window turns the
// entries into a plan and submits a job; the event loop then polls the wake descriptor and calls
// sampling_wake, which takes the result and shows it. In live mode that same step submits the next
// window, so the chain feeds itself until invalid entries or a refused job leave it waiting for
// entries_changed. One-shot samples also drive a countdown through sampling_timeout_ms and
// sampling_tick. start_window_sampling has to come first, since it resets the state and sets the
// worker.
struct SamplingState {
    std::shared_ptr<SampleWorker> worker;
    bool live = false;
    std::uint64_t next_id = 1;
    // The one sample in progress: its command text and countdown.
    bool counting = false;
    bool selftest = false;
    WorkerClock::time_point deadline{};
    WorkerClock::time_point next_tick{};
    // Live: waiting for valid entries, what was shown meanwhile, and
    // whether the next window can begin at the last reading.
    bool waiting = false;
    std::string shown_failure;
    bool continues = false;
};

SamplingState state;

double seconds_between(WorkerClock::time_point from, WorkerClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void show_countdown() {
    const double left = seconds_between(WorkerClock::now(), state.deadline);
    window_state.command_label->set_text(countdown_text(left));
}

// Hands a one-shot sample to the worker; false when it is busy.
bool start_one(const SampleRequest& request) {
    SampleJob job;
    job.id = state.next_id++;
    job.selftest = request.selftest;
    job.top_n = request.settings.top_n;
    job.window = request.window;
    const double window = request.window;
    const bool selftest = request.selftest;
    // Nothing in the countdown state changes until the worker has accepted the job, so a refused
    // request leaves a running countdown as it was. The id is used up either way.
    if (!sample_worker_submit(*state.worker, std::move(job))) return false;
    const WorkerClock::time_point now = WorkerClock::now();
    state.counting = true;
    state.selftest = selftest;
    state.deadline = now + worker_duration(window);
    state.next_tick = now + worker_duration(kCountdownStep);
    show_countdown();
    return true;
}

void show_live_failure(const GuiSamplePlan& plan) {
    const std::string shown = plan.command + "\n" + view_text(plan.failure);
    // While waiting, each edit of an entry comes through here again; the same command and failure
    // text is not displayed twice.
    if (state.waiting && shown == state.shown_failure) return;
    display_output(window_state.action_targets(), plan.failure, plan.command);
    state.shown_failure = shown;
}

// Reads the entries at the start of a live window, as the Sample action
// does; with an invalid value the window waits for the entries to change.
void start_live_window() {
    const GuiSamplePlan plan = plan_gui_sample(window_state.top_entry->text, window_state.interval_entry->text);
    SampleJob job;
    if (!live_job_from_plan(plan, job)) {
        show_live_failure(plan);
        state.waiting = true;
        // The next valid window must take a fresh first reading, or it would also cover the time
        // spent waiting.
        state.continues = false;
        return;
    }
    job.id = state.next_id++;
    job.live = true;
    job.continues = state.continues;
    // A refused job counts as waiting too, so the next change of an entry tries again.
    state.waiting = !sample_worker_submit(*state.worker, std::move(job));
}

void add_graph_point(const WorkerResult& result) {
    Graph* graph = window_state.graph.get();
    const Report& report = result.report;
    if (graph == nullptr || !result.has_report) return;
    // The legend is set even when the disk figures are unknown and no point is added.
    graph->legend_note = pressure_legend(report);
    // Written as a negated comparison so that a NaN length is rejected along with zero and
    // negative ones, before the divisions below.
    if (!report.disk_known || !(report.window_seconds > 0)) return;
    GraphPoint p;
    p.time = std::chrono::duration<double>(result.ended.time_since_epoch()).count();
    p.window = report.window_seconds;
    // Bytes over the measured window: 1048576 bytes in 2 s give 524288 bytes per second.
    p.read = static_cast<double>(report.disk_read_bytes) / report.window_seconds;
    p.write = static_cast<double>(report.disk_write_bytes) / report.window_seconds;
    p.joins_previous = result.continues;
    push_point(graph->history, p);
}

SampleOutcome outcome_of(const WorkerResult& result) {
    SampleOutcome outcome;
    outcome.sampled = result.has_report;
    outcome.report = result.report;
    outcome.output = result.output;
    return outcome;
}

void show_live_result(const WorkerResult& result) {
    display_outcome(window_state.action_targets(), outcome_of(result),
                    format_to_string("sample: rc %d", result.output.rc));
    add_graph_point(result);
    // A failed window (no /proc) starts the next one afresh.
    state.continues = result.output.rc == 0;
    // Cleared before the next window starts: the result has just replaced the output, so a failure
    // must be displayed even if its text equals the last one shown.
    state.waiting = false;
    start_live_window();
}

}  // namespace

std::string pressure_legend(const Report& report) {
    // The pressure is a fraction of the window, so 0.25 reads as "io pressure 25 %".
    if (!report.io_pressure_some) return {};
    return format_to_string("io pressure %.0f %%", *report.io_pressure_some * 100);
}

std::string countdown_text(double seconds_left) {
    const double shown = seconds_left > 0 ? seconds_left : 0.0;
    return format_to_string("sampling: %.1f s left", shown);
}

bool live_job_from_plan(const GuiSamplePlan& plan, SampleJob& job) {
    // The job is left untouched when the plan does not run.
    if (!plan.run) return false;
    job.top_n = plan.top_n;
    job.window = plan.window;
    return true;
}

void start_window_sampling(WorkerRunner runner, bool live) {
    state = SamplingState{};
    state.live = live;
    state.worker = start_sample_worker(std::move(runner));
    if (live && state.worker) start_live_window();
}

void stop_window_sampling() {
    stop_sample_worker(state.worker, false);
    // With counting off, the timeout goes back to -1 and a late tick does nothing.
    state.counting = false;
}

void sample_action() {
    if (state.live) return;
    if (!state.worker) {
        run_gui_sample(window_state.action_targets());
        return;
    }
    // Checked before the entries are read, so that an invalid value cannot overwrite the output
    // while a sample runs.
    if (sample_worker_busy(*state.worker)) return;
    const GuiSamplePlan plan = plan_gui_sample(window_state.top_entry->text, window_state.interval_entry->text);
    if (!plan.run) {
        show_output(window_state.action_targets(), plan.failure, plan.command);
        return;
    }
    start_one(request_of(plan));
}

void selftest_action() {
    if (state.live) return;
    if (!state.worker) {
        run_gui_selftest(window_state.action_targets());
        return;
    }
    // The self-test samples 0.2 s, whatever the entries say.
    start_one(selftest_request());
}

void entries_changed() {
    if (state.live && state.waiting && state.worker) {
        start_live_window();
        repaint_all();
    }
}

int sampling_wake_fd() { return state.worker ? sample_worker_fd(*state.worker) : -1; }

int sampling_timeout_ms() {
    if (!state.counting) return -1;
    const double left = seconds_between(WorkerClock::now(), state.next_tick);
    // Rounded up, so that 0.4 ms left becomes 1 ms; rounding down would give 0 and make the poll
    // spin until the tick is due.
    return left > 0 ? static_cast<int>(std::ceil(left * 1000.0)) : 0;
}

void sampling_wake() {
    if (!state.worker) return;
    std::optional<WorkerResult> result = sample_worker_take(*state.worker);
    // A wake without a result changes nothing, and the countdown goes on.
    if (!result) return;
    if (result->live) {
        show_live_result(*result);
    } else {
        state.counting = false;
        const int rc = result->output.rc;
        const std::string command =
            state.selftest ? format_to_string("selftest: rc %d", rc) : format_to_string("sample: rc %d", rc);
        show_outcome(window_state.action_targets(), outcome_of(*result), command);
    }
    // One repaint covers both the result and, in live mode, whatever starting the next window
    // displayed.
    repaint_all();
}

void sampling_tick() {
    if (!state.counting || WorkerClock::now() < state.next_tick) return;
    show_countdown();
    repaint_command_label();
    // A late redraw is not made up for: the next one is a step from now.
    state.next_tick += worker_duration(kCountdownStep);
    const WorkerClock::time_point now = WorkerClock::now();
    // With a step of 0.2 s, a tick due at 10.0 and drawn at 10.05 is followed by one at 10.2;
    // drawn at 10.5, the next is at 10.7.
    if (state.next_tick <= now) state.next_tick = now + worker_duration(kCountdownStep);
}
