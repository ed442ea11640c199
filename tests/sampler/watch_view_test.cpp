// SPDX-License-Identifier: MIT
#include "sampler/watch_view.h"

#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/proc_sampler.h"

namespace {

using Lines = std::vector<std::string>;

// Works for a name held in an array or in a string.
template <typename Record>
void set_name(Record& record, const std::string& name) {
    if constexpr (std::is_array_v<decltype(record.comm)>) {
        std::snprintf(record.comm, sizeof record.comm, "%s", name.c_str());
    } else {
        record.comm = name;
    }
}

// Four busy processes and one idle one, ranked, over a 1 s window.
void fill_table() {
    struct Row {
        int pid;
        const char* name;
        uint64_t read;
        uint64_t written;
    };
    const Row rows[] = {
        {1234, "postgres", 8388608, 2097152},
        {2345, "app-server", 1048576, 4194304},
        {3456, "systemd-journal", 0, 524288},
        {4567, "backup", 262144, 0},
        {5678, "idle", 0, 0},
    };
    sample_table.clear();
    for (const Row& row : rows) {
        SampleRecord record{};
        record.pid = row.pid;
        set_name(record, row.name);
        record.read_delta = row.read;
        record.write_delta = row.written;
        append_record(record);
    }
    sort_sample_table();
}

WatchFrame busy_frame() {
    WatchFrame frame;
    frame.local_time.tm_hour = 14;
    frame.local_time.tm_min = 3;
    frame.local_time.tm_sec = 22;
    frame.window = {1.0, 1.0};
    frame.processes_read = 5;
    frame.disk_known = true;
    frame.disk_read_bytes = 9 << 20;
    frame.disk_write_bytes = 20 << 20;
    frame.top_n = 10;
    frame.total = 8388608 + 2097152 + 1048576 + 4194304 + 524288 + 262144;
    return frame;
}

const std::string header = "iotally  14:03:22  window 1s  5 processes read  disk R 9.0 MB/s  W 20.0 MB/s";
const std::string note =
    "iotally: note: 40 of 45 processes could not be read (permission denied); the disks moved 29.0 MB/s in the "
    "sample window";
const std::string total = "total disk I/O in sample: 15.8 MB/s";
const Lines rows = {
    "  1234 postgres           R   8.0 MB/s  W   2.0 MB/s |##############################|",
    "  2345 app-server         R   1.0 MB/s  W   4.0 MB/s |###############---------------|",
    "  3456 systemd-journal    R    0.0 B/s  W 512.0 kB/s |#-----------------------------|",
    "  4567 backup             R 256.0 kB/s  W    0.0 B/s |------------------------------|",
};

Lines join(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(WatchScreen, HeaderNoteReportAndRowsThatFit) {
    fill_table();
    const Lines first_two = {rows[0], rows[1]};
    struct Case {
        const char* name;
        bool with_note;
        int top_n;
        int height;
        Lines lines;
    };
    const Case cases[] = {
        {"tall", false, 10, 50, join({header, total}, rows)},
        {"tall with note", true, 10, 50, join({header, note, total}, rows)},
        {"top 2", false, 2, 50, join({header, total}, first_two)},
        {"height for 2 rows", true, 10, 5, join({header, note, total}, first_two)},
        {"height for 1 row", true, 10, 4, {header, note, total, rows[0]}},
        // Too short for any row: the total line, never a report of no rows.
        {"no room for a row", true, 10, 3, {header, note, total}},
        {"two lines", true, 10, 2, {header, note}},
        {"one line", true, 10, 1, {header}},
        {"no line", true, 10, 0, {}},
        // No rows asked for: the total alone, for processes did move bytes.
        {"top 0", false, 0, 50, {header, total}},
    };
    for (const Case& c : cases) {
        WatchFrame frame = busy_frame();
        frame.top_n = c.top_n;
        if (c.with_note) frame.note = note;
        EXPECT_EQ(watch_screen(frame, {c.height, 200}, true), c.lines) << c.name;
    }
}

TEST(WatchScreen, EveryLineCutToTheWidth) {
    fill_table();
    WatchFrame frame = busy_frame();
    frame.note = note;
    const Lines full = watch_screen(frame, {50, 500}, true);
    for (int width : {0, 1, 17, 40, 79, 80, 86}) {
        const Lines cut = watch_screen(frame, {50, width}, true);
        ASSERT_EQ(cut.size(), full.size()) << width;
        for (std::size_t i = 0; i < cut.size(); ++i) {
            EXPECT_EQ(cut[i], full[i].substr(0, static_cast<std::size_t>(width))) << width << " line " << i;
        }
    }
}

TEST(WatchScreen, QuietDiskAndUnknownDisk) {
    sample_table.clear();
    WatchFrame frame = busy_frame();
    frame.total = 0;
    frame.window = {0.25, 0.25};
    frame.disk_known = false;
    EXPECT_EQ(watch_screen(frame, {24, 80}, true),
              (Lines{"iotally  14:03:22  window 0.25s  5 processes read  disk n/a", "total disk I/O in sample: 0.0 B/s",
                     "no process did disk I/O in the 0.2s sample window"}));
}

// A 1 s window that lasted 3.3 s: the header shows the 3.3 s and its disk
// rates are over them, as the report's rates are; the report still names
// the window asked for.
TEST(WatchScreen, WindowAndRatesAreTheTimeThatPassed) {
    sample_table.clear();
    SampleRecord record{};
    record.pid = 5;
    record.comm = "w";
    record.write_delta = 3380;  // 1024 B/s over 3.3 s
    append_record(record);
    WatchFrame frame = busy_frame();
    frame.window = {1.0, 3.3};
    frame.disk_read_bytes = 33 << 20;
    frame.disk_write_bytes = 66 << 20;
    frame.total = 3380;
    EXPECT_EQ(watch_screen(frame, {24, 200}, true),
              (Lines{"iotally  14:03:22  window 3.3s  5 processes read  disk R 10.0 MB/s  W 20.0 MB/s",
                     "total disk I/O in sample: 1.0 kB/s",
                     "     5 w                  R    0.0 B/s  W   1.0 kB/s |##############################|"}));
    const std::pair<double, std::string> shown[] = {
        {1.0004, "window 1s "}, {0.2502, "window 0.25s "}, {7200.4, "window 7200s "}, {12.34, "window 12.3s "}};
    for (const auto& [elapsed, text] : shown) {
        frame.window = {1.0, elapsed};
        EXPECT_NE(watch_header(frame).find(text), std::string::npos) << watch_header(frame);
    }
    sample_table.clear();
    frame.total = 0;
    frame.window = {0.5, 2.5};
    EXPECT_EQ(watch_screen(frame, {24, 200}, true)[2], "no process did disk I/O in the 0.5s sample window");
}

TEST(WatchScreen, NamesCannotCommandTheTerminal) {
    sample_table.clear();
    SampleRecord record{};
    record.pid = 77;
    set_name(record, "\x1b]0;owned\x07\xc2\x9b" "2J");
    record.write_delta = 1024;
    append_record(record);
    WatchFrame frame = busy_frame();
    frame.total = 1024;
    const Lines lines = watch_screen(frame, {24, 200}, true);
    ASSERT_EQ(lines.size(), 3u);
    // The two bytes of the C1 control are one character, so one "?", and
    // the name keeps its 18 columns.
    EXPECT_EQ(lines[2].substr(0, 28), "    77 ?]0;owned??2J      R ");
}

TEST(WatchScreen, BeforeTheFirstReport) {
    EXPECT_EQ(watch_waiting_screen(2.5, {24, 80}, true),
              Lines{"iotally: the first report comes after the 2.5s window (q quits)"});
    EXPECT_EQ(watch_waiting_screen(1, {24, 20}, true), Lines{"iotally: the first r"});
    EXPECT_EQ(watch_waiting_screen(1, {0, 80}, true), Lines{});
}

struct FitCase {
    const char* name;
    std::string text;
    int columns;
    bool utf8;
    std::string fitted;
};

TEST(FitToColumns, CellsAndCleaning) {
    const FitCase cases[] = {
        {"ascii fits", "abc", 3, true, "abc"},
        {"ascii cut", "abcdef", 4, true, "abcd"},
        {"no room", "abc", 0, true, ""},
        {"negative room", "abc", -5, true, ""},
        {"two-byte letter is one cell", "d\xc3\xa9j\xc3\xa0", 4, true, "d\xc3\xa9j\xc3\xa0"},
        {"cut keeps whole characters", "\xc3\xa9\xc3\xa9\xc3\xa9", 2, true, "\xc3\xa9\xc3\xa9"},
        {"wide letter takes two cells", "a\xe6\xbc\xa2" "b", 3, true, "a\xe6\xbc\xa2"},
        {"wide letter never half shown", "a\xe6\xbc\xa2", 2, true, "a"},
        {"four-byte emoji", "\xf0\x9f\x98\x80!", 3, true, "\xf0\x9f\x98\x80!"},
        {"invalid byte", "a\xff" "b", 5, true, "a?b"},
        {"lone continuation", "\x80x", 5, true, "?x"},
        {"overlong slash", "\xc0\xaf", 5, true, "??"},
        {"overlong three-byte", "\xe0\x80\xaf", 5, true, "???"},
        {"surrogate", "\xed\xa0\x80", 5, true, "???"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 5, true, "????"},
        {"truncated at the end", "ab\xe6\xbc", 5, true, "ab??"},
        {"C1 control", "\xc2\x9b" "2J", 5, true, "?2J"},
        {"escape and bell", "\x1b[2J\x07", 9, true, "?[2J?"},
        {"delete", "a\x7f", 5, true, "a?"},
        {"bidirectional and zero-width marks", "\xe2\x80\xae" "cba\xe2\x80\x8b\xe2\x81\xa6", 9, true, "?cba??"},
        {"separators and byte order mark", "a\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xd8\x9c", 9, true, "a????"},
        {"one byte per cell without UTF-8", "d\xc3\xa9j", 5, false, "d??j"},
        {"C1 byte without UTF-8", "\x9b" "2J", 5, false, "?2J"},
    };
    for (const FitCase& c : cases) EXPECT_EQ(fit_to_columns(c.text, c.columns, c.utf8), c.fitted) << c.name;
}

TEST(WatchStampLine, UtcWithTruncatedMilliseconds) {
    const std::pair<timespec, const char*> cases[] = {
        {{1797922252, 250999999}, "# 2026-12-22T06:50:52.250Z\n"},
        {{1797922252, 999999999}, "# 2026-12-22T06:50:52.999Z\n"},
        {{0, 1000000}, "# 1970-01-01T00:00:00.001Z\n"},
        {{951782400, 0}, "# 2000-02-29T00:00:00.000Z\n"},
    };
    for (const auto& [time, line] : cases) EXPECT_EQ(watch_stamp_line(time), line) << time.tv_sec;
}

}  // namespace
