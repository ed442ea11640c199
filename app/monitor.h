// SPDX-License-Identifier: MIT
#pragma once
// The thread beside the event loop in a window run with "--logging" or
// "--screenshot": periodic CSV rows, the screenshot once the window has
// settled, and an orderly end on SIGINT or SIGTERM.

#include <time.h>

// Opens the frame log (exit status 2 when refused), installs the signal
// handlers and starts the thread. Call before the window is named or mapped.
// The thread makes no X call: the screenshot's frame is drawn by the event
// loop when the thread asks for it.
void start_monitor();

// The thread body. Ends the process itself, except when the window closed
// first (monitor_release_display), in which case it returns.
void monitor_main();

// SIGINT and SIGTERM: raise the stop flag and wake the thread.
void on_stop_signal(int signal_number);

// Called by the main thread before it closes the display: no capture may
// start afterwards, a frame asked for is refused, and a capture that has its
// frame finishes first. The thread is woken
// and, when it can be woken, waited for.
void monitor_release_display();

// Seconds from the thread's start to the screenshot: 2, or 12 in live mode.
double screenshot_settle_seconds();

// The wait the thread chooses on one loop turn, in seconds; 0 or less means
// "look again at once". next_due is ignored without logging.
double monitor_wait_seconds(bool screenshot_pending, bool logging, double next_due, double elapsed);

// Longest single wait; a longer one (a huge logging interval) is taken in
// steps so that no deadline can overflow.
inline constexpr double kMaxWaitStep = 3600.0;

// now + seconds, with the seconds capped at kMaxWaitStep.
timespec wait_deadline(const timespec& now, double seconds);

// poll timeout in milliseconds for the time left to a deadline; -1 when
// the deadline has passed.
int poll_timeout_ms(const timespec& now, const timespec& deadline);
