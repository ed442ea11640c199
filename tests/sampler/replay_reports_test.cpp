// SPDX-License-Identifier: MIT
// Reports of recorded windows: a process is its boot, pid and start time
// whatever process row of the file it comes from; totals add up window
// after window or over a span; rates divide by the seconds recorded.

#include <gtest/gtest.h>

#include "sampler/replay_reports.h"

namespace {

// Builds recorded windows by hand, turns them into window data or reports, and checks who the
// processes are, what the totals add up to and which seconds the figures cover. Identity lives in
// the labels: passing the same ReplayLabels to successive windows is what lets a process keep its
// serial. ReplaySequence carries its labels and the running totals from one window to the next, so
// windows go in by order of time. A span arrives already summed, as one RecordedWindow.
RecordedRow row(uint64_t file_row, int32_t pid, uint64_t start, const std::string& boot, uint64_t written) {
    RecordedRow r;
    r.serial = file_row;
    r.pid = pid;
    r.start_time = start;
    r.boot_id = boot;
    r.uid = 1000;
    r.comm = "p" + std::to_string(pid);
    r.write_bytes = written;
    return r;
}

// Windows with consecutive ids touch: id 1 covers 1000000 to 1010000 ms and id 2 starts at
// 1010000. Every one has 10 seconds and 1 MiB of disk writes unless the test changes them
// afterwards.
RecordedWindow window(int64_t id, std::vector<RecordedRow> rows) {
    RecordedWindow w;
    w.id = id;
    w.end_ms = 1000000 + id * 10000;
    w.start_ms = w.end_ms - 10000;
    w.seconds = 10;
    w.disk_known = true;
    w.disk_write_bytes = 1 << 20;
    w.processes_sampled = 50;
    w.rows = std::move(rows);
    return w;
}

ReplayLabels labels_with_users() {
    ReplayLabels labels;
    labels.user_of = [](uint32_t uid) { return "user" + std::to_string(uid); };
    return labels;
}

TEST(ReplayReports, AProcessIsItsBootPidAndStartTime) {
    ReplayLabels labels = labels_with_users();
    // Same pid, two start times: two processes.
    const WindowData first = replay_window_data(labels, window(1, {row(7, 100, 5, "a", 1), row(8, 100, 6, "a", 1)}));
    // Another process row of the same process (a new recorder run), the
    // same pid in another boot.
    const WindowData second = replay_window_data(labels, window(2, {row(9, 100, 5, "a", 1), row(10, 100, 5, "b", 1)}));
    ASSERT_EQ(first.rows.size(), 2u);
    ASSERT_EQ(second.rows.size(), 2u);
    // File rows 9 and 7 differ, but both are boot a, pid 100, start 5, so the serial has to match.
    // Boot b, with the same pid and start, must get another one.
    EXPECT_EQ(second.rows[0].serial, first.rows[0].serial);
    EXPECT_NE(first.rows[1].serial, first.rows[0].serial);
    EXPECT_NE(second.rows[1].serial, first.rows[0].serial);
    EXPECT_EQ(first.rows[0].user, "user1000");
    // Counts the rows given, not the 50 processes the window says were sampled.
    EXPECT_EQ(first.counts.total, 2u);
}

TEST(ReplayReports, TotalsWindowAfterWindow) {
    ReplaySequence sequence;
    sequence.labels = labels_with_users();
    ReportSettings totals;
    totals.accumulate = true;
    Report report = replay_next_report(sequence, window(1, {row(1, 100, 5, "a", 4096)}), totals);
    // Pid 200 is seen in this window alone, and its 100 bytes must still be in the totals after
    // the third.
    report = replay_next_report(sequence, window(2, {row(2, 100, 5, "a", 4096), row(3, 200, 9, "a", 100)}), totals);
    report = replay_next_report(sequence, window(3, {row(4, 100, 5, "a", 4096)}), totals);
    EXPECT_DOUBLE_EQ(report.window_seconds, 30);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].pid, 100);
    EXPECT_EQ(report.rows[0].write_bytes, 3u * 4096);
    EXPECT_EQ(report.rows[1].write_bytes, 100u);
    // 1 MiB from each of the three windows, as the 30 seconds are three times 10.
    EXPECT_EQ(report.disk_write_bytes, 3u << 20);
    // Without totals each report is its window alone.
    ReplaySequence plain;
    report = replay_next_report(plain, window(1, {row(1, 100, 5, "a", 4096)}), {});
    report = replay_next_report(plain, window(2, {row(2, 100, 5, "a", 8192)}), {});
    EXPECT_DOUBLE_EQ(report.window_seconds, 10);
    EXPECT_EQ(report.rows[0].write_bytes, 8192u);
}

TEST(ReplayReports, SpansAndTheViewsTotals) {
    ReplayLabels labels = labels_with_users();
    RecordedWindow sum = window(9, {row(1, 100, 5, "a", 600000), row(2, 200, 9, "a", 60)});
    // The start and end stay 10 s apart, so the 60 expected below can come only from this field.
    sum.seconds = 60;
    sum.disk_write_bytes = 6 << 20;
    ReportSettings settings;
    settings.accumulate = true;  // a span is one window already
    const Report range = replay_range_report(labels, sum, settings);
    EXPECT_DOUBLE_EQ(range.window_seconds, 60);
    EXPECT_FALSE(range.settings.accumulate);
    ASSERT_EQ(range.rows.size(), 2u);
    EXPECT_EQ(range.rows[0].write_bytes, 600000u);
    EXPECT_EQ(range.total, 600060u);

    const RecordedWindow shown = window(9, {row(1, 100, 5, "a", 10)});
    // With accumulate on, rows, seconds and disk figures come from the sum; with it off, further
    // down, from the shown window, where pid 200 has no row.
    const Report with_totals = replay_report_with_totals(labels, shown, sum, settings);
    EXPECT_DOUBLE_EQ(with_totals.window_seconds, 60);
    EXPECT_EQ(with_totals.disk_write_bytes, 6u << 20);
    ASSERT_EQ(with_totals.rows.size(), 2u);
    EXPECT_EQ(with_totals.rows[0].write_bytes, 600000u);
    settings.accumulate = false;
    const Report rates = replay_report_with_totals(labels, shown, sum, settings);
    EXPECT_DOUBLE_EQ(rates.window_seconds, 10);
    ASSERT_EQ(rates.rows.size(), 1u);
    EXPECT_EQ(rates.rows[0].write_bytes, 10u);
}

}  // namespace
