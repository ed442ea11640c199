// SPDX-License-Identifier: MIT
#include "app/view_screen.h"

#include <algorithm>
#include <cstdio>

#include "sampler/refusal_note.h"
#include "sampler/report.h"
#include "sampler/report_fields.h"

namespace {

// Column widths in cells; one space between columns.
constexpr int pid_width = 7;
// Each width is shared by the headings and the rows, so changing one here moves both together.
// user_width also holds the SOURCE column of group rows, and pid_width their process count.
constexpr int user_width = 9;
constexpr int rate_width = 11;
constexpr int wait_width = 7;
// Counts the four leading columns and the space after each, 7+1+9+1+11+1+11+1 = 42 cells. WAIT is
// left out because only some reports show it; widths_for takes it off separately.
constexpr int fixed_width = pid_width + 1 + user_width + 1 + rate_width + 1 + rate_width + 1;
constexpr int max_bar_cells = 30;

// The command column takes what the fixed columns leave, the bar a third
// of it (at most 30 cells between its brackets).
struct Widths {
    int command = 0;
    int bar = 0;  // cells between the brackets; 0: no bar
};

// At 80 columns without WAIT, rest is 80-42 = 38, a third gives 12, so the bar has 10 cells and
// the command 38-13 = 25. With WAIT, rest is 30, the bar 8 and the command 19. A terminal narrower
// than the fixed columns gives 0 for both, never a negative width.
Widths widths_for(int columns, bool wait) {
    const int rest = std::max(columns - fixed_width - (wait ? wait_width + 1 : 0), 0);
    Widths w;
    const int bar = std::min(rest / 3, max_bar_cells + 2);
    // The third includes the two brackets, so 4 is the least that leaves a bar of 2 cells. With
    // rest at 11 the third is 3, the bar goes and the command takes all 11.
    w.bar = bar >= 4 ? bar - 2 : 0;
    // The 3 are the two brackets and the space before the bar.
    w.command = std::max(rest - (w.bar > 0 ? w.bar + 3 : 0), 0);
    return w;
}

// The width serves as both minimum and precision: short text is padded on the left, long text
// loses its end. Both count bytes, not display cells, so this suits plain ASCII such as numbers
// and headings. The width must stay below 64 to fit the buffer.
std::string right(const std::string& text, int width) {
    char line[64];
    std::snprintf(line, sizeof line, "%*.*s", width, width, text.c_str());
    return line;
}

// The result has cells plus two brackets whatever the share, because the loop runs over cells and
// not over filled. The reference must not be zero; reference_of sees to that.
std::string bar_of(uint64_t bytes, uint64_t reference, int cells) {
    __extension__ using wide = unsigned __int128;
    // The product is taken in 128 bits because a large byte count times the cells can pass 64
    // bits. Division rounds down: 50 of 200 bytes over 10 cells gives 2, drawn as "|##--------|",
    // and a share under one cell draws no '#'.
    const int filled = static_cast<int>(static_cast<wide>(bytes) * static_cast<unsigned>(cells) / reference);
    std::string bar = "|";
    for (int i = 0; i < cells; ++i) bar += i < filled ? '#' : '-';
    return bar + "|";
}

// The largest row of the whole report fills its bar, including rows scrolled out of sight, so bars
// keep their scale while scrolling. When every row is zero it gives 1, which keeps the division in
// bar_of valid.
uint64_t reference_of(const Report& report) {
    uint64_t reference = 0;
    for (const ReportRow& row : report.rows) reference = std::max(reference, row_bytes(row));
    for (const GroupRow& row : report.groups) reference = std::max(reference, row_bytes(row));
    return reference == 0 ? 1 : reference;
}

// Returns a reference into the row, so the row must outlive its use. A row without a command line
// shows its name even when command lines are on.
const std::string& shown_text(const ReportRow& row, const ViewState& view) {
    return view.show_command && !row.cmdline.empty() ? row.cmdline : row.comm;
}

// The text is ASCII, so its size of 9 is also its width in cells, which command_cell relies on.
constexpr std::string_view exited_mark = " (exited)";

// The command column: the command line or the name, the whole name of a
// process that ended followed by the mark, cut before the mark where the
// column is narrow.
std::string command_cell(const ReportRow& row, const ViewState& view, int width, bool utf8) {
    if (!row.exited) return pad_to_columns(shown_text(row, view), width, utf8);
    const int mark = static_cast<int>(exited_mark.size());
    // The name is cut first so that the mark is not what a long name pushes out. In a column of 25
    // cells the name gets at most 16.
    const std::string name = fit_to_columns(shown_text(row, view), std::max(width - mark, 0), utf8);
    return pad_to_columns(name + std::string(exited_mark), width, utf8);
}

std::string pid_text(const ReportRow& row) { return row.others ? "-" : std::to_string(row.pid); }

// The group's full name, or its busiest process after c.
std::string group_text(const GroupRow& row, const ViewState& view) {
    if (view.show_command) return row.name;
    // A busiest_pid of 0 means there is no such process to name.
    return row.busiest_pid == 0 ? "-" : std::to_string(row.busiest_pid) + " " + row.busiest_comm;
}

// The rows shown from the first scrolled to, as many as the page holds.
template <class Row, class Line>
void append_rows(std::vector<std::string>& lines, const std::vector<Row>& rows, int scroll, int page, Line&& line) {
    // The scroll may come from a longer report, so it is clamped to the row count before it
    // becomes an index. With 50 rows, scroll 45 and page 20, rows 45 to 49 are added; a scroll at
    // or past 50 adds none.
    const int first = std::clamp(scroll, 0, static_cast<int>(rows.size()));
    for (int i = first; i < static_cast<int>(rows.size()) && i - first < page; ++i)
        lines.push_back(line(rows[static_cast<std::size_t>(i)]));
}

// The wait as a percentage of the window; "-" where it is unknown.
std::string wait_text(const ReportRow& row, const Report& report) {
    // The lookup runs once, at the first call, and the pointer is kept for later rows. It is used
    // directly, so "io_wait" must stay a name that find_row_field knows.
    static const RowField* const field = find_row_field("io_wait");
    const FieldValue value = field->value(row, report);
    if (value.kind != FieldValue::Kind::real) return "-";
    char text[32];
    // The value is a fraction of the window: 0.125 prints as "12.5%".
    std::snprintf(text, sizeof text, "%.1f%%", value.real * 100);
    return text;
}

// "  io pressure 12 %  full 3 %", or nothing where the kernel gives none.
std::string pressure_text(const Report& report) {
    // Both figures are fractions, so 0.12 shows as "12 %". The full figure appears only beside the
    // other one, and the leading spaces let the caller append the result as it is.
    if (!report.io_pressure_some) return {};
    char text[64];
    std::snprintf(text, sizeof text, "  io pressure %.0f %%", *report.io_pressure_some * 100);
    std::string line = text;
    if (report.io_pressure_full) {
        std::snprintf(text, sizeof text, "  full %.0f %%", *report.io_pressure_full * 100);
        line += text;
    }
    return line;
}

// Lines that hold the rows: the total line, the headings and the rows, or
// the line of an empty report.
void append_body(std::vector<std::string>& lines, const Report& report, const ViewState& view, int room,
                 int columns, bool utf8, int& page) {
    lines.push_back("total disk I/O in sample: " + format_rate(rate_of(report.total, report.window_seconds)));
    if (report.rows.empty() && report.groups.empty()) {
        // Tells a report emptied by the user's own choices from one in which nothing moved, since
        // the two need different messages.
        const bool filtered = report.settings.filter || report.settings.user || !report.settings.pids.empty();
        char line[512];
        std::snprintf(line, sizeof line, "no process did disk I/O in the %.1fs sample window", report.window_asked);
        lines.push_back(filtered ? "no process matches the filters" : line);
        // The page stays at least 1 even with no rows, so the paging keys still have a step to
        // move by.
        page = std::max(room - 2, 1);
        return;
    }
    lines.push_back(is_grouped(report) ? view_group_headings(columns, utf8)
                                       : view_headings(columns, utf8, wants_wait(report.settings)));
    // The total line and the headings take two lines of the room. In a terminal of 24 rows with
    // only the header above, room is 22 and the page 20. At room 1 the page is still 1, and
    // view_screen cuts the surplus lines.
    page = std::max(room - 2, 1);
    const uint64_t reference = reference_of(report);
    // Both lists go through the same scroll and page, and an empty one adds nothing, so no branch
    // on grouping is needed here.
    append_rows(lines, report.rows, view.scroll, page,
                [&](const ReportRow& row) { return view_row(row, report, view, reference, columns, utf8); });
    append_rows(lines, report.groups, view.scroll, page,
                [&](const GroupRow& row) { return view_group_row(row, report, view, reference, columns, utf8); });
}

}  // namespace

std::string view_header_line(const Report& report, const ViewHeader& header) {
    char clock[32] = "";
    // The longer form takes 19 characters, well within the buffer.
    std::strftime(clock, sizeof clock, header.date ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &header.local_time);
    char text[256];
    const char* span = report.settings.accumulate ? "totals over" : "window";
    std::snprintf(text, sizeof text, "iotally  %s  %s %ss  %d processes read  ", clock, span,
                  seconds_text(report.window_seconds).c_str(), report.processes_sampled);
    std::string line = text;
    // Unknown disk counters replace only the disk rates; the pressure comes from its own fields
    // and is still appended.
    if (!report.disk_known) return line + "disk n/a" + pressure_text(report);
    line += "disk R " + format_rate(rate_of(report.disk_read_bytes, report.window_seconds));
    line += "  W " + format_rate(rate_of(report.disk_write_bytes, report.window_seconds));
    return line + pressure_text(report);
}

// Cells joined by one space each.
std::string joined(std::initializer_list<std::string> cells) {
    std::string line;
    for (const std::string& cell : cells) {
        // The separator depends on the line so far being non-empty, so the first cell must not be
        // empty. The callers pass a first cell padded to pid_width.
        if (!line.empty()) line += ' ';
        line += cell;
    }
    return line;
}

// Uses widths_for with the same arguments as view_row, which keeps each heading above its column.
std::string view_headings(int columns, bool utf8, bool wait) {
    const Widths w = widths_for(columns, wait);
    std::string line = joined({right("PID", pid_width), pad_to_columns("USER", user_width, utf8),
                               right("READ/s", rate_width), right("WRITE/s", rate_width)});
    if (wait) line += " " + right("WAIT", wait_width);
    // COMMAND is padded only when a bar follows, and the bar itself has no heading.
    return line + " " + (w.bar > 0 ? pad_to_columns("COMMAND", w.command, utf8) : "COMMAND");
}

std::string view_row(const ReportRow& row, const Report& report, const ViewState& view, uint64_t reference,
                     int columns, bool utf8) {
    // Taken from the report's settings, not the view's, because the rows must match the headings
    // append_body chose for this same report, even after a key has asked for something else.
    const bool wait = wants_wait(report.settings);
    const Widths w = widths_for(columns, wait);
    std::string line = joined({right(pid_text(row), pid_width), pad_to_columns(row.user, user_width, utf8),
                               right(format_rate(rate_of(row.read_bytes, report.window_seconds)), rate_width),
                               right(format_rate(rate_of(row.write_bytes, report.window_seconds)), rate_width)});
    if (wait) line += " " + right(wait_text(row, report), wait_width);
    line += " " + command_cell(row, view, w.command, utf8);
    // Without a bar the command is the last column. At 80 columns with one, 42 fixed cells, 25 of
    // command, a space and 12 of bar fill the line exactly.
    if (w.bar > 0) {
        line += ' ';
        line += bar_of(row_bytes(row), reference, w.bar);
    }
    return line;
}

std::string view_group_headings(int columns, bool utf8) {
    // Group rows have no WAIT column, so its space is not reserved; view_group_row must pass false
    // as well or the columns would drift apart.
    const Widths w = widths_for(columns, false);
    return joined({right("PROCS", pid_width), pad_to_columns("SOURCE", user_width, utf8), right("READ/s", rate_width),
                   right("WRITE/s", rate_width), w.bar > 0 ? pad_to_columns("GROUP", w.command, utf8) : "GROUP"});
}

std::string view_group_row(const GroupRow& row, const Report& report, const ViewState& view, uint64_t reference,
                           int columns, bool utf8) {
    const Widths w = widths_for(columns, false);
    std::string line = joined({right(std::to_string(row.process_count), pid_width),
                               pad_to_columns(row.from_io_stat ? "io.stat" : "processes", user_width, utf8),
                               right(format_rate(rate_of(row.read_bytes, report.window_seconds)), rate_width),
                               right(format_rate(rate_of(row.write_bytes, report.window_seconds)), rate_width),
                               pad_to_columns(group_text(row, view), w.command, utf8)});
    if (w.bar > 0) {
        line += ' ';
        line += bar_of(row_bytes(row), reference, w.bar);
    }
    return line;
}

// These texts describe what letter_key, replay_key and motion_key do, so a changed key needs its
// line changed here too. The replay list has the keys that step through a recording and leaves out
// p, + and -, which letter_key ignores in a replay.
std::vector<std::string> view_help_lines(bool replay) {
    if (replay)
        return {
            "iotally keys (replay)",
            "  [ ]          one window back / on",
            "  { }          one hour back / on",
            "  T            jump to a time: HH:MM, or ISO 8601 with Z or an offset",
            "  r w t        sort by read, write or total bytes",
            "  a            totals from the first window shown / this window's rates",
            "  o            every process / only those that moved bytes",
            "  /            filter by name or command line (Enter keeps, Esc clears)",
            "  u            only one user's processes (empty: every user)",
            "  c            command line / name",
            "  arrows PgUp PgDn Home End   scroll",
            "  ? h          this help (Esc or ? closes it)",
            "  q            quit",
        };
    return {
        "iotally keys",
        "  r w t        sort by read, write or total bytes",
        "  i            I/O wait: the WAIT column, sorted by it / off",
        "  a            totals since the view started / rates of the last window",
        "  o            every process / only those that moved bytes",
        "  /            filter by name or command line (Enter keeps, Esc clears)",
        "  u            only one user's processes (empty: every user)",
        "  c            command line / name; a group's name / its busiest process",
        "  g            rows by process, cgroup, unit, container, user",
        "  p            pause the view (sampling goes on)",
        "  + -          double or halve the window, from the next one",
        "  arrows PgUp PgDn Home End   scroll",
        "  ? h          this help (Esc or ? closes it)",
        "  q            quit",
    };
}

// An open prompt takes the whole line, so the settings return only once it closes.
std::string view_status_line(const ViewState& view) {
    if (view.prompt == Prompt::time) return "time: " + view.prompt_text + "_   Enter jumps  Esc leaves";
    if (view.prompt != Prompt::none) {
        // The time prompt has already returned above, so anything but the filter is the user
        // prompt here.
        const char* name = view.prompt == Prompt::filter ? "filter: " : "user: ";
        return name + view.prompt_text + "_   Enter keeps  Esc " + (view.prompt == Prompt::filter ? "clears" : "leaves");
    }
    // These are the settings asked for now, which can be ahead of the report on screen.
    const ReportSettings& s = view.settings;
    std::string line = view.replay ? "REPLAY " + view.position + "  " : std::string();
    line += std::string("sort ") + sort_key_name(s.sort);
    // Named on its own only when the rows are ranked by something else, since the sort part
    // already tells of it otherwise.
    if (s.wait && s.sort != SortKey::wait) line += "  wait";
    line += s.accumulate ? "  totals" : "  rates";
    line += s.all ? "  every process" : "  moving only";
    if (s.group != GroupKind::process) line += std::string("  by ") + group_kind_name(s.group);
    if (s.filter) line += "  filter '" + *s.filter + "'";
    if (s.user_text) line += "  user " + *s.user_text;
    if (view.paused) line += "  PAUSED";
    if (!view.message.empty()) line += "  " + view.message;
    return line + "   ? help  q quit";
}

ViewScreen view_screen(const Report& report, const ViewState& view, const ViewHeader& header, ScreenSize size,
                       bool utf8) {
    ViewScreen screen;
    std::vector<std::string>& lines = screen.lines;
    // With no rows the screen stays empty and the page keeps its default of 1.
    if (size.rows < 1) return screen;
    lines.push_back(view_header_line(report, header));
    if (!header.note.empty()) lines.push_back(header.note);
    // A key can ask for the wait long after the run's notes went out.
    if (report.wait == WaitState::accounting_off && header.note != wait_unknown_line)
        lines.push_back(wait_unknown_line);
    // The status line takes the bottom row when there are two rows or more.
    const int room = size.rows - static_cast<int>(lines.size()) - (size.rows > 1 ? 1 : 0);
    // The help replaces the body, so append_body does not run and screen.page stays 1 while the
    // overlay is open. The check inside the loop leaves the bottom row free.
    if (view.help) {
        for (const std::string& line : view_help_lines(view.replay))
            if (static_cast<int>(lines.size()) < size.rows - 1) lines.push_back(line);
    } else if (room > 0) {
        append_body(lines, report, view, room, size.columns, utf8, screen.page);
    }
    // Surplus lines are cut before the status line is added, so it cannot be lost. The loop after
    // this pads a short screen with blank lines to keep the status line on the bottom row.
    if (static_cast<int>(lines.size()) > size.rows - 1 && size.rows > 1) lines.resize(static_cast<std::size_t>(size.rows - 1));
    while (size.rows > 1 && static_cast<int>(lines.size()) < size.rows - 1) lines.emplace_back();
    if (size.rows > 1) lines.push_back(view_status_line(view));
    // Matters for a terminal of one row, where the steps above are skipped: the header stays and
    // any notes are dropped.
    if (static_cast<int>(lines.size()) > size.rows) lines.resize(static_cast<std::size_t>(size.rows));
    // The width is applied last and in one place, so the builders above may return lines longer
    // than the terminal.
    for (std::string& line : lines) line = fit_to_columns(line, size.columns, utf8);
    return screen;
}

std::vector<std::string> view_waiting_screen(double window, ScreenSize size, bool utf8) {
    char text[128];
    // %g drops needless decimals: a window of 2 prints as "2s", one of 0.5 as "0.5s".
    std::snprintf(text, sizeof text, "iotally: the first report comes after the %gs window (q quits)", window);
    if (size.rows < 1) return {};
    return {fit_to_columns(text, size.columns, utf8)};
}
