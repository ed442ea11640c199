// SPDX-License-Identifier: MIT
#pragma once
// The append-only CSV logs: the console log of the driver and the frame log
// written by the window's monitor thread. A log is opened once, never
// through a symbolic link and only when it is a regular file
// (toolkit/fs/checked_file.h); its header is read and its rows appended
// through that one descriptor. A file whose first line is not the expected
// header is never touched. A last line without its line feed gets one
// before the first new row. Every row is written whole or not at all: a
// row the file system cannot take in full is cut off again, so the next
// row starts on a line of its own.

#include <mutex>
#include <string>
#include <vector>

enum class HeaderState { absent, present, different };

// How the first line's end is removed before comparing.
enum class LineEnd {
    cut_at_first_cr_lf,  // console log
    strip_trailing,      // frame log
};

struct HeaderCheck {
    HeaderState state = HeaderState::absent;
    std::string line;  // the first line as read, end removed, when different
};

// Reads the first line of the open file from its start (at most 4095
// bytes of it); an empty file has no header.
HeaderCheck check_header(int fd, const std::string& expected, LineEnd line_end);

// "%Y-%m-%dT%H:%M:%SZ" of the current UTC time.
std::string utc_timestamp();

inline constexpr const char* console_log_header =
    "timestamp,app,event,disk_reads_completed,disk_writes_completed,disk_read_sectors,"
    "disk_write_sectors";

// Makes sure the console log is open on path; false with one error line:
// the refusal of a different header, or "iotally: error: cannot open
// logging file PATH", followed by ": Not a regular file" or ": Is a
// directory" when that is why. A new file's header goes out with the
// first row.
bool open_console_log(const std::string& path, std::string& error_line);
// False with "iotally: error: cannot write logging file PATH: REASON".
bool write_console_sample_row(std::string& error_line);
// Writes the shutdown row and closes; true when no log is open. False with
// the same line as a sample row.
bool write_console_shutdown_row(std::string& error_line);
// The same where nobody can be told (the exit hook): errors are dropped.
void write_console_shutdown_row();

struct CsvLogger {
    int fd = -1;  // the open log
    std::string app;
    std::vector<std::string> columns;
    bool closed = false;
    std::string path;
    std::string last_error;  // "cannot write logging file PATH: REASON" of the last failed write

    bool open(const std::string& path, const std::string& app, const std::vector<std::string>& columns,
              std::string& error);
    // Caller holds log_mutex. False when the row could not be written in
    // full (nothing of it stays in the file); later rows are tried again.
    bool write_row(const std::vector<std::string>& values, const std::string& event);
    // Takes log_mutex, writes the shutdown row once and closes. False when
    // the row or the close failed.
    bool write_shutdown();
    ~CsvLogger();
};

extern CsvLogger frame_log;
extern std::mutex log_mutex;
