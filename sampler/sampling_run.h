// SPDX-License-Identifier: MIT
#pragma once
// A run of sampling windows, back to back: the one-shot report, the watch
// run and the live window all drive this one. Each window begins at the
// last reading and ends at the next, whose reading begins the window after
// it, so windows neither overlap nor leave gaps; the io descriptors and the
// whole-disk counters are kept from one window to the next. Every window's
// length is the time that really passed between its two readings, on the
// monotonic clock.
//
// The last window's figures and labelled rows are kept, so that a report
// under other settings (a key in the view) is made again without reading
// /proc.
//
// Where the root is the kernel's own /proc, a listener hears the kernel's
// exit records from before the first reading to the end of the run, and
// each reading is matched with the records that came since
// (exit_ledger.h): processes that end keep their rows, reapers lose what
// their children brought them.
//
// Use:
//   SamplingRun run;  run.roots = ...;  run.needs = ...;
//   run_begin(run, failure);                      // the first reading
//   ... wait ...
//   run_end_window(run, Scope::admit_new, failure);
//   Report report = run_report(run, settings, asked);
//   ... wait, run_end_window again ...
//   run_close(run);

#include <ctime>
#include <string>
#include <vector>

#include "sampler/cgroup_reader.h"
#include "sampler/delay_accounting.h"
#include "sampler/disk_totals.h"
#include "sampler/disk_totals_reader.h"
#include "sampler/pressure.h"
#include "sampler/exit_ledger.h"
#include "sampler/proc_reader.h"
#include "sampler/process_labels.h"
#include "sampler/process_totals.h"
#include "sampler/report_model.h"
#include "sampler/wait_reader.h"
#include "sampler/taskstats_listener.h"

struct SamplerRoots {
    SamplerRoots() = default;
    SamplerRoots(std::string proc_, std::string sys_, std::string host_ = {})
        : proc(std::move(proc_)), sys(std::move(sys_)), host(std::move(host_)) {}

    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string host;  // prefix of the mount points mountinfo names, and of /var/lib/docker; empty on the real system
};

// What the run's reports may ask for besides bytes and names.
struct RunNeeds {
    LabelNeeds labels;
    bool every_process = false;  // idle processes are rows too (--all, or a view that can show them)
    bool keep_totals = false;    // totals since the first reading (--accumulate, or a view that can show them)
    unsigned group_kinds = 0;    // a group_bit per kind the reports may group by (--group, or a view that cycles them)
    // Each process's I/O wait: every thread at every reading, which adds
    // about half to a watch report and more to a single sample (--wait,
    // --sort wait, the view's WAIT column). May change between windows; a process's
    // figure is known from the window after the first reading that read it.
    bool wait = false;
    // The kernel's exit records, where the root is the kernel's /proc:
    // processes that end in the window keep their rows, and reapers are
    // not charged for their children.
    bool exit_records = true;
};

// The last window, as reports are made from it.
struct WindowData {
    int64_t time_millis = 0;      // its second reading, UTC
    double seconds = 0;           // between its two readings
    double since_first = 0;       // between the run's first reading and its second
    SampleResult counts;          // of its first reading, and its total
    DiskMoved disk;               // over the window
    DiskMoved disk_since_first;   // over the run
    PressureShares pressure;             // of the machine, over the window
    PressureShares pressure_since_first; // over the run
    WaitState wait = WaitState::not_asked;  // what the rows' io_wait says
    std::vector<ReportRow> rows;  // labelled: the processes that moved bytes, or every one
    ProcessTotals totals;         // when kept
    GroupWindow groups;           // the processes' cgroups and their figures, when a kind needs them
    ExitRecords exit_records = ExitRecords::not_applicable;
    uint64_t exit_records_lost = 0;             // over the window
    uint64_t exit_records_lost_since_first = 0;  // over the run
};

struct SamplingRun {
    SamplerRoots roots;
    RunNeeds needs;
    ProcReader reader;
    DiskTotalsReader disks;
    LabelCache labels;
    CgroupReader cgroups;
    std::vector<SampleRecord> table;  // scratch of a reading, kept for its capacity
    DiskTotals disk_at_last;
    WaitReader waits;                      // while needs.wait
    std::vector<WaitFigure> wait_figures;  // of the latest reading
    std::optional<PressureTotals> pressure_at_first;
    std::optional<PressureTotals> pressure_at_last;
    timespec first{};  // monotonic, the run's first reading
    timespec last{};   // monotonic, the latest reading
    WindowData data;
    bool begun = false;  // a first reading is held
    TaskstatsListener exits;  // on while the run's exit records come
    ExitLedger ledger;
    std::vector<ExitRecord> received;  // scratch, kept for its capacity
    int64_t last_realtime_seconds = 0;  // of the latest reading
};

// What reports under these settings need read: command lines for a
// filter, owners for a user filter or --group user, every process for
// --all, totals for --accumulate, cgroups for --group cgroup, unit or
// container, each process's I/O wait for --wait and --sort wait.
RunNeeds needs_for(const ReportSettings& settings);

// Sleeps until seconds after start on the monotonic clock, so a window is
// as long as asked however long its first reading took. A signal that
// interrupts the sleep resumes it; NaN or negative seconds do not sleep.
void sleep_until(const timespec& start, double seconds);

// Seconds from a to b.
double seconds_between(const timespec& a, const timespec& b);

timespec monotonic_now();

// The first reading of every process and of the disks (and the machine's
// I/O pressure, and the threads' wait when needed), after the exit
// records' listener was started where they are wanted and can be had.
// False with the reader's result (its errno) when /proc cannot be read.
bool run_begin(SamplingRun& run, SampleResult& failure);

// The reading that ends the window begun at the last reading. kept_only
// reads only the processes held (a one-shot's last reading); admit_new
// also opens the new ones, whose first window starts now. False with the
// reader's result when /proc cannot be read; the run then holds nothing
// and must begin again.
bool run_end_window(SamplingRun& run, ProcReader::Scope scope, SampleResult& failure);

// The report of a window's data under these settings; reads nothing.
// Totals are reported only where needs kept them.
Report window_report(const WindowData& data, const RunNeeds& needs, const ReportSettings& settings,
                     double window_asked);

// The report of the last window under these settings; reads nothing.
// window_asked is the window the user asked for, which the text report
// names.
Report run_report(const SamplingRun& run, const ReportSettings& settings, double window_asked);

// Closes every descriptor; the storage keeps its capacity.
void run_close(SamplingRun& run);
