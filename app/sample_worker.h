// SPDX-License-Identifier: MIT
#pragma once
// The thread that takes the window's samples, so that the event loop keeps
// answering while a sampling window runs. It makes no X call and never
// touches the shared sample table: its runner samples into a table of its
// own. A job goes in and its result comes out under one mutex; every result
// also puts a byte into a pipe that the event loop polls beside the X
// connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sampler/logic_output.h"
#include "sampler/report_model.h"

using WorkerClock = std::chrono::steady_clock;

// Seconds as a span of the worker's clock.
inline WorkerClock::duration worker_duration(double seconds) {
    return std::chrono::duration_cast<WorkerClock::duration>(std::chrono::duration<double>(seconds));
}

// What the window asks its worker for: typed values, never argument
// strings.
struct SampleJob {
    std::uint64_t id = 0;
    bool live = false;      // one window of the live run, else one sample
    bool selftest = false;  // the self-test: top 5 over 0.2 s, whatever the rest says
    int top_n = 10;
    double window = 1.0;    // seconds asked for
    // Live: whether the window begins at the last reading (else a fresh
    // first reading starts it).
    bool continues = false;
};

struct WorkerResult {
    std::uint64_t id = 0;
    bool live = false;
    LogicOutput output;       // the report's text and notes, or the failure
    bool has_report = false;  // false when /proc could not be read
    Report report;            // what the window shows and graphs
    // Live: when the window ended, and whether it followed the last one.
    WorkerClock::time_point ended{};
    bool continues = false;
};

// Sleeps until the deadline; false when the worker is being stopped.
using WorkerWait = std::function<bool(WorkerClock::time_point deadline)>;
// Runs one job on the worker thread.
using WorkerRunner = std::function<WorkerResult(const SampleJob&, const WorkerWait&)>;

struct SampleWorker;

// Starts the thread; null when the pipe or the thread cannot be had.
std::shared_ptr<SampleWorker> start_sample_worker(WorkerRunner runner);

// Readable when a result waits; the event loop polls it.
int sample_worker_fd(const SampleWorker& worker);

// Hands a job over; false (and nothing queued) while one runs or its result
// has not been taken.
bool sample_worker_submit(SampleWorker& worker, SampleJob job);

bool sample_worker_busy(SampleWorker& worker);

// The finished job's result, if any; empties the pipe.
std::optional<WorkerResult> sample_worker_take(SampleWorker& worker);

// Asks the thread to end. With join, waits for it (a job in progress ends
// first); without, lets it go: a process that exits does not wait for a
// sampling window.
void stop_sample_worker(std::shared_ptr<SampleWorker>& worker, bool join);
