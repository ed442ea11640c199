// SPDX-License-Identifier: MIT
#include "sampler/recording_schema.h"

namespace {

// Times are UTC milliseconds since the epoch, bytes whole bytes. Columns
// that later readings fill (exit records, groups, I/O wait, pressure) are
// nullable: NULL is "not read", never zero.
constexpr std::string_view schema = R"sql(
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    boot_id TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    recorder_pid INTEGER NOT NULL,
    interval_seconds REAL NOT NULL,
    version TEXT NOT NULL
);
CREATE TABLE windows (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    seconds REAL NOT NULL,
    detail INTEGER NOT NULL,
    disk_read_bytes INTEGER,
    disk_write_bytes INTEGER,
    processes_listed INTEGER NOT NULL,
    processes_sampled INTEGER NOT NULL,
    processes_refused INTEGER NOT NULL,
    windows_dropped INTEGER NOT NULL,
    io_pressure_some REAL,
    io_pressure_full REAL,
    exit_records_lost INTEGER
);
CREATE INDEX windows_by_end ON windows (end_ms);
CREATE TABLE processes (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL,
    pid INTEGER NOT NULL,
    start_time INTEGER,
    uid INTEGER,
    comm TEXT NOT NULL,
    cmdline TEXT NOT NULL,
    cgroup TEXT,
    last_window INTEGER NOT NULL
);
CREATE INDEX processes_by_pid ON processes (pid, start_time);
CREATE INDEX processes_by_last_window ON processes (last_window);
CREATE TABLE samples (
    window_id INTEGER NOT NULL,
    process_id INTEGER NOT NULL,
    read_bytes INTEGER NOT NULL,
    write_bytes INTEGER NOT NULL,
    cancelled_write_bytes INTEGER,
    exited INTEGER,
    io_wait REAL,
    PRIMARY KEY (window_id, process_id)
) WITHOUT ROWID;
CREATE VIEW window_processes AS
    SELECT s.window_id, w.start_ms, w.end_ms, w.seconds, r.boot_id, p.pid, p.start_time, p.uid, p.comm,
           p.cmdline, p.cgroup, s.read_bytes, s.write_bytes, s.cancelled_write_bytes, s.exited, s.io_wait
    FROM samples s
    JOIN windows w ON w.id = s.window_id
    JOIN processes p ON p.id = s.process_id
    JOIN runs r ON r.id = p.run_id;
)sql";

}  // namespace

// Hands out the statements that make an empty recording, as a view of a constant that lives as
// long as the program. A run has windows and processes, and a sample joins one window to one
// process. Its primary key allows one row per pair and, with no rowid, stores a window's samples
// side by side, so reading a window is one short scan. The id columns that point to other tables
// carry no foreign key clause, so the writer keeps them matched; the view's inner joins leave out
// a sample whose window, process or run is absent. The view takes boot_id from the process's run.
std::string_view recording_schema_sql() { return schema; }
