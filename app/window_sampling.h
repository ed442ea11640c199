// SPDX-License-Identifier: MIT
#pragma once
// The window's sampling, taken on the worker thread: one sample for the
// Sample and Run selftest actions with a countdown in the command label, or,
// in live mode, one sampling window after the other with the graph. Main
// thread only; the worker is reached through its handoff alone.

#include <string>

#include "app/sample_worker.h"
#include "app/window_actions.h"

// The graph legend's figure for a live report: "io pressure N %", the
// share of the window some task was stalled on I/O; empty where the kernel
// gives none.
std::string pressure_legend(const Report& report);

// "sampling: N.N s left", never below 0.0.
std::string countdown_text(double seconds_left);

// How often the countdown is redrawn while a sample runs.
inline constexpr double kCountdownStep = 0.2;

// The live window a valid plan asks for ("-n N --interval S"); false for a
// plan that does not run.
bool live_job_from_plan(const GuiSamplePlan& plan, SampleJob& job);

// Starts the worker with this runner; in live mode the first window starts
// at once. Without a worker (no thread could be had) the actions sample on
// the main thread as before.
void start_window_sampling(WorkerRunner runner, bool live);

// Lets a running sample go; the process may exit at once afterwards.
void stop_window_sampling();

// The Sample action (button and Return in an entry) and Run selftest:
// ignored while a sample runs and in live mode.
void sample_action();
void selftest_action();

// An entry changed: in live mode a window that waits for valid entries
// starts when they are.
void entries_changed();

// The pipe to poll beside the X connection; -1 without a worker.
int sampling_wake_fd();

// Milliseconds to the next countdown redraw; -1 when none is due, so an
// idle window sleeps without a timer.
int sampling_timeout_ms();

// A result is ready: shows it (and starts the next live window).
void sampling_wake();

// Redraws the countdown when it is due.
void sampling_tick();
