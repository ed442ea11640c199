// SPDX-License-Identifier: MIT
#pragma once
// What a sample could not see, in two lines for standard error: how many
// processes refused their counters, and what the disks moved meanwhile,
// so that an unprivileged "nothing" is not taken for an idle disk. A
// live view can show the first line alone.

#include <string>
#include <vector>

#include "sampler/disk_totals.h"
#include "sampler/report_model.h"

// Empty when nothing was refused. The disk rate is the moved bytes over the
// seconds that passed between the sample's two readings, formatted as the
// report formats a rate; without known disk figures the first line ends
// after "(permission denied)".
std::vector<std::string> refusal_note(int processes_refused, int processes_listed, const DiskMoved& moved,
                                      double elapsed_seconds);

// The same for a report: its counts, its disk figure and its window.
std::vector<std::string> refusal_note(const Report& report);

// The note of a report whose I/O wait was asked for while delay accounting
// is off, so the figures are unknown rather than 0; empty otherwise. Given
// once a run, after the other notes.
std::vector<std::string> wait_unknown_note(const Report& report);

inline constexpr const char* wait_unknown_line =
    "iotally: note: I/O wait is unknown: delay accounting is off (sysctl kernel.task_delayacct=1 turns it on "
    "for processes started after)";
