// SPDX-License-Identifier: MIT
#include "sampler/recorded_window.h"

// Copies a Report's figures and rows into a RecordedWindow that owns its data. The end comes from
// the report, the start from the caller. Figures that were not read stay empty instead of becoming
// 0, and id, windows_dropped, and each row's start_time and cgroup keep their defaults.
RecordedWindow recorded_window(const Report& report, int64_t start_ms, bool detail) {
    RecordedWindow window;
    window.start_ms = start_ms;
    window.end_ms = report.time_millis;
    window.seconds = report.window_seconds;
    window.detail = detail;
    window.disk_known = report.disk_known;
    window.disk_read_bytes = report.disk_read_bytes;
    window.disk_write_bytes = report.disk_write_bytes;
    window.processes_listed = report.processes_listed;
    window.processes_sampled = report.processes_sampled;
    window.processes_refused = report.processes_unreadable;
    window.io_pressure_some = report.io_pressure_some;
    window.io_pressure_full = report.io_pressure_full;
    // Without exit records an ended process is no row, and none is marked.
    const bool exits_known = report.exit_records == ExitRecords::on;
    // Left empty otherwise, because 0 would say that no record was lost.
    if (exits_known) window.exit_records_lost = report.exit_records_lost;
    window.rows.reserve(report.rows.size());
    for (const ReportRow& row : report.rows) {
        // This row is a sum over several processes and has no pid to record.
        if (row.others) continue;
        RecordedRow recorded;
        recorded.serial = row.serial;
        recorded.pid = row.pid;
        recorded.uid = row.uid;
        recorded.comm = row.comm;
        recorded.cmdline = row.cmdline;
        recorded.read_bytes = row.read_bytes;
        recorded.write_bytes = row.write_bytes;
        recorded.cancelled_write_bytes = row.cancelled_write_bytes;
        // A plain false would claim the process still lives.
        if (exits_known) recorded.exited = row.exited;
        recorded.io_wait = row.io_wait;
        window.rows.push_back(std::move(recorded));
    }
    return window;
}
