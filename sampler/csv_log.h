// SPDX-License-Identifier: MIT
#pragma once
// The append-only CSV logs: the console log of the driver and the frame log
// written by the window's monitor thread. A file whose first line is not
// the expected header is never touched.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Creates every directory that leads to the file; failures are ignored.
void make_parent_dirs(const std::string& path);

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

HeaderCheck check_header(const std::string& path, const std::string& expected, LineEnd line_end);

// "%Y-%m-%dT%H:%M:%SZ" of the current UTC time.
std::string utc_timestamp();

inline constexpr const char* console_log_header =
    "timestamp,app,event,disk_reads_completed,disk_writes_completed,disk_read_sectors,"
    "disk_write_sectors";

// Makes sure the console log is open on path; false with one error line.
bool open_console_log(const std::string& path, std::string& error_line);
void write_console_sample_row();
// Writes the shutdown row and closes; does nothing when no log is open.
void write_console_shutdown_row();

struct CsvLogger {
    std::FILE* file = nullptr;
    std::string app;
    std::vector<std::string> columns;
    bool closed = false;

    bool open(const std::string& path, const std::string& app, const std::vector<std::string>& columns,
              std::string& error);
    void write_row(const std::vector<std::string>& values, const std::string& event);  // caller holds log_mutex
    void write_shutdown();  // takes log_mutex, writes the shutdown row once
    ~CsvLogger();
};

extern CsvLogger frame_log;
extern std::mutex log_mutex;
