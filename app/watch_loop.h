// SPDX-License-Identifier: MIT
#pragma once
// The watch run: the console options as the driver reads them, then one
// report for every window, back to back, until a count, a key or a signal
// ends it. On a terminal the reports replace each other in a full-screen
// view; in a pipe or a file each one follows the last, after a line with
// the UTC time of its second reading.
//
// Each window starts where the last one ended: the second reading of one
// report is the first of the next, the io descriptors are kept between
// reports, and the whole-disk counters are read at the same boundaries.
// The nominal window drives the wait, measured on the monotonic clock
// from the previous boundary, so reports do not drift by the work done
// in between. Rates divide by the time that passed between the two
// readings: a window the process spent stopped (Ctrl-Z, SIGSTOP) is
// reported with its true length once it continues, and the next window is
// a whole one from that reading.

#include <string>
#include <vector>

#include "sampler/logic_output.h"

// Where a watch run reads; the real roots unless a test says otherwise.
struct WatchRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
};

// True when the console arguments ask for a watch run ("--watch", or
// "--count", which implies it), as the driver's first pass reads them.
bool asks_for_watch(const std::vector<std::string>& args);

// Runs the watch. The result holds what is left to print once the screen
// is back (help or version text, error lines) and the status: 0 at the
// count, on "q", SIGINT, SIGTERM or SIGHUP; 1 when /proc or the terminal
// cannot be used; 2 for option and logging errors. Standard output's own
// write errors in a pipe and the console log's shutdown row are left to
// the caller's end of a console run, as for a single report.
LogicOutput run_watch(const std::vector<std::string>& args, const WatchRoots& roots = {});
