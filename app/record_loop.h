// SPDX-License-Identifier: MIT
#pragma once
// The recorder: a watch run underneath whose reports go into a recording
// (sampler/recorder.h) instead of a screen. Nothing is printed per window;
// notes and errors go to standard error, in a terminal too. Each window
// begins where the last one ended, as in a watch run, and is one
// transaction of the recording.
//
// The window is --interval (10 s when not given). While the machine's I/O
// pressure (some) over the last window is above --detail-above, windows
// are one second long, and back to the interval when it drops; without
// /proc/pressure/io they stay at the interval.
//
// A window that cannot be written (a full disk) is reported once for a run
// of such windows and dropped; sampling goes on, and the next window
// written counts the dropped ones. SIGINT, SIGTERM and SIGHUP end the run
// between two windows, after the last one was committed.

#include <string>
#include <vector>

#include "app/watch_loop.h"
#include "sampler/logic_output.h"
#include "sampler/recording_options.h"

// Which recording run the console arguments ask for, as the driver's
// first pass reads them; none when they ask for none or are not valid.
RecordingMode recording_mode_of(const std::vector<std::string>& args);

// Runs the recorder. The result holds what is left to print (help,
// version, error lines) and the status: 0 at the count or on a signal; 1
// when /proc or the recording cannot be used; 2 for option errors.
LogicOutput run_record(const std::vector<std::string>& args, const WatchRoots& roots = {});
