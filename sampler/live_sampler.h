// SPDX-License-Identifier: MIT
#pragma once
// Sampling windows back to back, as the live window takes them: one
// continuous reader keeps every io descriptor from one window to the next,
// and each window's last reading, of the processes and of the disks, is
// the first reading of the next. Into a table of its own, so it can run on
// any one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "sampler/disk_totals.h"
#include "sampler/disk_totals_reader.h"
#include "sampler/logic_output.h"
#include "sampler/proc_reader.h"

struct LiveSampler {
    std::string proc_root = "/proc";
    std::string sys_root = "/sys";
    ProcReader reader;
    DiskTotalsReader disk_reader;     // diskstats kept open as well
    std::vector<SampleRecord> table;  // the latest window, ranked
    DiskTotals disks;                 // at the latest reading
    bool reading = false;             // a first reading is held
};

// One window's report as a Sample action's run shows it, the whole-disk
// bytes moved in it, and the seconds between its two readings.
struct LiveReport {
    LogicOutput output;
    DiskMoved disks;
    double elapsed_seconds = 0;
};

// A first reading of every listed process and of the disks. False, with
// the driver's "/proc" message and rc 1 in failure, when the root cannot
// be read; the sampler then holds nothing.
bool live_begin(LiveSampler& live, LogicOutput& failure);

// The reading that ends a window begun by live_begin or by the last
// live_end: processes that appeared meanwhile give their first reading,
// those gone are forgotten. Rates divide by the time that passed since
// the reading before; the report names `window`, the one asked for. Without a first reading, or when the listing
// fails, the output has the "/proc" message and rc 1 and the sampler
// starts afresh at the next live_begin.
LiveReport live_end(LiveSampler& live, int top_n, double window);

// Closes every descriptor; the storage keeps its capacity.
void live_close(LiveSampler& live);
