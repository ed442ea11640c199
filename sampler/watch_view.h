// SPDX-License-Identifier: MIT
#pragma once
// What a watch run shows: the full-screen view of one report as lines cut
// to the terminal, and the time line that starts each report in a pipe.
// Pure: no terminal, no /proc.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "sampler/report.h"

// One report's figures as the view shows them.
struct WatchFrame {
    std::tm local_time{};    // of the report's second reading
    ReportWindow window;     // asked for, and passed between the readings
    int processes_read = 0;  // io files read at the window's first reading
    bool disk_known = false;
    uint64_t disk_read_bytes = 0;  // whole-disk bytes moved in the window
    uint64_t disk_write_bytes = 0;
    std::string note;  // first note line; empty when every process was read
    int top_n = 10;
    uint64_t total = 0;  // bytes of every process in the table
};

struct ScreenSize {
    int rows = 24;
    int columns = 80;
};

// The screen for a frame and the ranked sample_table: a header, the note
// when there is one, then the report's total line and as many rows as fit
// the height and top_n. At most size.rows lines, each at most size.columns
// columns wide and safe to print: names are cleaned for the terminal's
// character set (utf8, or one byte per cell).
std::vector<std::string> watch_screen(const WatchFrame& frame, ScreenSize size, bool utf8);

// The screen before the first report: what is coming, and how to quit.
std::vector<std::string> watch_waiting_screen(double window, ScreenSize size, bool utf8);

// The header line alone (before cutting): the window is the time that
// passed between the readings, to three digits ("1s", "0.25s", "3.3s"),
// and the disk rates divide by it.
std::string watch_header(const WatchFrame& frame);

// text made fit for a terminal and cut to at most columns cells. In UTF-8
// a character takes one cell, two from U+1100 on (never fewer than the
// terminal gives it); invalid sequences and the unsafe code points of
// clean_text become "?". Otherwise every byte is one cell and bytes from
// 0x80 on (and control bytes) become "?".
std::string fit_to_columns(std::string_view text, int columns, bool utf8);

// The same, padded with spaces to exactly columns cells: a column of a table.
std::string pad_to_columns(std::string_view text, int columns, bool utf8);

// Seconds in three digits, and whole seconds from 100 on rather than an
// exponent: "1", "0.25", "3.3", "7200".
std::string seconds_text(double seconds);

// "# " and the UTC time with milliseconds, "# 2026-12-22T06:50:52.250Z",
// and a line feed: the line before each report in a pipe.
std::string watch_stamp_line(const timespec& realtime);
