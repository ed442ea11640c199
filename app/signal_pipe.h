// SPDX-License-Identifier: MIT
#pragma once
// Signals as bytes on a pipe, so that one poll waits for keys, signals and
// the clock alike, and the work a signal asks for runs outside its handler.
// One per process: signal dispositions are process-wide.

#include <vector>

// Catches each signal (restarting interrupted calls) and writes its number
// to the pipe. A signal that was ignored when the program started stays
// ignored, as a shell's "nohup" or a background job expects. False when the
// pipe cannot be made.
bool signal_pipe_open(const std::vector<int>& signals);

// The end to poll for reading; -1 when not open.
int signal_pipe_fd();

// Signals that arrived since the last call, in order; never blocks.
std::vector<int> signal_pipe_take();

// The dispositions the signals had before, and the pipe closed.
void signal_pipe_close();

// Stops the process as the default action of signal_number would (Ctrl-Z),
// and returns once it is continued; the signal is caught again afterwards.
void stop_by_default_action(int signal_number);
