// SPDX-License-Identifier: MIT
#pragma once
// Whether a path holds a recording this build can use, decided without
// changing a byte of it: no symbolic link at the file or at its -wal and
// -shm companions, only regular files (toolkit/fs/checked_file.h), the
// SQLite header with this program's application id, a schema version it
// reads. A file that fails any of these is left exactly as it was.

#include <sqlite3.h>

#include <string>
#include <string_view>

enum class RecordingState {
    recording,      // a recording of a schema this build reads
    missing,        // nothing at the path
    not_recording,  // a file, but not an iotally recording (empty, another program's, not SQLite)
    newer_schema,   // a recording of a later schema
    unusable,       // cannot be looked at or opened: error says why
};

struct RecordingCheck {
    RecordingState state = RecordingState::unusable;
    int error = 0;   // errno, or kNotRegularFile, for unusable
    int schema = 0;  // the file's version, for newer_schema
};

// The verdict of a file's first bytes (the 100-byte SQLite header).
RecordingCheck check_recording_header(std::string_view header);

// Looks at path, its companions and its header.
RecordingCheck check_recording_file(const std::string& path);

// The same once SQLite has it open, through its write-ahead log: the
// application id, the schema version and the tables.
RecordingCheck check_open_recording(sqlite3* db);

// The error line for a check that is not a usable recording, e.g.
// "iotally: error: FILE is not an iotally recording".
std::string recording_error_line(const std::string& path, const RecordingCheck& check);

// A "file:" URI naming path for sqlite3_open_v2 with SQLITE_OPEN_URI, with
// its query ("mode=ro"); the characters a URI gives a meaning to are
// escaped.
std::string recording_uri(const std::string& path, std::string_view query);

// The lock file beside a recording: FILE.lock.
std::string recording_lock_path(const std::string& path);

// A file SQLite keeps beside a database: FILE-wal (the write-ahead log),
// FILE-shm (its shared memory), FILE-journal.
std::string recording_companion(const std::string& path, const char* kind);
