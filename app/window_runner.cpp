// SPDX-License-Identifier: MIT
#include "app/window_runner.h"

#include <memory>

#include "sampler/exit_note.h"
#include "sampler/logic_driver.h"
#include "sampler/refusal_note.h"
#include "sampler/report.h"
#include "sampler/sampling_run.h"

namespace {

// What the worker keeps between jobs; only the worker thread touches it.
struct RunnerState {
    SamplerRoots roots;
    SamplingRun live;
    // The start of the next live window; run_live sets it after each reading and keeps it across
    // jobs.
    WorkerClock::time_point last_reading{};
};

LogicOutput proc_failure(const SampleResult& failure) {
    LogicOutput output;
    output.err.push_back(proc_failure_line(failure.error_code));
    output.rc = 1;
    return output;
}

ReportSettings settings_of(const SampleJob& job) {
    ReportSettings settings;
    settings.top_n = job.top_n;
    return settings;
}

WorkerResult run_sample(const RunnerState& state, const SampleJob& job) {
    SampleRequest request;
    request.settings = settings_of(job);
    request.window = job.window;
    if (job.selftest) {
        // A selftest overrides the job's rows and window with the same figures selftest_request
        // uses.
        request.selftest = true;
        request.settings.top_n = 5;
        request.window = 0.2;
    }
    // One-shot samples leave the live run alone, so its last reading still stands for a later job
    // that continues.
    SampleOutcome outcome = take_one_report(request, state.roots);
    WorkerResult result;
    result.output = std::move(outcome.output);
    result.has_report = outcome.sampled;
    result.report = std::move(outcome.report);
    return result;
}

// A window that continues begins at the last reading, so back-to-back
// windows neither overlap nor leave gaps; otherwise a first reading
// begins it now.
WorkerResult run_live(RunnerState& state, const SampleJob& job, const WorkerWait& wait) {
    WorkerResult result;
    SampleResult failure;
    if (!job.continues || !state.live.begun) {
        state.live.roots = state.roots;
        if (!run_begin(state.live, failure)) {
            result.output = proc_failure(failure);
            return result;
        }
        // Taken once the first reading is done, so the window does not count the time that reading
        // took.
        state.last_reading = WorkerClock::now();
    }
    // The wait gets a point in time, not a length: with the last reading at 10.0 s and a 1 s
    // window it is 11.0 s, even if the job arrives at 10.4 s. When it returns false, no reading is
    // taken and the result has no report.
    if (!wait(state.last_reading + worker_duration(job.window))) return result;
    const bool read = run_end_window(state.live, ProcReader::Scope::admit_new, failure);
    result.ended = WorkerClock::now();
    state.last_reading = result.ended;
    result.continues = job.continues;
    if (!read) {
        result.output = proc_failure(failure);
        return result;
    }
    result.report = run_report(state.live, settings_of(job), job.window);
    result.has_report = true;
    append_text_report(result.output.out, result.report);
    // The flag is true only for a job that starts a new run.
    result.output.err = report_notes(result.report, !job.continues);
    return result;
}

}  // namespace

WorkerRunner make_window_runner(const std::string& proc_root, const std::string& sys_root) {
    // Copies of the returned lambda share this one state, which is how a live run outlasts a
    // single job.
    auto state = std::make_shared<RunnerState>();
    state->roots = {proc_root, sys_root};
    return [state](const SampleJob& job, const WorkerWait& wait) {
        return job.live ? run_live(*state, job, wait) : run_sample(*state, job);
    };
}
