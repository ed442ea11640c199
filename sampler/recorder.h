// SPDX-License-Identifier: MIT
#pragma once
// The recorder's side of a recording: an SQLite database in WAL mode that
// takes one transaction per window, so a recorder killed at any moment
// leaves every committed window whole and nothing of the one it was
// writing. Window ids are contiguous: each committed window takes the
// next id, and old windows go from the oldest on.
//
// One recorder per file: it holds an exclusive flock() on FILE.lock, which
// holds its pid (toolkit/fs/lock_file.h). A new file is made under a
// temporary name beside it and linked into place complete, so the path
// never holds half a recording. It is created readable by its owner only:
// it holds every process's command line.
//
// Retention: windows older than the time kept, and the oldest while the
// file is larger than its size (pages in use plus the write-ahead log),
// are deleted a few at a time, each step its own short transaction
// followed by an incremental vacuum, so that no write waits long.
//
// Use:
//   Recorder recorder;
//   if (!recorder_open(recorder, path, limits, run, error_line)) ...
//   recorder_append(recorder, window, reason);   // each window
//   recorder_trim(recorder, now_ms, budget);     // after each
//   recorder_close(recorder);

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "sampler/recorded_window.h"
#include "sampler/sqlite_db.h"
#include "toolkit/fs/lock_file.h"

struct RecorderLimits {
    int64_t keep_ms = 7LL * 86400 * 1000;  // --keep
    uint64_t max_bytes = 1ULL << 30;       // --max-size
};

// What the file says about this recorder's run.
struct RecorderRun {
    std::string boot_id;
    int64_t started_ms = 0;
    double interval_seconds = 10;
    std::string version;
};

struct Recorder {
    sqlite3* db = nullptr;
    std::string path;
    LockFile lock;
    RecorderLimits limits;
    int64_t run_id = 0;
    int64_t first_id = 0;  // the oldest window held; 0 when none
    int64_t next_id = 1;   // the id the next committed window takes
    int64_t dropped = 0;   // windows that could not be written since the last commit
    // The file's process row of each process of this run, by the
    // sampler's serial, while its labels stay the same.
    struct Process {
        int64_t id = 0;
        std::optional<uint64_t> start_time;
        std::optional<uint32_t> uid;
        std::string comm, cmdline;
        std::optional<std::string> cgroup;
        int64_t last_window = 0;
    };
    std::unordered_map<uint64_t, Process> processes;
    Statement insert_window, insert_process, insert_sample, touch_process, oldest_windows;
};

// Opens path for recording, making it when missing; takes the lock. False
// with the error line ("iotally: error: ...") when it cannot be used: not
// a recording, a newer schema, another recorder, a link or a device.
bool recorder_open(Recorder& recorder, const std::string& path, const RecorderLimits& limits,
                   const RecorderRun& run, std::string& error_line);

// Appends one window (its id is next_id) with the windows dropped since
// the last commit. False with the reason when it could not be written:
// nothing of it stays, and it counts as dropped in the next window that
// is written.
bool recorder_append(Recorder& recorder, const RecordedWindow& window, std::string& reason);

// Deletes old windows in steps until none is due or budget seconds have
// passed; the newest window always stays. The windows deleted.
int64_t recorder_trim(Recorder& recorder, int64_t now_ms, double budget_seconds);

// Bytes the recording takes: its pages in use plus the write-ahead log.
uint64_t recorder_size(const Recorder& recorder);

// Windows held now.
int64_t recorder_windows(const Recorder& recorder);

// Closes the database (its log checkpointed and removed) and lets go of the lock.
void recorder_close(Recorder& recorder);

// Windows a trim step deletes at most.
inline constexpr int64_t trim_step_windows = 64;
