// SPDX-License-Identifier: MIT
// The sampling worker and its handoff to the event loop: one job at a time,
// each result handed back once and announced through the pipe, a sleeping
// window woken by a stop, and, under ThreadSanitizer, a real sample taken on
// the worker while the main thread rebuilds the shared table.

#include "app/sample_worker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/window_runner.h"
#include "sampler/logic_output.h"
#include "sampler/proc_sampler.h"
#include "sampler/report.h"
#include "tests/sampler/fake_proc.h"

namespace {

// Whether the worker's pipe turns readable within the time.
bool readable(const SampleWorker& worker, int timeout_ms) {
    pollfd fd{sample_worker_fd(worker), POLLIN, 0};
    return poll(&fd, 1, timeout_ms) == 1 && (fd.revents & POLLIN) != 0;
}

SampleJob job_with(std::uint64_t id) {
    SampleJob job;
    job.id = id;
    job.selftest = true;
    return job;
}

TEST(SampleWorker, OneJobAtATimeEachResultHandedBackOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    std::thread::id runner_thread;
    auto worker = start_sample_worker([&](const SampleJob& job, const WorkerWait&) {
        runner_thread = std::this_thread::get_id();
        ++runs;
        if (job.id == 1) released.wait();
        WorkerResult r;
        r.output.out = "job " + std::to_string(job.id) + "\n";
        r.output.rc = static_cast<int>(job.id);
        return r;
    });
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(readable(*worker, 0));
    EXPECT_FALSE(sample_worker_take(*worker).has_value());

    ASSERT_TRUE(sample_worker_submit(*worker, job_with(1)));
    // A second trigger while the first sample runs is refused, not queued.
    EXPECT_FALSE(sample_worker_submit(*worker, job_with(2)));
    EXPECT_TRUE(sample_worker_busy(*worker));
    EXPECT_FALSE(readable(*worker, 50));
    release.set_value();

    ASSERT_TRUE(readable(*worker, 10000));
    // Taken but not yet read, a result still keeps the worker busy.
    EXPECT_TRUE(sample_worker_busy(*worker));
    std::optional<WorkerResult> result = sample_worker_take(*worker);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->id, 1u);
    EXPECT_EQ(result->output.out, "job 1\n");
    EXPECT_EQ(result->output.rc, 1);
    EXPECT_FALSE(readable(*worker, 0));
    EXPECT_FALSE(sample_worker_take(*worker).has_value());
    EXPECT_FALSE(sample_worker_busy(*worker));
    EXPECT_NE(runner_thread, std::this_thread::get_id());

    ASSERT_TRUE(sample_worker_submit(*worker, job_with(7)));
    ASSERT_TRUE(readable(*worker, 10000));
    result = sample_worker_take(*worker);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->id, 7u);
    EXPECT_EQ(runs.load(), 2);
    stop_sample_worker(worker, true);
    EXPECT_EQ(worker, nullptr);
}

TEST(SampleWorker, AStopWakesASleepingWindow) {
    std::promise<void> sleeping;
    std::promise<bool> woke;
    auto worker = start_sample_worker([&](const SampleJob&, const WorkerWait& wait) {
        sleeping.set_value();
        // Long enough that only the stop can end it within the test's time.
        woke.set_value(wait(WorkerClock::now() + std::chrono::hours(1)));
        return WorkerResult{};
    });
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(sample_worker_submit(*worker, job_with(1)));
    sleeping.get_future().wait();
    std::future<bool> woken = woke.get_future();
    std::shared_ptr<SampleWorker> handle = worker;
    stop_sample_worker(worker, true);
    EXPECT_FALSE(woken.get()) << "the wait should report the stop";
    // A result of a stopped worker is dropped, not announced.
    EXPECT_FALSE(readable(*handle, 0));
    EXPECT_FALSE(sample_worker_take(*handle).has_value());
    EXPECT_FALSE(sample_worker_submit(*handle, job_with(2)));
}

TEST(SampleWorker, LetGoMidSampleItEndsAndFreesItselfLater) {
    auto running = std::make_shared<std::promise<void>>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto worker = start_sample_worker([running, released, finished](const SampleJob&, const WorkerWait&) {
        running->set_value();
        released.wait();
        finished->store(true);
        return WorkerResult{};
    });
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(sample_worker_submit(*worker, job_with(1)));
    running->get_future().wait();
    std::weak_ptr<SampleWorker> watch = worker;
    stop_sample_worker(worker, false);
    EXPECT_FALSE(watch.expired()) << "the running thread still holds it";
    release.set_value();
    for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(finished->load());
    EXPECT_TRUE(watch.expired()) << "the thread ended and released the worker";
}

// The report the worker's sample gives for a fixture of three processes.
TEST(SampleWorker, RealSamplesUseTheirOwnTableWhileTheSharedOneIsRebuilt) {
    FakeProc proc;
    for (int pid : {101, 102, 103}) proc.add(pid, io_text(1000, 2000), "quiet\n");
    auto worker = start_sample_worker(make_window_runner(proc.root()));
    ASSERT_NE(worker, nullptr);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(sample_worker_submit(*worker, job_with(id)));
        // Show example data meanwhile: the main thread rebuilds the shared
        // table while the worker samples.
        int rebuilt = 0;
        while (!readable(*worker, 0)) {
            const LogicOutput example = make_example_output();
            ASSERT_EQ(sample_table.size(), 4u);
            ++rebuilt;
        }
        std::optional<WorkerResult> result = sample_worker_take(*worker);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->id, id);
        EXPECT_EQ(result->output.rc, 0) << result->output.out;
        EXPECT_NE(result->output.out.find("selftest: ok (3 processes sampled"), std::string::npos)
            << result->output.out;
        EXPECT_GT(rebuilt, 0);
        EXPECT_EQ(sample_table.size(), 4u) << "the worker left the shared table alone";
    }
    stop_sample_worker(worker, true);
}

// Live windows back to back on the worker's own reader, while the main
// thread rebuilds the shared table: the second window begins at the first
// one's last reading and sees only what moved since.
TEST(SampleWorker, LiveWindowsContinueOnTheWorkersReader) {
    FakeProc proc;
    proc.add_changing(201, {io_text(0, 0), io_text(0, 4096), io_text(0, 6144)}, "writer\n");
    proc.add(202, io_text(1, 1), "quiet\n");
    auto worker = start_sample_worker(make_window_runner(proc.root(), proc.root() + "/sys"));
    ASSERT_NE(worker, nullptr);
    const uint64_t moved[] = {4096, 2048};
    for (std::uint64_t id = 1; id <= 2; ++id) {
        SampleJob job;
        job.id = id;
        job.live = true;
        job.window = 0.1;
        job.continues = id > 1;
        ASSERT_TRUE(sample_worker_submit(*worker, job));
        while (!readable(*worker, 0)) ASSERT_EQ(make_example_output().rc, 0);
        std::optional<WorkerResult> result = sample_worker_take(*worker);
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->live);
        EXPECT_EQ(result->continues, id > 1);
        const double window = result->report.window_seconds;
        EXPECT_GE(window, 0.1);
        // The window the result says it lasted is the one its rates divide by.
        const std::string total = "total disk I/O in sample: " + format_rate(rate_of(moved[id - 1], window));
        EXPECT_NE(result->output.out.find(total + "\n"), std::string::npos) << result->output.out;
        EXPECT_NE(result->output.out.find("   201 writer "), std::string::npos) << result->output.out;
        EXPECT_EQ(sample_table.size(), 4u);
        proc.settle();
    }
    stop_sample_worker(worker, true);
}

}  // namespace
