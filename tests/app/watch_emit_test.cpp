// SPDX-License-Identifier: MIT
// The figures a watch report hands to the machine-readable writers.
#include "app/watch_emit.h"

#include <gtest/gtest.h>

namespace {

struct FiguresCase {
    const char* name;
    int top_n;
    std::vector<SampleRecord> table;
    std::vector<int32_t> pids;  // of the rows, in order
    DiskMoved disk;
};

TEST(WatchReportFigures, FromOneReport) {
    // The table comes in already ranked, and the figures must keep its order. Pid 20 has just one
    // counter above 0 and still counts as busy; pid 10 has both at 0 and is left out.
    const std::vector<SampleRecord> ranked = {{30, "big", 500, 500}, {20, "mid", 0, 10}, {10, "", 0, 0}};
    const std::vector<FiguresCase> cases = {
        {"every busy row", 10, ranked, {30, 20}, {true, 4096, 8192}},
        {"top_n cuts", 1, ranked, {30}, {true, 0, 0}},
        {"idle rows never show, disks unknown", 10, {{10, "", 0, 0}}, {}, {false, 0, 0}},
    };
    for (const FiguresCase& c : cases) {
        DriverOptions options;
        options.top_n = c.top_n;
        options.sample_window = 0.5;
        SampleResult sample;
        sample.ok = true;
        sample.processes_listed = 9;
        sample.processes_sampled = 7;
        sample.processes_refused = 2;
        // Longer than asked: the process was stopped in between.
        sample.elapsed_seconds = 2.75;
        WatchReport report;
        report.realtime = {1798000000, 987654321};
        // The report holds pointers to these locals and to the case's table, so they must outlive
        // the call of watch_report_figures.
        report.options = &options;
        report.sample = &sample;
        report.table = &c.table;
        report.disk = c.disk;
        const ReportFigures figures = watch_report_figures(report);
        // 1798000000 s give 1798000000000 ms, and 987654321 ns add 987: the rest is cut off, where
        // rounding would give 988.
        EXPECT_EQ(figures.time_millis, 1798000000987) << c.name;
        // The length reported is the 2.75 s measured, not the 0.5 s asked for.
        EXPECT_EQ(figures.window_seconds, 2.75) << c.name;
        EXPECT_EQ(figures.processes_listed, 9) << c.name;
        EXPECT_EQ(figures.processes_sampled, 7) << c.name;
        EXPECT_EQ(figures.processes_unreadable, 2) << c.name;
        EXPECT_EQ(figures.disk_known, c.disk.known) << c.name;
        EXPECT_EQ(figures.disk_read_bytes, c.disk.read_bytes) << c.name;
        EXPECT_EQ(figures.disk_write_bytes, c.disk.write_bytes) << c.name;
        std::vector<int32_t> pids;
        for (const ReportRow& row : figures.rows) pids.push_back(row.pid);
        EXPECT_EQ(pids, c.pids) << c.name;
        // The idle case yields no rows, and rows[0] would then read past the end.
        if (!figures.rows.empty()) {
            EXPECT_EQ(figures.rows[0].comm, c.table[0].comm) << c.name;
            EXPECT_EQ(figures.rows[0].write_bytes, c.table[0].write_delta) << c.name;
        }
    }
}

}  // namespace
