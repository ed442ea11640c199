// SPDX-License-Identifier: MIT
#pragma once
// The terminal view's screen for one report: a header (with the machine's
// I/O pressure where known), the note when some processes were refused or
// the wait is unknown, the report's total line, column headings, the
// rows that fit (scrolled), and a status line saying what is on. Or the
// help overlay in place of the rows. Pure: lines in, nothing printed.
// Every line is cut to the width by display cells and cleaned for the
// terminal's character set.

#include <ctime>
#include <string>
#include <vector>

#include "app/view_state.h"
#include "sampler/report_model.h"
#include "sampler/watch_view.h"

// What the header says besides the report.
struct ViewHeader {
    std::tm local_time{};  // of the report's second reading
    std::string note;      // the first note line, or empty
    double window = 1.0;   // the window asked for now, after + and -
    bool date = false;     // the date before the time: a replay may span days
};

struct ViewScreen {
    std::vector<std::string> lines;  // at most size.rows, each within size.columns cells
    int page = 1;                    // rows of the report that fit
};

ViewScreen view_screen(const Report& report, const ViewState& view, const ViewHeader& header, ScreenSize size,
                       bool utf8);

// The screen before the first report: what is coming, and how to quit.
std::vector<std::string> view_waiting_screen(double window, ScreenSize size, bool utf8);

// The header line alone, before it is cut.
std::string view_header_line(const Report& report, const ViewHeader& header);

// The column headings and a row, before they are cut, for a width; WAIT
// after WRITE/s when the report's settings ask for the wait.
std::string view_headings(int columns, bool utf8, bool wait = false);
std::string view_row(const ReportRow& row, const Report& report, const ViewState& view, uint64_t reference,
                     int columns, bool utf8);

// The same for group rows: the process count, the source, the rates and
// the group's full name (or its busiest process after c).
std::string view_group_headings(int columns, bool utf8);
std::string view_group_row(const GroupRow& row, const Report& report, const ViewState& view, uint64_t reference,
                           int columns, bool utf8);

// The lines of the help overlay, of the live view or of a replay.
std::vector<std::string> view_help_lines(bool replay = false);

// The status line: what is on, and the hint.
std::string view_status_line(const ViewState& view);
