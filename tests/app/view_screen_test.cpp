// SPDX-License-Identifier: MIT
// The terminal view's screen: header, note, total line, headings, rows
// that fit and scroll, the status line, the help overlay, every line cut
// to the width by display cells, and names that cannot command the
// terminal.
#include "app/view_screen.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/refusal_note.h"

namespace {

using Lines = std::vector<std::string>;

// Builds the report most tests start from, with rows already in descending order of bytes moved:
// 10 MiB, 5 MiB, 512 KiB and 256 KiB. Tests change their own copy. The window is one second, so
// byte counts and rates have the same figures, and the asked and measured windows agree until a
// test sets them apart.
Report busy_report() {
    Report report;
    report.window_seconds = 1.0;
    report.window_asked = 1.0;
    report.processes_sampled = 5;
    report.disk_known = true;
    report.disk_read_bytes = 9 << 20;
    report.disk_write_bytes = 20 << 20;
    // The sum of the rows' reads and writes, 16515072 bytes or 15.75 MiB, which the total line
    // shows as 15.8 MB/s. A test that changes the rows without changing this still gets the old
    // total line.
    report.total = 8388608 + 2097152 + 1048576 + 4194304 + 524288 + 262144;
    report.rows = {{1234, "postgres", 8388608, 2097152},
                   {2345, "app-server", 1048576, 4194304},
                   {3456, "systemd-journal", 0, 524288},
                   {4567, "backup", 262144, 0}};
    // Only the first row has a command line; the others fall back to the process name. The last
    // two have no user either, which leaves that column blank.
    report.rows[0].cmdline = "postgres: checkpointer";
    report.rows[0].user = "postgres";
    report.rows[1].user = "www-data";
    return report;
}

// Fills in the clock fields by hand, so the expected header depends on neither the current time
// nor the time zone.
ViewHeader header_at_1403() {
    ViewHeader header;
    header.local_time.tm_hour = 14;
    header.local_time.tm_min = 3;
    header.local_time.tm_sec = 22;
    return header;
}

// The units step by 1024: 9 << 20 bytes in one second is 9.0 MB/s. The disk figures are separate
// from the rows' total below.
const std::string header = "iotally  14:03:22  window 1s  5 processes read  disk R 9.0 MB/s  W 20.0 MB/s";
const std::string total = "total disk I/O in sample: 15.8 MB/s";
// At 80 columns: 42 for the fixed columns, 25 for the command, a bar of 10
// cells in its brackets.
const std::string headings = "    PID USER           READ/s     WRITE/s COMMAND                  ";
// Bars are scaled to the largest row, and a part cell is dropped: 5 MiB against 10 MiB fills 5 of
// 10 cells, while 512 KiB would fill half a cell and shows none. Each line is 42 + 25 + 1 + 12 =
// 80 cells, brackets included.
const Lines rows = {
    "   1234 postgres     8.0 MB/s    2.0 MB/s postgres: checkpointer    |##########|",
    "   2345 www-data     1.0 MB/s    4.0 MB/s app-server                |#####-----|",
    "   3456               0.0 B/s  512.0 kB/s systemd-journal           |----------|",
    "   4567            256.0 kB/s     0.0 B/s backup                    |----------|",
};
const std::string status = "sort total  rates  moving only   ? help  q quit";

TEST(ViewScreen, HeadingsRowsAndStatusLine) {
    const ViewScreen screen = view_screen(busy_report(), {}, header_at_1403(), {10, 80}, true);
    // Four rows leave two of the ten lines empty; they are padded so that the status line stays at
    // the bottom.
    EXPECT_EQ(screen.lines, (Lines{header, total, headings, rows[0], rows[1], rows[2], rows[3], "", "", status}));
    // The page is the room for rows, not the number shown: 10 lines less the header, total,
    // headings and status line leave 6, though only 4 rows exist.
    EXPECT_EQ(screen.page, 6) << "eight rows below the header, two of them the total and the headings";
}

// A process that ended keeps its whole name, then the mark; where the
// column is narrow the name gives way, never the mark.
TEST(ViewScreen, EndedProcessesShowTheirWholeNameAndTheMark) {
    // The command column has 25 cells and the mark with its space takes 9, so 16 are left for the
    // name. "systemd-journal" has 15 and stays whole; the longer name is cut to
    // "a-very-long-proc".
    Report report = busy_report();
    report.rows[2].exited = true;
    report.rows[3].exited = true;
    report.rows[3].comm = "a-very-long-process-name-here";
    const ViewScreen screen = view_screen(report, {}, header_at_1403(), {10, 80}, true);
    EXPECT_EQ(screen.lines[5], "   3456               0.0 B/s  512.0 kB/s systemd-journal (exited)  |----------|");
    EXPECT_EQ(screen.lines[6], "   4567            256.0 kB/s     0.0 B/s a-very-long-proc (exited) |----------|");
}

// The note takes a line of its own, so of 7 lines only 2 are left for rows. A scroll of 1 skips
// the first row and shows the second and third, and the page shrinks to 2 with it.
TEST(ViewScreen, ScrollsWithinTheHeight) {
    ViewState view;
    view.scroll = 1;
    ViewHeader with_note = header_at_1403();
    with_note.note = "iotally: note: 4 of 9 processes could not be read (permission denied)";
    const ViewScreen screen = view_screen(busy_report(), view, with_note, {7, 80}, true);
    EXPECT_EQ(screen.lines, (Lines{header, with_note.note, total, headings, rows[1], rows[2], status}));
    EXPECT_EQ(screen.page, 2);
}

TEST(ViewScreen, NameInsteadOfCommandLineAndPausedFilteredStatus) {
    ViewState view;
    view.show_command = false;
    view.paused = true;
    view.settings.filter = "post";
    view.settings.sort = SortKey::write;
    view.settings.accumulate = true;
    Report report = busy_report();
    // The rows are cut down by hand; the filter is set in the view only for the status line to
    // name it.
    report.rows.resize(1);
    const ViewScreen screen = view_screen(report, view, header_at_1403(), {5, 90}, true);
    ASSERT_EQ(screen.lines.size(), 5u);
    // 51 cells are the 42 fixed ones plus "postgres" and a space; that last space shows that the
    // name stands there and not "postgres: checkpointer".
    EXPECT_EQ(screen.lines[3].substr(0, 51), "   1234 postgres     8.0 MB/s    2.0 MB/s postgres ");
    EXPECT_EQ(screen.lines[4], "sort write  totals  moving only  filter 'post'  PAUSED   ? help  q quit");
}

// The wait as a percentage of the window in its own column ("-" where
// unknown, past 100 % for threads waiting at once), the machine's I/O
// pressure in the header, and what is on in the status line.
TEST(ViewScreen, WaitColumnAndPressure) {
    // With a window of 1.0, a wait of 0.25 shows as 25.0% and 2.5 as 250.0%; the third row has no
    // figure and shows "-". The pressure shares 0.123 and 0.031 become 12 % and 3 %. The wait
    // column takes 8 cells, which leaves 39 for the command and 18 for the bar at 110 columns.
    Report report = busy_report();
    report.rows.resize(3);
    report.rows[0].io_wait = 0.25;
    report.rows[1].io_wait = 2.5;
    report.io_pressure_some = 0.123;
    report.io_pressure_full = 0.031;
    report.settings.wait = true;
    report.wait = WaitState::read;
    ViewState view;
    // The view gets the same settings as the report, so that the status line names the wait that
    // the columns show.
    view.settings = report.settings;
    const Lines lines = view_screen(report, view, header_at_1403(), {8, 110}, true).lines;
    EXPECT_EQ(lines, (Lines{
        header + "  io pressure 12 %  full 3 %",
        total,
        "    PID USER           READ/s     WRITE/s    WAIT COMMAND                                ",
        "   1234 postgres     8.0 MB/s    2.0 MB/s   25.0% postgres: checkpointer                  |##################|",
        "   2345 www-data     1.0 MB/s    4.0 MB/s  250.0% app-server                              |#########---------|",
        "   3456               0.0 B/s  512.0 kB/s       - systemd-journal                         |------------------|",
        "",
        "sort total  wait  rates  moving only   ? help  q quit"}));
    // Ranked by wait, the status says so once; without the figure the
    // header says nothing of pressure.
    report.settings.sort = view.settings.sort = SortKey::wait;
    report.io_pressure_some.reset();
    report.io_pressure_full.reset();
    const Lines by_wait = view_screen(report, view, header_at_1403(), {8, 110}, true).lines;
    EXPECT_EQ(by_wait.front(), header);
    // The word "wait" appears as the sort key and is not repeated as an option that is on.
    EXPECT_EQ(by_wait.back(), "sort wait  rates  moving only   ? help  q quit");
    // Not asked for: no column.
    report.settings = {};
    // The rows still hold their wait figures; the report's settings alone take the column away.
    EXPECT_EQ(view_screen(report, {}, header_at_1403(), {8, 80}, true).lines[2], headings);
}

// A key can ask for the wait while delay accounting is off: the screen
// says why every figure is "-", once.
TEST(ViewScreen, UnknownWaitSaysWhy) {
    Report report = busy_report();
    report.settings.wait = true;
    report.wait = WaitState::accounting_off;
    // The default view does not ask for the wait, yet the column appears: it follows the report's
    // settings. The width of 200 leaves room for the explanation.
    const Lines lines = view_screen(report, {}, header_at_1403(), {8, 200}, true).lines;
    EXPECT_EQ(lines[1], wait_unknown_line);
    EXPECT_EQ(lines[4].substr(0, 49), "   1234 postgres     8.0 MB/s    2.0 MB/s       -");
    ViewHeader noted = header_at_1403();
    noted.note = wait_unknown_line;
    const Lines once = view_screen(report, {}, noted, {8, 200}, true).lines;
    EXPECT_EQ(once[1], wait_unknown_line);
    // The note already holds the explanation, so the total follows directly and no second copy is
    // added.
    EXPECT_EQ(once[2], total);
}

TEST(ViewScreen, PromptTakesTheStatusLine) {
    ViewState view;
    view.prompt = Prompt::filter;
    view.prompt_text = "cc1";
    // The prompt replaces the sort, options and key hints entirely; the typed text is followed by
    // "_" as its cursor.
    const ViewScreen screen = view_screen(busy_report(), view, header_at_1403(), {6, 80}, true);
    EXPECT_EQ(screen.lines.back(), "filter: cc1_   Enter keeps  Esc clears");
}

TEST(ViewScreen, EmptyReportsSayWhy) {
    Report quiet = busy_report();
    quiet.rows.clear();
    quiet.total = 0;
    // Only the asked window changes, while the measured one stays at 1.0, so the message must be
    // using the asked one. One decimal turns 0.25 into 0.2.
    quiet.window_asked = 0.25;
    EXPECT_EQ(view_screen(quiet, {}, header_at_1403(), {5, 80}, true).lines[2],
              "no process did disk I/O in the 0.2s sample window");
    quiet.settings.filter = "nothing";
    // With a filter in the report's settings the empty screen blames the filter, not idle disks.
    EXPECT_EQ(view_screen(quiet, {}, header_at_1403(), {5, 80}, true).lines[2], "no process matches the filters");
}

TEST(ViewScreen, HelpOverlayInPlaceOfTheRows) {
    ViewState view;
    view.help = true;
    const Lines lines = view_screen(busy_report(), view, header_at_1403(), {24, 100}, true).lines;
    const Lines help = view_help_lines();
    // Checked first, because the ranges below index into these lines. Between header and status
    // line there are 22 lines, so the comparison holds only while the help is no longer than that.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], header);
    EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(help.size())), help);
    EXPECT_EQ(lines.back(), status);
    // Shorter than the help: cut, the status line stays.
    const Lines small = view_screen(busy_report(), view, header_at_1403(), {5, 100}, true).lines;
    // Five lines leave three for the help between the header and the status line.
    EXPECT_EQ(small, (Lines{header, help[0], help[1], help[2], status}));
}

// Sweeps sizes down to zero in both directions. The 300-character note is longer than the widest
// screen, so it has to be cut at every width. A line that already fits comes back from
// fit_to_columns unchanged, which is what the comparison relies on.
TEST(ViewScreen, EveryLineWithinTheWidthAndHeight) {
    ViewHeader with_note = header_at_1403();
    with_note.note = std::string(300, 'n');
    for (int width : {0, 1, 17, 40, 79, 80, 86, 200}) {
        for (int height : {0, 1, 2, 3, 5, 24}) {
            const Lines lines = view_screen(busy_report(), {}, with_note, {height, width}, true).lines;
            EXPECT_LE(static_cast<int>(lines.size()), height) << width << "x" << height;
            for (const std::string& line : lines)
                EXPECT_EQ(line, fit_to_columns(line, width, true)) << width << "x" << height;
        }
    }
}

TEST(ViewScreen, CommandsAreCutByDisplayWidthAndCleaned) {
    Report report = busy_report();
    report.rows.resize(1);
    // Two wide letters, then an escape, a bell and a two-byte control character among plain text.
    // The literal is split before "2J" because the hex escape would otherwise take in the "2" as a
    // further digit.
    report.rows[0].cmdline = "\xe6\xbc\xa2\xe5\xad\x97\x1b]0;owned\x07\xc2\x9b" "2J";
    const Lines lines = view_screen(report, {}, header_at_1403(), {5, 80}, true).lines;
    // Wide letters take two cells each; controls are one "?" each.
    EXPECT_EQ(lines[3], "   1234 postgres     8.0 MB/s    2.0 MB/s \xe6\xbc\xa2\xe5\xad\x97?]0;owned??2J        "
                        " |##########|");
}

// A window that lasted twice what was asked (the process was stopped):
// the header names the time that passed, and every rate divides by it.
TEST(ViewScreen, RatesOverTheTimeThatPassed) {
    // Only the measured window changes. The byte counts stay, so each rate halves: 9.0 becomes
    // 4.5, and the total of 15.75 becomes 7.875, shown as 7.9.
    Report report = busy_report();
    report.window_seconds = 2.0;
    report.rows.resize(1);
    const Lines lines = view_screen(report, {}, header_at_1403(), {5, 80}, true).lines;
    EXPECT_EQ(lines[0], "iotally  14:03:22  window 2s  5 processes read  disk R 4.5 MB/s  W 10.0 MB/s");
    EXPECT_EQ(lines[1], "total disk I/O in sample: 7.9 MB/s");
    EXPECT_EQ(lines[3].substr(0, 42), "   1234 postgres     4.0 MB/s    1.0 MB/s ");
}

TEST(ViewScreen, BeforeTheFirstReport) {
    EXPECT_EQ(view_waiting_screen(2.5, {24, 80}, true),
              Lines{"iotally: the first report comes after the 2.5s window (q quits)"});
    // Cut at exactly 20 cells; with no height at all, as in the next check, there are no lines.
    EXPECT_EQ(view_waiting_screen(1, {24, 20}, true), Lines{"iotally: the first r"});
    EXPECT_EQ(view_waiting_screen(1, {0, 80}, true), Lines{});
}

}  // namespace

namespace {

// Replaces the process rows with two groups, the larger first. The first takes its bytes from
// io.stat and names its busiest process; the second sets neither, so it covers the defaults. The
// total is reset to the 5 MiB that the groups moved.
Report grouped_report() {
    Report report = busy_report();
    report.rows.clear();
    report.settings.group = GroupKind::container;
    GroupRow web;
    web.name = "docker:4f3c2a1b0d9e web-frontend-with-a-long-name";
    web.from_io_stat = true;
    web.write_bytes = 4 << 20;
    web.process_count = 3;
    web.busiest_pid = 812;
    web.busiest_comm = "nginx";
    GroupRow host;
    host.name = "host";
    host.read_bytes = 1 << 20;
    host.process_count = 12;
    report.groups = {web, host};
    report.total = (4 << 20) + (1 << 20);
    return report;
}

TEST(ViewScreen, GroupRowsShowCountSourceAndTheWholeName) {
    ViewState view;
    view.settings.group = GroupKind::container;
    const ViewScreen screen = view_screen(grouped_report(), view, header_at_1403(), {8, 140}, true);
    // At 140 columns the group column has 65 cells, the bar 30.
    EXPECT_EQ(screen.lines[2], "  PROCS SOURCE         READ/s     WRITE/s GROUP" + std::string(60, ' '));
    EXPECT_EQ(screen.lines[3], "      3 io.stat       0.0 B/s    4.0 MB/s docker:4f3c2a1b0d9e web-frontend-with-a-long-name" +
                                   std::string(16, ' ') + " |" + std::string(30, '#') + "|");
    // The bar is scaled to the largest group, not to the total: 1 MiB against 4 MiB is 7.5 of 30
    // cells, shown as 7.
    EXPECT_EQ(screen.lines[4], "     12 processes    1.0 MB/s     0.0 B/s host" + std::string(61, ' ') + " |" +
                                   std::string(7, '#') + std::string(23, '-') + "|");
    EXPECT_EQ(screen.lines.back(), "sort total  rates  moving only  by container   ? help  q quit");
    // c: the busiest process in place of the name.
    view.show_command = false;
    const ViewScreen busiest = view_screen(grouped_report(), view, header_at_1403(), {8, 140}, true);
    EXPECT_NE(busiest.lines[3].find(" 812 nginx "), std::string::npos) << busiest.lines[3];
    // The host group has no busiest process. The dashes of the bar touch one another, so a dash
    // with a space on each side can only be the placeholder.
    EXPECT_NE(busiest.lines[4].find(" - "), std::string::npos) << busiest.lines[4];
    // No group moved a byte: the empty report's line.
    Report empty = grouped_report();
    empty.groups.clear();
    empty.total = 0;
    const ViewScreen none = view_screen(empty, view, header_at_1403(), {8, 140}, true);
    EXPECT_EQ(none.lines[2], "no process did disk I/O in the 1.0s sample window");
}

TEST(ViewScreen, HelpNamesTheGroupKey) {
    const std::vector<std::string> help = view_help_lines();
    // Matches the entire line, so the key, its spacing and its wording are all fixed.
    EXPECT_NE(std::find(help.begin(), help.end(), "  g            rows by process, cgroup, unit, container, user"),
              help.end());
}

TEST(ViewScreen, ReplayStatusLineHelpAndDate) {
    ViewState view;
    view.replay = true;
    view.position = "12/340";
    ViewHeader dated = header_at_1403();
    dated.date = true;
    // The tm fields count years from 1900 and months from 0, so 126 and 11 give December 2026.
    dated.local_time.tm_year = 126;
    dated.local_time.tm_mon = 11;
    dated.local_time.tm_mday = 22;
    const ViewScreen screen = view_screen(busy_report(), view, dated, {10, 100}, true);
    EXPECT_EQ(screen.lines.front(),
              "iotally  2026-12-22 14:03:22  window 1s  5 processes read  disk R 9.0 MB/s  W 20.0 MB/s");
    EXPECT_EQ(screen.lines.back(), "REPLAY 12/340  sort total  rates  moving only   ? help  q quit");
    view.message = "the last window";
    // The message stands between the options and the key hints, and the replay position stays in
    // front.
    EXPECT_EQ(view_status_line(view), "REPLAY 12/340  sort total  rates  moving only  the last window   ? help  q quit");
    view.prompt = Prompt::time;
    view.prompt_text = "03:00";
    // An open prompt hides the replay position and the message too, though both are still set.
    EXPECT_EQ(view_status_line(view), "time: 03:00_   Enter jumps  Esc leaves");
    view.prompt = Prompt::none;
    view.help = true;
    const Lines lines = view_screen(busy_report(), view, dated, {24, 100}, true).lines;
    // The replay help is a list of its own, asked for with the flag; the view picks it because its
    // replay field is set.
    const Lines help = view_help_lines(true);
    EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(help.size())), help);
    for (const char* key : {"  [ ]  ", "  { }  ", "  T  "}) {
        bool named = false;
        // A search from the end limited to position 0 matches only at the start of the line, so
        // the key must open its entry.
        for (const std::string& line : help) named = named || line.rfind(key, 0) == 0;
        EXPECT_TRUE(named) << key;
    }
    // Keys for pausing and for "+ -" must not be offered during a replay.
    for (const std::string& line : help) {
        EXPECT_EQ(line.find("pause"), std::string::npos) << line;
        EXPECT_EQ(line.find("+ -"), std::string::npos) << line;
    }
}

}  // namespace
