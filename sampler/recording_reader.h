// SPDX-License-Identifier: MIT
#pragma once
// The replay's side of a recording: opened read-only and never changed.
// SQLite's "mode=ro" reads a recording while its recorder writes it, by
// the shared memory beside it; where that cannot be written or made (a
// user who cannot write the directory) and no recorder holds the lock,
// the file is read as immutable, which needs neither.
//
// Windows are read by id, by time, one after the other over a range, or
// summed over a range: rows add up by process (boot, pid and start time),
// so that a pid used again by another process stays another row.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sampler/recorded_window.h"
#include "sampler/sqlite_db.h"

struct RecordingReader {
    sqlite3* db = nullptr;
    std::string path;
    bool immutable = false;  // opened with immutable=1
    Statement window_by_id, rows_of_window, window_before, window_after;
};

// Opens path read-only. False with the error line ("iotally: error: ...")
// when it is no recording this build reads, or cannot be opened.
bool reader_open(RecordingReader& reader, const std::string& path, std::string& error_line);

void reader_close(RecordingReader& reader);

// The oldest and newest window ids; both 0 when the recording is empty.
struct WindowSpan {
    int64_t first = 0;
    int64_t last = 0;
};
WindowSpan reader_span(RecordingReader& reader);

// The window with this id, figures and rows; false when there is none.
bool reader_window(RecordingReader& reader, int64_t id, RecordedWindow& window);

// The window that holds the moment utc_ms, else the last one before it,
// else the first one after it; 0 when the recording is empty.
int64_t reader_window_at(RecordingReader& reader, int64_t utc_ms);

// The windows that overlap [from_ms, to_ms]; an empty span when none.
WindowSpan reader_windows_between(RecordingReader& reader, int64_t from_ms, int64_t to_ms);

// Each window of the span in order, with its rows; stops when each
// returns false. False when the file could not be read.
bool reader_each_window(RecordingReader& reader, WindowSpan span,
                        const std::function<bool(const RecordedWindow&)>& each);

// The span summed up: seconds, disk bytes and dropped windows added, the
// counts of its last window, and one row per process with its bytes added
// over every window and the labels of its last one. id is the last
// window's, start and end the span's.
bool reader_range(RecordingReader& reader, WindowSpan span, RecordedWindow& sum);

// What --info says of a recording.
struct RecordingGap {
    int64_t after_id = 0;  // the window before the gap
    int64_t from_ms = 0;   // its end
    int64_t to_ms = 0;     // the next window's start
};
struct RecordingInfo {
    int64_t windows = 0;
    RecordedWindow first, last;  // figures only
    std::vector<RecordingGap> gaps;  // longer than three windows
    int64_t windows_dropped = 0;
    uint64_t file_bytes = 0;
    uint64_t log_bytes = 0;  // the write-ahead log beside it
    int schema = 0;
};
bool reader_info(RecordingReader& reader, RecordingInfo& info);
