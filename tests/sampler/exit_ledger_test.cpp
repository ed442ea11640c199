// SPDX-License-Identifier: MIT
// The exit records matched to readings: each case is a reading's rows,
// the processes gone since the last one, and the records that came, with
// the rows that must come out. A reaper read through its one thread's file
// keeps its own bytes; one read through the whole-process file loses what
// its children (and theirs) brought in; a process that ended keeps a row
// of its own with what it moved since its last reading.
#include "sampler/exit_ledger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr int64_t window_start = 1797922250;

SampleRecord living(int32_t pid, uint64_t serial, uint64_t written, bool threads_only) {
    SampleRecord row{};
    row.pid = pid;
    row.serial = serial;
    row.write_delta = written;
    row.threads_only = threads_only;
    return row;
}

EndedEntry gone(int32_t pid, uint64_t serial, IoSource source, uint64_t written_then) {
    EndedEntry entry;
    entry.pid = pid;
    entry.serial = serial;
    entry.source = source;
    entry.last.write_bytes = written_then;
    return entry;
}

ExitRecord exit_of(int32_t tid, int32_t tgid, int32_t ppid, uint64_t written, bool last, const char* comm = "child") {
    ExitRecord record;
    record.tid = tid;
    record.tgid = tgid;
    record.ppid = ppid;
    record.uid = 33;
    record.comm = comm;
    record.write_bytes = written;
    record.cancelled_write_bytes = written / 2;
    record.begin_seconds = window_start;
    record.group_end = last;
    return record;
}

struct LedgerRun {
    ExitLedger ledger;
    uint64_t next_serial = 1000;

    std::vector<SampleRecord> settle(std::vector<SampleRecord> rows, std::vector<EndedEntry> ended,
                                     std::vector<ExitRecord> records) {
        LedgerReading reading;
        reading.rows = &rows;
        reading.ended = ended;
        reading.next_serial = &next_serial;
        reading.window_start_seconds = window_start;
        ledger_settle(ledger, records, reading);
        EXPECT_TRUE(records.empty()) << "every record taken";
        return rows;
    }
};

// "pid:written" for every row, "pid:written:exited:comm:serial" for the
// rows of processes that ended.
std::string rows_text(const std::vector<SampleRecord>& rows) {
    std::string text;
    for (const SampleRecord& row : rows) {
        text += text.empty() ? "" : " ";
        text += std::to_string(row.pid) + ":" + std::to_string(row.write_delta / KiB) + "K";
        if (row.exited) text += ":exited:" + row.comm + ":" + std::to_string(row.serial);
    }
    return text;
}

TEST(ExitLedger, ReapersKeepTheirOwnBytesOnly) {
    struct Case {
        const char* what;
        std::vector<SampleRecord> rows;
        std::vector<ExitRecord> records;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a child born and ended in the window has a row; its reaper, read through its thread, keeps its 4 KiB",
         {living(100, 1, 4 * KiB, true)},
         {exit_of(500, 500, 100, 2 * MiB, true)},
         "100:4K 500:2048K:exited:child:1000"},
        {"a reaper read through the whole-process file loses its child's final counters",
         {living(200, 2, 2 * MiB + 10 * KiB, false)},
         {exit_of(501, 501, 200, 2 * MiB, true)},
         "200:10K 501:2048K:exited:child:1000"},
        {"and those of the grandchild its child reaped",
         {living(200, 2, 4 * MiB + 1 * KiB, false)},
         {exit_of(601, 601, 600, 3 * MiB, true, "grandchild"), exit_of(600, 600, 200, 1 * MiB, true)},
         "200:1K 601:3072K:exited:grandchild:1000 600:1024K:exited:child:1001"},
        {"a child's threads are all its own: their records add up to its row",
         {living(200, 2, 3 * MiB, false)},
         {exit_of(701, 700, 200, 2 * MiB, false, "worker"), exit_of(700, 700, 200, 1 * MiB, true)},
         "200:0K 700:3072K:exited:child:1000"},
        {"what was brought in cannot take a row below zero",
         {living(200, 2, 1 * MiB, false)},
         {exit_of(502, 502, 200, 2 * MiB, true)},
         "200:0K 502:2048K:exited:child:1000"},
        {"a child of a process not read (refused) leaves the rows alone",
         {living(200, 2, 1 * MiB, false)},
         {exit_of(503, 503, 999, 2 * MiB, true)},
         "200:1024K 503:2048K:exited:child:1000"},
    };
    for (const Case& c : cases) {
        LedgerRun run;
        EXPECT_EQ(rows_text(run.settle(c.rows, {}, c.records)), c.want) << c.what;
    }
}

TEST(ExitLedger, ThreadsThatEndedInTheWindow) {
    LedgerRun run;
    // Read through its one thread's file: a thread born in the window and
    // ended in it is in no file read, so its record joins the row. The
    // first thread's record while others live on is read in its own file.
    std::vector<SampleRecord> rows = run.settle({living(300, 3, 1 * MiB, true), living(310, 4, 5 * MiB, false)}, {},
                                                {exit_of(301, 300, 1, 30 * MiB, false, "worker"),
                                                 exit_of(300, 300, 1, 1 * MiB, false),
                                                 exit_of(311, 310, 1, 2 * MiB, false, "worker")});
    // Read through the whole-process file, which keeps an ended thread's
    // bytes: nothing to add.
    EXPECT_EQ(rows_text(rows), "300:31744K 310:5120K");
}

// A process held at the last reading and gone now: its row holds what its
// threads moved since that reading.
TEST(ExitLedger, ProcessesThatEndedSinceTheirLastReading) {
    LedgerRun run;
    // One thread at its last reading, which had read 1 MiB of it.
    EXPECT_EQ(rows_text(run.settle({}, {gone(400, 40, IoSource::thread, 1 * MiB)},
                                   {exit_of(400, 400, 1, 5 * MiB, true, "dd")})),
              "400:4096K:exited:dd:40");

    // Read through the whole-process file: 10 MiB there, of which 2 MiB
    // came from a thread that ended in an earlier window.
    run.settle({living(410, 41, 0, false)}, {}, {exit_of(412, 410, 1, 2 * MiB, false, "worker")});
    EXPECT_EQ(rows_text(run.settle({}, {gone(410, 41, IoSource::whole, 10 * MiB)},
                                   {exit_of(411, 410, 1, 3 * MiB, false, "worker"),
                                    exit_of(410, 410, 1, 6 * MiB, true, "server")})),
              "410:1024K:exited:server:41")
        << "9 MiB in its last threads' records, of which 8 MiB it held at its last reading";

    // Its last record came while its files still read (a zombie, or it
    // ended just after its reading): its row is marked, and the record
    // waits for the reading that finds it gone.
    EXPECT_EQ(rows_text(run.settle({living(420, 42, 1 * MiB, true)}, {}, {exit_of(420, 420, 1, 3 * MiB, true, "late")})),
              "420:1024K:exited:late:42");
    EXPECT_EQ(rows_text(run.settle({}, {gone(420, 42, IoSource::thread, 3 * MiB)}, {})), "420:0K:exited:late:42");

    // A gone process whose last record never came (dropped by the kernel)
    // has no row.
    EXPECT_EQ(rows_text(run.settle({}, {gone(430, 43, IoSource::thread, 0)},
                                   {exit_of(431, 430, 1, 1 * MiB, false, "worker")})),
              "");
}

TEST(ExitLedger, RecordsThatBelongToNoWindowRow) {
    LedgerRun run;
    // Before the run's first reading was done: only processes it held can
    // claim them.
    std::vector<ExitRecord> early = {exit_of(800, 800, 1, 1 * MiB, true, "before"),
                                     exit_of(801, 801, 1, 1 * MiB, true, "held")};
    ledger_begin(run.ledger, early);
    // Began well before the window and was never held: missed while the
    // listing was read, not born in the window.
    ExitRecord old = exit_of(802, 802, 1, 7 * MiB, true, "old");
    old.begin_seconds = window_start - 5;
    ExitRecord recent = exit_of(803, 803, 1, 1 * MiB, true, "recent");
    recent.begin_seconds = window_start - 1;
    EXPECT_EQ(rows_text(run.settle({}, {gone(801, 81, IoSource::thread, 0)}, {old, recent})),
              "801:1024K:exited:held:81 803:1024K:exited:recent:1000");
}

// A thread of a process not yet listed ends: the process started after the
// listing, and its record waits for the next reading, which finds it born.
TEST(ExitLedger, ARecordWaitsForItsProcessToBeListed) {
    LedgerRun run;
    EXPECT_EQ(rows_text(run.settle({}, {}, {exit_of(901, 900, 1, 1 * MiB, false, "worker")})), "");
    SampleRecord born = living(900, 90, 2 * MiB, true);
    born.born = true;
    EXPECT_EQ(rows_text(run.settle({born}, {}, {})), "900:3072K");
    // Not forever: a record for a process that never shows up is dropped.
    run.settle({}, {}, {exit_of(951, 950, 1, 1 * MiB, false, "worker")});
    run.settle({}, {}, {});
    run.settle({}, {}, {});
    SampleRecord late = living(950, 95, 0, true);
    EXPECT_EQ(rows_text(run.settle({late}, {}, {})), "950:0K");
}

// What a child brought in is taken from its parent's row at most once, and
// a parent that never shows up does not keep it for ever.
TEST(ExitLedger, ReapedBytesAreTakenOnce) {
    LedgerRun run;
    EXPECT_EQ(rows_text(run.settle({living(200, 2, 3 * MiB, false)}, {}, {exit_of(501, 501, 200, 2 * MiB, true)})),
              "200:1024K 501:2048K:exited:child:1000");
    EXPECT_EQ(rows_text(run.settle({living(200, 2, 3 * MiB, false)}, {}, {})), "200:3072K");
    // A child of a parent not read for three readings.
    run.settle({}, {}, {exit_of(502, 502, 300, 2 * MiB, true)});
    run.settle({}, {}, {});
    run.settle({}, {}, {});
    EXPECT_EQ(rows_text(run.settle({living(300, 3, 3 * MiB, false)}, {}, {})), "300:3072K");
    EXPECT_TRUE(run.ledger.reaped.empty());
}

// A pid names several processes in one window when the kernel hands it
// out again: each keeps a row of its own.
TEST(ExitLedger, APidTakenAgainInTheWindow) {
    LedgerRun run;
    // Two processes born and ended under one pid.
    EXPECT_EQ(rows_text(run.settle({}, {}, {exit_of(600, 600, 1, 1 * MiB, true, "first"),
                                           exit_of(600, 600, 1, 2 * MiB, true, "second")})),
              "600:1024K:exited:first:1000 600:2048K:exited:second:1001");
    // The process held under a pid ended, and another took the pid and
    // ended too.
    EXPECT_EQ(rows_text(run.settle({}, {gone(610, 61, IoSource::thread, 1 * MiB)},
                                   {exit_of(610, 610, 1, 3 * MiB, true, "held"),
                                    exit_of(610, 610, 1, 4 * MiB, true, "after")})),
              "610:2048K:exited:held:61 610:4096K:exited:after:1002");
    // A process born in the window and read now; the record under its pid
    // is of an earlier process, which moved less than this one was read
    // with: both keep their rows, and the living one is not marked.
    SampleRecord born = living(620, 62, 8 * MiB, true);
    born.born = true;
    EXPECT_EQ(rows_text(run.settle({born}, {}, {exit_of(620, 620, 1, 0, true, "earlier")})),
              "620:8192K 620:0K:exited:earlier:1003");
}

// An ended process is named by its first thread's record, with its owner.
TEST(ExitLedger, ExitedRowsCarryNameOwnerAndCancelledBytes) {
    LedgerRun run;
    const std::vector<SampleRecord> rows =
        run.settle({}, {}, {exit_of(701, 700, 1, 2 * MiB, false, "worker"), exit_of(700, 700, 1, 2 * MiB, false, "make"),
                            exit_of(702, 700, 1, 2 * MiB, true, "worker")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].comm, "make");
    ASSERT_TRUE(rows[0].uid.has_value());
    EXPECT_EQ(*rows[0].uid, 33u);
    EXPECT_EQ(rows[0].write_delta, 6 * MiB);
    EXPECT_EQ(rows[0].cancelled_delta, 3 * MiB);
    EXPECT_TRUE(rows[0].exited);
}

}  // namespace
