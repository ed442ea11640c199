// SPDX-License-Identifier: MIT
#pragma once
// The full-screen view on a recording: the terminal view of a live run
// (app/view_screen.h, app/view_state.h, app/view_keys.h, app/terminal.h),
// showing one recorded window at a time. It does not move by itself: [ and
// ] go one window back and on, { and } one hour, T to a time typed. The
// sort, filter, user, command and help keys work as live; a's totals run
// from the first window shown to the one shown now.

#include "app/terminal.h"
#include "sampler/driver_options.h"
#include "sampler/logic_output.h"
#include "sampler/recording_reader.h"

// Runs the view on the windows of span, starting at its last; the terminal
// is open already. end gets error lines for after the screen and the status.
void run_replay_view(RecordingReader& reader, const DriverOptions& options, WindowSpan span, Terminal& terminal,
                     LogicOutput& end);
