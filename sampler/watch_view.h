// SPDX-License-Identifier: MIT
#pragma once
// Text for a terminal: lines cleaned and cut to the terminal's width by
// display cells, and the time line that starts each report in a pipe.
// Pure: no terminal, no /proc.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct ScreenSize {
    int rows = 24;
    int columns = 80;
};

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
