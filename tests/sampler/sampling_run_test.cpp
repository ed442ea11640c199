// SPDX-License-Identifier: MIT
// Back-to-back windows of the one run every mode drives: descriptors kept
// from one window to the next, each window's last reading the next one's
// first, new and gone processes, the whole-disk figure, the report made
// again under other settings without reading, totals since the first
// reading, labels, and a root that is gone.
#include "sampler/sampling_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sampler/refusal_note.h"
#include "sampler/report.h"
#include "sampler/report_fields.h"
#include "tests/sampler/fake_proc.h"
#include "tests/sampler/in_child.h"

namespace {

// One disk, sda, with a /sys tree beside the /proc one; diskstats is
// rewritten in place, as a kept descriptor sees procfs's.
void add_disk(const FakeProc& proc, unsigned read_sectors, unsigned write_sectors) {
    write_file(proc.root() + "/diskstats", "8 0 sda 1 0 " + std::to_string(read_sectors) + " 0 1 0 " +
                                               std::to_string(write_sectors) + " 0 0 0 0\n");
    for (const char* dir : {"/sys", "/sys/block", "/sys/block/sda", "/sys/block/sda/slaves"})
        ::mkdir((proc.root() + dir).c_str(), 0755);
}

std::vector<int32_t> pids_of(const Report& report) {
    std::vector<int32_t> pids;
    for (const ReportRow& row : report.rows) pids.push_back(row.pid);
    return pids;
}

struct RunFixture : ::testing::Test {
    FakeProc proc;
    SamplingRun run;
    SampleResult failure;

    void SetUp() override { run.roots = {proc.root(), proc.root() + "/sys"}; }

    // Ends the window and lets the fixture serve the next counters.
    void end_window() {
        ASSERT_TRUE(run_end_window(run, ProcReader::Scope::admit_new, failure));
        proc.settle();
    }
};

TEST_F(RunFixture, WindowsFollowEachOtherOnKeptDescriptors) {
    proc.add_changing(101, {io_text(0, 0), io_text(0, 2048), io_text(1024, 6144)}, "writer\n");
    proc.add(102, io_text(5, 5), "idle\n");
    add_disk(proc, 100, 100);
    const std::set<std::string> before = open_descriptors();
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    const std::set<std::string> held = open_descriptors();
    // The root, one io file per process and diskstats stay open between
    // windows.
    EXPECT_EQ(held.size(), before.size() + 4);

    add_disk(proc, 104, 108);
    end_window();
    const Report first = run_report(run, {}, 1.0);
    EXPECT_EQ(pids_of(first), std::vector<int32_t>{101});
    EXPECT_EQ(first.rows[0].comm, "writer");
    EXPECT_EQ(first.rows[0].write_bytes, 2048u);
    EXPECT_EQ(first.total, 2048u);
    EXPECT_TRUE(first.disk_known);
    EXPECT_EQ(first.disk_read_bytes, 4u * 512);
    EXPECT_EQ(first.disk_write_bytes, 8u * 512);
    EXPECT_EQ(first.processes_sampled, 2);
    EXPECT_GT(first.window_seconds, 0);
    EXPECT_EQ(first.window_asked, 1.0);
    EXPECT_EQ(open_descriptors(), held) << "no descriptor opened or closed between windows";

    // The second window starts where the first ended: only what moved since.
    add_disk(proc, 104, 116);
    end_window();
    const Report second = run_report(run, {}, 2.0);
    ASSERT_EQ(second.rows.size(), 1u);
    EXPECT_EQ(second.rows[0].read_bytes, 1024u);
    EXPECT_EQ(second.rows[0].write_bytes, 4096u);
    EXPECT_EQ(second.disk_read_bytes, 0u);
    EXPECT_EQ(second.disk_write_bytes, 8u * 512);

    run_close(run);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(run.begun);
}

TEST_F(RunFixture, TheWindowIsTheTimeBetweenItsReadings) {
    proc.add(102, io_text(5, 5), "idle\n");
    ASSERT_TRUE(run_begin(run, failure));
    ::usleep(120000);
    end_window();
    const Report report = run_report(run, {}, 0.01);
    EXPECT_GE(report.window_seconds, 0.12);
    EXPECT_LT(report.window_seconds, 5.0);
    EXPECT_EQ(report.window_asked, 0.01) << "the text report still names the window asked for";
}

TEST_F(RunFixture, ANewProcessCountsFromItsStart) {
    proc.add(102, io_text(5, 5), "idle\n");
    ASSERT_TRUE(run_begin(run, failure));
    proc.add_changing(201, {io_text(0, 4096), io_text(0, 4608)}, "late\n");
    // Listed for the first time: started in the window, whose row holds
    // what it moved since it started (a new process's counters start at 0).
    end_window();
    Report report = run_report(run, {}, 1.0);
    ASSERT_EQ(pids_of(report), std::vector<int32_t>{201});
    EXPECT_EQ(report.rows[0].write_bytes, 4096u);
    // From then on, what it moved since the last reading.
    end_window();
    report = run_report(run, {}, 1.0);
    ASSERT_EQ(pids_of(report), std::vector<int32_t>{201});
    EXPECT_EQ(report.rows[0].write_bytes, 512u);
    // Gone: no row and no error.
    proc.remove(201);
    end_window();
    EXPECT_TRUE(run_report(run, {}, 1.0).rows.empty());
}

// The same window's data under other settings: a key in the view makes the
// report again without a reading.
TEST_F(RunFixture, OneWindowReportedUnderManySettings) {
    proc.add_changing(11, {io_text(0, 0), io_text(9000, 100)}, "reader\n");
    proc.add_changing(12, {io_text(0, 0), io_text(0, 5000)}, "writer\n");
    proc.add_changing(13, {io_text(0, 0), io_text(3000, 3000)}, "both\n");
    proc.add(14, io_text(1, 1), "idle\n");
    run.needs.every_process = true;
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    end_window();
    struct Case {
        const char* name;
        ReportSettings settings;
        std::vector<int32_t> pids;
        uint64_t total;
    };
    ReportSettings by_read, by_write, top2, all, named, pids, none;
    by_read.sort = SortKey::read;
    by_write.sort = SortKey::write;
    top2.top_n = 2;
    all.all = true;
    named.filter = "rit";
    pids.pids = {13, 11};
    none.top_n = 0;
    const Case cases[] = {
        {"total", {}, {11, 13, 12}, 20100},
        {"read", by_read, {11, 13, 12}, 20100},
        {"write", by_write, {12, 13, 11}, 20100},
        {"top 2, total still of all", top2, {11, 13}, 20100},
        {"every process", all, {11, 13, 12, 14}, 20100},
        {"filter on the name", named, {12}, 5000},
        {"pids", pids, {11, 13}, 15100},
        {"no rows by request", none, {}, 20100},
    };
    for (const Case& c : cases) {
        const Report report = run_report(run, c.settings, 1.0);
        EXPECT_EQ(pids_of(report), c.pids) << c.name;
        EXPECT_EQ(report.total, c.total) << c.name;
        EXPECT_EQ(report.settings.sort, c.settings.sort) << c.name;
    }
}

TEST_F(RunFixture, LabelsAreReadWhereTheSettingsNeedThem) {
    proc.add_changing(31, {io_text(0, 0), io_text(0, 4096)}, "tool\n");
    write_file(proc.root() + "/31/cmdline", std::string("/usr/bin/tool\0--fast\0in put\0", 28));
    ReportSettings settings;
    settings.filter = "--fast";
    settings.user = ::geteuid();
    run.needs = needs_for(settings);
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    end_window();
    const Report report = run_report(run, settings, 1.0);
    ASSERT_EQ(pids_of(report), std::vector<int32_t>{31});
    EXPECT_EQ(report.rows[0].cmdline, "/usr/bin/tool --fast in put");
    EXPECT_EQ(report.rows[0].uid, ::geteuid());
    EXPECT_EQ(report.rows[0].user, user_name_of(::geteuid()));
    settings.filter = "--slow";
    EXPECT_TRUE(run_report(run, settings, 1.0).rows.empty());
}

TEST_F(RunFixture, TotalsSinceTheFirstReadingKeepProcessesThatEnded) {
    proc.add_changing(41, {io_text(0, 0), io_text(0, 1000), io_text(0, 1500)}, "steady\n");
    proc.add_changing(42, {io_text(0, 0), io_text(0, 700)}, "brief\n");
    run.needs.keep_totals = true;
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    add_disk(proc, 0, 0);
    end_window();
    proc.remove(42);
    end_window();
    ReportSettings totals;
    totals.accumulate = true;
    const Report report = run_report(run, totals, 1.0);
    ASSERT_EQ(pids_of(report), (std::vector<int32_t>{41, 42}));
    EXPECT_EQ(report.rows[0].write_bytes, 1500u);
    EXPECT_FALSE(report.rows[0].exited);
    EXPECT_EQ(report.rows[1].write_bytes, 700u);
    EXPECT_TRUE(report.rows[1].exited) << "ended, kept in the totals";
    EXPECT_EQ(report.total, 2200u);
    EXPECT_GE(report.window_seconds, run_report(run, {}, 1.0).window_seconds);
    // The last window alone, from the same data.
    EXPECT_EQ(pids_of(run_report(run, {}, 1.0)), std::vector<int32_t>{41});
}

// Ticks of delay accounting as seconds.
double ticks(unsigned long long count) { return static_cast<double>(count) / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

// A writer whose second thread waits, a process stalled on I/O that moves
// no bytes itself, and an idle one.
void add_waiters(FakeProc& proc, const char* accounting) {
    proc.add_file("sys/kernel/task_delayacct", accounting);
    proc.add_changing(51, {io_text(0, 0), io_text(0, 8192), io_text(0, 8192)}, "writer\n");
    proc.add_thread(51, 51, {stat_text(51, "writer", 2, 0)});
    proc.add_thread(51, 52, {stat_text(52, "writer", 2, 0), stat_text(52, "writer", 2, 25), stat_text(52, "writer", 2, 25)});
    // A process of one thread is read through that thread's io file.
    proc.add(53, io_text(1, 1), "stalled\n");
    proc.add_thread_io(53, 53, {io_text(1, 1)});
    proc.add_thread(53, 53, {stat_text(53, "stalled", 1, 10), stat_text(53, "stalled", 1, 60), stat_text(53, "stalled", 1, 61)});
    proc.add(54, io_text(1, 1), "idle\n");
    proc.add_thread_io(54, 54, {io_text(1, 1)});
    proc.add_thread(54, 54, {stat_text(54, "idle", 1, 3)});
}

std::string waits_of(const Report& report) {
    std::string text;
    for (const ReportRow& row : report.rows)
        text += (text.empty() ? "" : " ") + std::to_string(row.pid) + ":" +
                (row.io_wait ? std::to_string(std::lround(*row.io_wait / ticks(1))) : "-");
    return text;
}

TEST_F(RunFixture, EachProcessWaitWhenAsked) {
    add_waiters(proc, "1\n");
    ReportSettings by_wait;
    by_wait.sort = SortKey::wait;
    run.needs = needs_for(by_wait);
    ASSERT_TRUE(run.needs.wait) << "--sort wait implies the wait";
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    end_window();
    const Report report = run_report(run, by_wait, 1.0);
    EXPECT_EQ(report.wait, WaitState::read);
    // The stalled process ranks first and is shown though it moved no
    // bytes; the idle one neither moved nor waited.
    EXPECT_EQ(waits_of(report), "53:50 51:25");
    EXPECT_EQ(report.total, 8192u);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(*report.rows[1].io_wait, ticks(25));
    const FieldValue share = find_row_field("io_wait")->value(report.rows[0], report);
    ASSERT_EQ(share.kind, FieldValue::Kind::real);
    EXPECT_DOUBLE_EQ(share.real, ticks(50) / report.window_seconds);
    EXPECT_TRUE(wait_unknown_note(report).empty());
    // Ranked by bytes the stalled process is no row of its own; the writer
    // keeps its wait.
    EXPECT_EQ(waits_of(run_report(run, {}, 1.0)), "51:25");
}

TEST_F(RunFixture, WaitNotAskedReadsNoThread) {
    add_waiters(proc, "1\n");
    const std::set<std::string> before = open_descriptors();
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    EXPECT_EQ(open_descriptors().size(), before.size() + 7)
        << "the root, three task directories and three io files, no stat";
    end_window();
    const Report report = run_report(run, {}, 1.0);
    EXPECT_EQ(report.wait, WaitState::not_asked);
    EXPECT_EQ(waits_of(report), "51:-");
}

// With delay accounting off every wait would read 0: none is read, each
// is unknown, and the report says why.
TEST_F(RunFixture, WaitUnknownWithDelayAccountingOff) {
    add_waiters(proc, "0\n");
    ReportSettings wait;
    wait.wait = true;
    run.needs = needs_for(wait);
    const std::set<std::string> before = open_descriptors();
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    EXPECT_EQ(open_descriptors().size(), before.size() + 7) << "no stat read";
    end_window();
    const Report report = run_report(run, wait, 1.0);
    EXPECT_EQ(report.wait, WaitState::accounting_off);
    EXPECT_EQ(waits_of(report), "51:-");
    EXPECT_EQ(wait_unknown_note(report), std::vector<std::string>{wait_unknown_line});
    EXPECT_EQ(find_row_field("io_wait")->value(report.rows[0], report).kind, FieldValue::Kind::none);
}

// The view's i key asks for the wait in the middle of a run: the next
// reading is its baseline, the window after it has the figures.
TEST_F(RunFixture, WaitAskedForBetweenWindows) {
    add_waiters(proc, "1\n");
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    run.needs.wait = true;
    end_window();
    ReportSettings by_wait;
    by_wait.sort = SortKey::wait;
    EXPECT_EQ(waits_of(run_report(run, by_wait, 1.0)), "51:-");
    end_window();
    // The writer moved nothing in this window, but waited.
    EXPECT_EQ(waits_of(run_report(run, by_wait, 1.0)), "53:50 51:25");
    run.needs.wait = false;
    end_window();
    EXPECT_EQ(run_report(run, by_wait, 1.0).wait, WaitState::not_asked);
    EXPECT_EQ(run.waits.kept, 0) << "no longer asked: every stat descriptor closed";
}

// The machine's I/O pressure over each window, from the totals at its two
// readings; unknown without the file.
TEST_F(RunFixture, PressureOfTheWholeMachine) {
    proc.add(102, io_text(5, 5), "idle\n");
    ASSERT_TRUE(run_begin(run, failure));
    end_window();
    Report report = run_report(run, {}, 1.0);
    EXPECT_FALSE(report.io_pressure_some) << "no pressure file: PSI is off";
    EXPECT_FALSE(report.io_pressure_full);

    proc.add_changing_file("pressure/io", {"some avg10=0.00 avg60=0.00 avg300=0.00 total=1000000\n"
                                           "full avg10=0.00 avg60=0.00 avg300=0.00 total=400000\n",
                                           "some avg10=0.00 avg60=0.00 avg300=0.00 total=1050000\n"
                                           "full avg10=0.00 avg60=0.00 avg300=0.00 total=410000\n"});
    end_window();
    EXPECT_FALSE(run_report(run, {}, 1.0).io_pressure_some) << "no reading at the window's start";
    proc.settle();
    ::usleep(200000);
    end_window();
    report = run_report(run, {}, 1.0);
    ASSERT_TRUE(report.io_pressure_some);
    ASSERT_TRUE(report.io_pressure_full);
    EXPECT_DOUBLE_EQ(*report.io_pressure_some, 0.05 / report.window_seconds);
    EXPECT_DOUBLE_EQ(*report.io_pressure_full, 0.01 / report.window_seconds);
}

TEST_F(RunFixture, WithoutARootOrAFirstReadingTheErrno) {
    SamplingRun gone;
    gone.roots.proc = proc.root() + "/gone";
    EXPECT_FALSE(run_begin(gone, failure));
    EXPECT_EQ(failure.error_code, ENOENT);
    EXPECT_FALSE(gone.begun);
    SamplingRun unbegun;
    EXPECT_FALSE(run_end_window(unbegun, ProcReader::Scope::admit_new, failure));
    EXPECT_EQ(failure.error_code, EBADF);
}

}  // namespace
