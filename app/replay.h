// SPDX-License-Identifier: MIT
#pragma once
// The replay of a recording (sampler/recording_reader.h), in the views a
// user knows from a live run. In a terminal the full-screen view opens on
// the last window and moves only when asked (app/replay_view.h); in a
// pipe, or with --format, every window's report is printed as a watch run
// prints it. --from and --to choose a span; with both, one report sums it
// up. --info says what the recording holds. The file is never changed.

#include <string>
#include <vector>

#include "sampler/logic_output.h"

// Runs the replay. The result holds what is left to print once the screen
// is back and the status: 0 when done; 1 when the recording cannot be read
// or holds no window in the span; 2 for option errors.
LogicOutput run_replay(const std::vector<std::string>& args);
