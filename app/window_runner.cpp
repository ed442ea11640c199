// SPDX-License-Identifier: MIT
#include "app/window_runner.h"

#include <memory>
#include <vector>

#include "sampler/live_sampler.h"
#include "sampler/logic_driver.h"

namespace {

// What the worker keeps between jobs; only the worker thread touches it.
struct RunnerState {
    std::vector<SampleRecord> table;  // the one-shot samples' own table
    LiveSampler live;
    WorkerClock::time_point last_reading{};
};

// A window that continues begins at the last reading, so back-to-back
// windows neither overlap nor leave gaps; otherwise a first reading
// begins it now.
WorkerResult run_live(RunnerState& state, const SampleJob& job, const WorkerWait& wait) {
    WorkerResult result;
    if (!job.continues || !state.live.reading) {
        if (!live_begin(state.live, result.output)) return result;
        state.last_reading = WorkerClock::now();
    }
    const WorkerClock::time_point begun = state.last_reading;
    if (!wait(begun + worker_duration(job.window))) return result;
    LiveReport report = live_end(state.live, job.top_n, job.window);
    result.ended = WorkerClock::now();
    state.last_reading = result.ended;
    result.output = std::move(report.output);
    // The sampler's time between its two readings, which the report's rates
    // divide by; the worker's own when the processes could not be read.
    result.window = report.elapsed_seconds > 0 ? report.elapsed_seconds
                                               : std::chrono::duration<double>(result.ended - begun).count();
    result.continues = job.continues;
    result.disk_known = report.disks.known;
    result.disk_read_bytes = report.disks.read_bytes;
    result.disk_write_bytes = report.disks.write_bytes;
    return result;
}

}  // namespace

WorkerRunner make_window_runner(const std::string& proc_root, const std::string& sys_root) {
    auto state = std::make_shared<RunnerState>();
    state->live.proc_root = proc_root;
    state->live.sys_root = sys_root;
    return [state](const SampleJob& job, const WorkerWait& wait) {
        if (job.live) return run_live(*state, job, wait);
        WorkerResult result;
        result.output = run_logic(job.args, state->table, state->live.proc_root, state->live.sys_root);
        return result;
    };
}
