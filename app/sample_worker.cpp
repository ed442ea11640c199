// SPDX-License-Identifier: MIT
#include "app/sample_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Runs sampling jobs one at a time on a background thread, with the mutex guarding job, running,
// stopping and result. A submitted job is moved out by worker_main, run with the mutex released,
// and its result is stored before the pipe is written, so a woken event loop finds it. Taking that
// result frees the worker for the next job. Stopping wakes both the idle thread and a runner
// sleeping in wait_until.
struct SampleWorker {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SampleJob> job;
    std::optional<WorkerResult> result;
    bool running = false;
    bool stopping = false;
    int wake_read = -1;
    int wake_write = -1;
    WorkerRunner runner;
    std::thread thread;

    ~SampleWorker() {
        if (wake_read != -1) close(wake_read);
        if (wake_write != -1) close(wake_write);
    }
};

namespace {

// The predicate absorbs spurious wake-ups, so this returns early only for a stop; a deadline
// already past returns at once.
bool wait_until(SampleWorker& w, WorkerClock::time_point deadline) {
    std::unique_lock<std::mutex> lock(w.mutex);
    w.changed.wait_until(lock, deadline, [&] { return w.stopping; });
    return !w.stopping;
}

void wake_event_loop(SampleWorker& w) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    [[maybe_unused]] const ssize_t n = write(w.wake_write, &byte, 1);
}

// The thread keeps the worker alive until it returns, even after the event
// loop has let it go.
void worker_main(std::shared_ptr<SampleWorker> w) {
    const WorkerWait wait = [raw = w.get()](WorkerClock::time_point deadline) { return wait_until(*raw, deadline); };
    for (;;) {
        std::unique_lock<std::mutex> lock(w->mutex);
        w->changed.wait(lock, [&] { return w->stopping || w->job.has_value(); });
        if (w->stopping) return;
        SampleJob job = std::move(*w->job);
        w->job.reset();
        // Set under the same lock that empties job, so the worker never looks idle between the
        // two.
        w->running = true;
        lock.unlock();
        WorkerResult result = w->runner(job, wait);
        result.id = job.id;
        result.live = job.live;
        lock.lock();
        w->running = false;
        // A stop during the run drops the result and writes no byte.
        if (w->stopping) return;
        w->result = std::move(result);
        lock.unlock();
        wake_event_loop(*w);
    }
}

}  // namespace

std::shared_ptr<SampleWorker> start_sample_worker(WorkerRunner runner) {
    auto w = std::make_shared<SampleWorker>();
    int ends[2];
    // Non-blocking ends let the drain in sample_worker_take finish on an empty pipe.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    w->wake_read = ends[0];
    w->wake_write = ends[1];
    w->runner = std::move(runner);
    try {
        w->thread = std::thread(worker_main, w);
    } catch (const std::system_error&) {
        return nullptr;
    }
    return w;
}

int sample_worker_fd(const SampleWorker& worker) { return worker.wake_read; }

bool sample_worker_submit(SampleWorker& worker, SampleJob job) {
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        // An untaken result also refuses a job, so no result is overwritten.
        if (worker.stopping || worker.job || worker.running || worker.result) return false;
        worker.job = std::move(job);
    }
    worker.changed.notify_all();
    return true;
}

bool sample_worker_busy(SampleWorker& worker) {
    std::lock_guard<std::mutex> lock(worker.mutex);
    return worker.job.has_value() || worker.running || worker.result.has_value();
}

std::optional<WorkerResult> sample_worker_take(SampleWorker& worker) {
    char bytes[64];
    // Drained before the result is taken: in the other order, a result stored in between would
    // lose its wake-up byte.
    while (read(worker.wake_read, bytes, sizeof bytes) > 0) {
    }
    std::lock_guard<std::mutex> lock(worker.mutex);
    std::optional<WorkerResult> result = std::move(worker.result);
    // A moved-from optional still holds a value; without the reset the worker would stay busy.
    worker.result.reset();
    return result;
}

void stop_sample_worker(std::shared_ptr<SampleWorker>& worker, bool join) {
    if (!worker) return;
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        // Set under the mutex, so a thread about to sleep cannot miss the notification.
        worker->stopping = true;
    }
    worker->changed.notify_all();
    if (join) {
        worker->thread.join();
    } else {
        worker->thread.detach();
    }
    worker.reset();
}
