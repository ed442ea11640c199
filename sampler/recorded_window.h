// SPDX-License-Identifier: MIT
#pragma once
// One window as a recording holds it: the machine's figures and the rows
// that moved bytes, each with what names its process across pid reuse
// (boot, pid, start time). The recorder writes these, the replay reads them
// back and makes reports of them as a live run makes them of its window.
//
// Figures that other readings add (exit records, I/O wait, pressure,
// cgroups) are optional here and nullable in the file: nothing is "not
// read", never zero. recorded_window() fills them from the Report, the
// recorder a row's start time and cgroup path. A replay groups rows by
// their recorded cgroup path (or owner) and sums their figures: the
// cgroups' own io.stat is not recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sampler/report_model.h"
#include "sampler/sampling_run.h"

struct RecordedRow {
    uint64_t serial = 0;    // the sampler's identity (recording) or the file's process row (replay)
    int32_t pid = 0;
    std::optional<uint64_t> start_time;  // clock ticks after boot, field 22 of stat
    std::optional<uint32_t> uid;
    std::string comm;
    std::string cmdline;
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    std::optional<uint64_t> cancelled_write_bytes;
    std::optional<bool> exited;
    std::optional<double> io_wait;       // seconds its threads waited, summed over threads
    std::optional<std::string> cgroup;   // its path in the hierarchy it is grouped by
    std::string boot_id;                 // replay only: the boot the process ran in
};

struct RecordedWindow {
    int64_t id = 0;          // replay only: the window's id in the file
    int64_t start_ms = 0;    // UTC, the first reading
    int64_t end_ms = 0;      // UTC, the second reading
    double seconds = 0;      // between the two readings, on the monotonic clock
    bool detail = false;     // taken at the one-second window of high pressure
    bool disk_known = false;
    uint64_t disk_read_bytes = 0;
    uint64_t disk_write_bytes = 0;
    int processes_listed = 0;
    int processes_sampled = 0;
    int processes_refused = 0;
    int64_t windows_dropped = 0;  // windows before this one that could not be written
    std::optional<double> io_pressure_some;
    std::optional<double> io_pressure_full;
    std::optional<uint64_t> exit_records_lost;
    std::vector<RecordedRow> rows;
};

// A report's figures and rows (every row it holds) as a recorded window
// that began at start_ms; start times are left for the caller to fill.
RecordedWindow recorded_window(const Report& report, int64_t start_ms, bool detail);

// A recorded window as the window data a report is made from; user names
// come from user_of(uid).
template <class UserOf>
WindowData window_data_of(const RecordedWindow& window, UserOf&& user_of) {
    WindowData data;
    data.time_millis = window.end_ms;
    data.seconds = window.seconds;
    data.since_first = window.seconds;
    data.counts.ok = true;
    data.counts.processes_listed = window.processes_listed;
    data.counts.processes_sampled = window.processes_sampled;
    data.counts.processes_refused = window.processes_refused;
    data.disk = DiskMoved{window.disk_known, window.disk_read_bytes, window.disk_write_bytes};
    data.disk_since_first = data.disk;
    data.pressure = PressureShares{window.io_pressure_some, window.io_pressure_full};
    data.pressure_since_first = data.pressure;
    if (window.exit_records_lost) {
        data.exit_records = ExitRecords::on;
        data.exit_records_lost = data.exit_records_lost_since_first = *window.exit_records_lost;
    }
    for (const RecordedRow& recorded : window.rows) {
        ReportRow row(recorded.pid, recorded.comm, recorded.read_bytes, recorded.write_bytes);
        row.cmdline = recorded.cmdline;
        row.uid = recorded.uid;
        if (recorded.uid) row.user = user_of(*recorded.uid);
        row.exited = recorded.exited.value_or(false);
        row.cancelled_write_bytes = recorded.cancelled_write_bytes.value_or(0);
        row.io_wait = recorded.io_wait;
        if (row.io_wait) data.wait = WaitState::read;
        row.serial = recorded.serial;
        data.counts.total += row_bytes(row);
        data.rows.push_back(std::move(row));
    }
    return data;
}
