// SPDX-License-Identifier: MIT
#include "app/monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/common_options.h"
#include "app/frame_request.h"
#include "app/identity.h"
#include "sampler/csv_log.h"
#include "sampler/disk_counters.h"
#include "toolkit/draw/png_writer.h"
#include "toolkit/fs/atomic_file.h"
#include "toolkit/fs/same_file.h"

namespace {

constexpr double kSettleSeconds = 2.0;
// Live mode is captured once its graph has a few points.
constexpr double kLiveSettleSeconds = 12.0;
constexpr double kIdleWait = 3600.0;
constexpr long long kNanosPerSecond = 1000000000LL;
// How often a wait for the window's frame looks at the stop flag.
constexpr int kFramePollMs = 100;

// Written by the signal handlers on whatever thread gets the signal.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");
int wake_read = -1;
int wake_write = -1;

// A capture runs under this lock and only while the window is open; the
// main thread sets window_closed, refuses the frame and then takes the lock
// before it closes the display, so a capture in progress either ends the
// process or gives up before the connection closes.
std::mutex display_guard;
std::atomic<bool> window_closed{false};
// Never destroyed: a joinable thread object must not meet its destructor.
std::thread* monitor_thread = nullptr;

timespec monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

// Whole milliseconds since start, as seconds.
double elapsed_seconds(const timespec& start) {
    const timespec now = monotonic_now();
    const long long ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    return static_cast<double>(ms) / 1000.0;
}

void create_wake_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    // A full pipe must never block a signal handler.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    wake_read = ends[0];
    wake_write = ends[1];
}

void wake_monitor() {
    if (wake_write != -1) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wake_write, &byte, 1);
    }
}

// Set while rows fail: a run of failures is reported once, at its first
// row, and a row that goes through again ends the run.
std::atomic<bool> log_failing{false};

void note_log_write(bool ok, const std::string& error) {
    if (ok) {
        log_failing.store(false);
        return;
    }
    if (log_failing.exchange(true)) return;
    std::fprintf(stderr, "error: %s\n", error.c_str());
    std::fflush(stderr);
}

// After the shutdown row the file is closed and nothing writes its error.
void write_shutdown_row() {
    const bool ok = frame_log.write_shutdown();
    note_log_write(ok, frame_log.last_error);
}

void write_shutdown_at_exit() { write_shutdown_row(); }

// Every way out of the thread: the log's last row, no temporary file left
// behind (nothing registered with the normal exit runs after _exit).
[[noreturn]] void end_process(int status) {
    write_shutdown_row();
    remove_pending_temporaries();
    _exit(status);
}

void write_sample_row() {
    std::lock_guard<std::mutex> lock(log_mutex);
    const bool ok = frame_log.write_row(read_disk_sectors(), "sample");
    note_log_write(ok, frame_log.last_error);
}

// Missed ticks are skipped rather than written in a burst.
void logging_tick(double& next_due, double elapsed) {
    write_sample_row();
    next_due += common_options.interval;
    if (elapsed >= next_due) next_due = elapsed + common_options.interval;
}

void wait_for(double seconds) {
    const timespec deadline = wait_deadline(monotonic_now(), seconds);
    for (;;) {
        const int timeout = poll_timeout_ms(monotonic_now(), deadline);
        if (timeout < 0) return;
        // A negative descriptor is ignored by poll: then this is a sleep.
        pollfd fd{wake_read, POLLIN, 0};
        const int ready = poll(&fd, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        return;
    }
}

// The main thread draws the frame; a stop signal meanwhile still ends the
// run. False when the window closed first.
bool await_frame(FrameImage& frame) {
    ask_for_frame();
    for (;;) {
        switch (wait_for_frame(frame, kFramePollMs)) {
            case FrameWait::ready: return true;
            case FrameWait::refused: return false;
            case FrameWait::pending: break;
        }
        if (stop_flag.load() != 0) end_process(0);
    }
}

// Ends the process, unless the window has released the display first.
void take_screenshot() {
    std::lock_guard<std::mutex> lock(display_guard);
    if (window_closed.load()) return;
    FrameImage frame;
    if (!await_frame(frame)) return;
    const std::string& path = common_options.screenshot_path;
    std::string error = frame.error;
    const bool ok = error.empty() && write_png(path, frame.width, frame.height, frame.rgb, error);
    if (ok) {
        if (common_options.verbosity >= 0) {
            std::fprintf(stderr, "screenshot written to %s\n", path.c_str());
        }
    } else {
        std::fprintf(stderr, "error: %s\n", error.c_str());
    }
    std::fflush(stderr);
    end_process(ok ? 0 : 1);
}

// A picture renamed over the log would replace its history, and rows
// appended to the picture would spoil it: neither is written.
void refuse_one_file_named_twice() {
    const CommonOptions& o = common_options;
    if (o.logging_path.empty() || o.screenshot_path.empty()) return;
    if (!names_same_file(o.screenshot_path, o.logging_path)) return;
    std::fputs("error: --screenshot and --logging name the same file\n", stderr);
    std::exit(2);
}

}  // namespace

double screenshot_settle_seconds() { return common_options.live ? kLiveSettleSeconds : kSettleSeconds; }

double monitor_wait_seconds(bool screenshot_pending, bool logging, double next_due, double elapsed) {
    const double settle = screenshot_settle_seconds();
    if (screenshot_pending && logging) return std::min(settle, next_due) - elapsed;
    if (screenshot_pending) return settle - elapsed;
    if (logging) return next_due < 0 ? kIdleWait : next_due - elapsed;
    return kIdleWait;
}

timespec wait_deadline(const timespec& now, double seconds) {
    // NaN and negative waits are no wait; huge ones are one capped step.
    double step = seconds > 0 ? std::min(seconds, kMaxWaitStep) : 0.0;
    const double whole = std::floor(step);
    timespec deadline = now;
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((step - whole) * 1e9);
    if (deadline.tv_nsec >= kNanosPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosPerSecond;
    }
    return deadline;
}

int poll_timeout_ms(const timespec& now, const timespec& deadline) {
    const long long left_ns = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * kNanosPerSecond +
                              (deadline.tv_nsec - now.tv_nsec);
    if (left_ns <= 0) return -1;
    if (left_ns > 2147483LL * kNanosPerSecond) return INT_MAX;
    return static_cast<int>(left_ns / 1000000LL) + 1;
}

void on_stop_signal(int) {
    stop_flag.store(1);
    wake_monitor();
}

void monitor_main() {
    const timespec start = monotonic_now();
    const bool logging = !common_options.logging_path.empty();
    const bool screenshot = !common_options.screenshot_path.empty();
    double next_due = 0.0;
    if (logging) {
        write_sample_row();
        next_due = common_options.interval;
    }
    while (stop_flag.load() == 0) {
        if (window_closed.load()) return;
        const double elapsed = elapsed_seconds(start);
        if (screenshot && elapsed >= screenshot_settle_seconds()) {
            take_screenshot();
            return;  // only reached when the window closed first
        }
        if (logging && elapsed >= next_due) logging_tick(next_due, elapsed);
        const double wait = monitor_wait_seconds(screenshot, logging, next_due, elapsed);
        if (wait > 0) wait_for(wait);
    }
    end_process(0);
}

void start_monitor() {
    refuse_one_file_named_twice();
    create_wake_pipe();
    if (!common_options.screenshot_path.empty()) open_frame_requests();
    if (!common_options.logging_path.empty()) {
        std::string error;
        if (!frame_log.open(common_options.logging_path, kAppName, kLogFields, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            std::exit(2);
        }
        std::atexit(write_shutdown_at_exit);
    }
    signal(SIGTERM, on_stop_signal);
    signal(SIGINT, on_stop_signal);
    monitor_thread = new std::thread(monitor_main);
}

void monitor_release_display() {
    if (monitor_thread == nullptr) return;
    window_closed.store(true);
    refuse_frame_requests();
    {
        // Waits for a capture in progress, which then ends the process.
        std::lock_guard<std::mutex> lock(display_guard);
    }
    if (wake_write != -1) {
        // The thread wakes at once and returns; the log's exit hook then
        // writes the one shutdown row with no writer left beside it.
        wake_monitor();
        monitor_thread->join();
    } else {
        monitor_thread->detach();
    }
    monitor_thread = nullptr;
}
