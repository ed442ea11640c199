// SPDX-License-Identifier: MIT
#pragma once
// The recording's SQLite schema, as text, and its version. The man page
// documents it for users who query a recording with the sqlite3 program.
//
// A recording is marked as this program's by the header's application id
// and carries its schema version in the header's user version. A newer
// iotally may add tables and nullable columns under a higher version; one
// that reads a version above its own refuses the file rather than guess.

#include <cstdint>
#include <string_view>

// "iotl" in the header's application id (offset 68, big-endian).
inline constexpr uint32_t recording_application_id = 0x696f746c;

// The schema this build writes and the highest it reads.
inline constexpr int recording_schema_version = 1;

// Every statement that makes an empty recording, in order, to run in one
// transaction after "PRAGMA auto_vacuum = INCREMENTAL".
std::string_view recording_schema_sql();

// The tables a file must hold to be read as a recording.
inline constexpr const char* recording_tables[] = {"runs", "windows", "processes", "samples"};
