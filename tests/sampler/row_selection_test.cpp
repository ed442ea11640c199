// SPDX-License-Identifier: MIT
// The one place rows are filtered, ranked and cut; and totals since the
// first reading, bounded.
#include "sampler/row_selection.h"

#include <gtest/gtest.h>

#include "sampler/process_totals.h"

namespace {

// The serial is derived from the pid, so two rows built for the same pid count as the same process
// until a test overwrites the serial. A row without a uid has an unknown owner.
ReportRow row(int32_t pid, const char* comm, uint64_t read, uint64_t write, const char* cmdline = "",
              std::optional<uint32_t> uid = std::nullopt) {
    ReportRow r(pid, comm, read, write);
    r.cmdline = cmdline;
    r.uid = uid;
    r.serial = static_cast<uint64_t>(pid) + 1000;
    return r;
}

// Keeps the order of the rows, so that comparing the result checks the ranking as well as the
// choice.
std::vector<int32_t> pids_of(const std::vector<ReportRow>& rows) {
    std::vector<int32_t> pids;
    for (const ReportRow& r : rows) pids.push_back(r.pid);
    return pids;
}

TEST(SelectRows, FiltersRanksAndCuts) {
    // Pids 3, 7 and 9 each move 500 bytes in different splits of read and write: they tie by total
    // and part when sorted by read or by write. Pid 2 is idle and appears just where every process
    // is asked for.
    const std::vector<ReportRow> rows = {
        row(5, "postgres", 100, 900, "postgres: writer", 70), row(3, "backup", 500, 0, "tar czf /b", 0),
        row(9, "dd", 0, 500, "dd if=/dev/zero", 0),          row(2, "idle", 0, 0, "", 0),
        row(7, "cp", 250, 250, "cp a b", 1000),
    };
    struct Case {
        const char* name;
        ReportSettings settings;
        std::vector<int32_t> pids;
        uint64_t total;
    };
    // Starts from default settings and applies one change, so a case states no more than what it
    // differs in.
    auto with = [](auto set) {
        ReportSettings s;
        set(s);
        return s;
    };
    // The expected total is summed after the filters but before the cut: top 2, top 0 and -1 still
    // give 2500, while a filter that leaves pid 5 alone gives 1000. The filter text is looked for
    // in the name and in the command line.
    const Case cases[] = {
        {"total, ties by pid", {}, {5, 3, 7, 9}, 2500},
        {"read", with([](ReportSettings& s) { s.sort = SortKey::read; }), {3, 7, 5, 9}, 2500},
        {"write, then total", with([](ReportSettings& s) { s.sort = SortKey::write; }), {5, 9, 7, 3}, 2500},
        {"top 2", with([](ReportSettings& s) { s.top_n = 2; }), {5, 3}, 2500},
        {"top 0", with([](ReportSettings& s) { s.top_n = 0; }), {}, 2500},
        {"negative top", with([](ReportSettings& s) { s.top_n = -1; }), {}, 2500},
        {"every process", with([](ReportSettings& s) { s.all = true; }), {5, 3, 7, 9, 2}, 2500},
        {"filter in a name", with([](ReportSettings& s) { s.filter = "gres"; }), {5}, 1000},
        {"filter in a command line", with([](ReportSettings& s) { s.filter = "/dev/zero"; }), {9}, 500},
        {"filter is case-sensitive", with([](ReportSettings& s) { s.filter = "DD"; }), {}, 0},
        {"user", with([](ReportSettings& s) { s.user = 0u; }), {3, 9}, 1000},
        {"pids", with([](ReportSettings& s) { s.pids = {2, 7}; }), {7}, 500},
        {"pids of idle ones with every process", with([](ReportSettings& s) { s.pids = {2, 7}; s.all = true; }),
         {7, 2}, 500},
    };
    for (const Case& c : cases) {
        uint64_t total = 0;
        EXPECT_EQ(pids_of(select_rows({rows}, c.settings, total)), c.pids) << c.name;
        EXPECT_EQ(total, c.total) << c.name;
    }
}

// Rows from both lists are ranked as one, here tied on bytes and so ordered by pid. A wrapping sum
// of the two counts would give max64 - 1; the total has to stop at max64.
TEST(SelectRows, SeveralListsAndSaturatingTotal) {
    const uint64_t max64 = std::numeric_limits<uint64_t>::max();
    const std::vector<ReportRow> a = {row(1, "a", max64, 0)};
    const std::vector<ReportRow> b = {row(2, "b", 0, max64)};
    uint64_t total = 0;
    EXPECT_EQ(pids_of(select_rows({a, b}, {}, total)), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(total, max64);
}

ReportRow waited(int32_t pid, uint64_t write, std::optional<double> wait) {
    ReportRow r = row(pid, "w", 0, write);
    r.io_wait = wait;
    return r;
}

// Ranked by wait: more wait first, an unknown one below every known one,
// then bytes; a process that waited but moved nothing is shown, one that
// did neither is not (unless every process is asked for).
TEST(SelectRows, RankedByWait) {
    // Pids 1 and 5 tie at 0.2 s, so the 8192 bytes of pid 5 put it first. Pid 7 waited a known 0.0
    // s and therefore precedes pid 3, whose wait is unknown, although pid 3 moved more.
    const std::vector<ReportRow> rows = {
        waited(1, 4096, 0.2), waited(2, 0, 0.9),  waited(3, 100, std::nullopt), waited(4, 0, 0.0),
        waited(5, 8192, 0.2), waited(6, 0, std::nullopt), waited(7, 50, 0.0),
    };
    ReportSettings by_wait;
    by_wait.sort = SortKey::wait;
    uint64_t total = 0;
    EXPECT_EQ(pids_of(select_rows({rows}, by_wait, total)), (std::vector<int32_t>{2, 5, 1, 7, 3}));
    EXPECT_EQ(total, 4096u + 100 + 8192 + 50);
    // The two rows left out before now join at their ranks: pid 4 behind pid 7, with the same wait
    // but fewer bytes, and pid 6 last, with an unknown wait and no bytes.
    by_wait.all = true;
    EXPECT_EQ(pids_of(select_rows({rows}, by_wait, total)), (std::vector<int32_t>{2, 5, 1, 7, 4, 3, 6}));
    // By bytes the wait neither ranks nor admits a row.
    EXPECT_EQ(pids_of(select_rows({rows}, {}, total)), (std::vector<int32_t>{5, 1, 3, 7}));
    // A negative result puts the first argument ahead: both waits are unknown, and 100 bytes beat
    // 0.
    EXPECT_LT(compare_rows(rows[2], rows[5], SortKey::wait), 0) << "unknown waits by bytes";
    // A row must compare equal to itself, or sorting with this comparison would be undefined.
    EXPECT_EQ(compare_rows(rows[0], rows[0], SortKey::wait), 0);
}

// Totals keep a process that only waited, and sum its windows' waits.
TEST(ProcessTotals, WaitsAddUp) {
    ProcessTotals totals;
    add_window(totals, std::vector<ReportRow>{waited(1, 0, 0.5), waited(2, 0, std::nullopt), waited(3, 0, 0.0)});
    // An unknown wait adds nothing and does not wipe out the 0.5 s already summed, while the 10
    // bytes of the same row still count.
    add_window(totals, std::vector<ReportRow>{waited(1, 10, std::nullopt)});
    add_window(totals, std::vector<ReportRow>{waited(1, 0, 0.25)});
    ASSERT_EQ(totals.rows.size(), 1u) << "neither bytes nor wait: no row";
    EXPECT_EQ(totals.rows[0].pid, 1);
    // 0.5 and 0.25 are exact in binary, so the sum can be compared without a tolerance.
    EXPECT_EQ(totals.rows[0].io_wait, 0.75);
    EXPECT_EQ(totals.rows[0].write_bytes, 10u);
}

TEST(ProcessTotals, AddUpBySerialAndKeepTheLatestLabels) {
    ProcessTotals totals;
    add_window(totals, std::vector<ReportRow>{row(10, "sh", 0, 100), row(11, "idle", 0, 0)});
    // The same pid gives the same serial, so this adds to the first row: 0 + 5 bytes read and 100
    // + 50 written. Name and command line are replaced by the newer ones.
    ReportRow renamed = row(10, "make", 5, 50, "make -j2");
    add_window(totals, std::vector<ReportRow>{renamed});
    // The pid came back as another process: another serial, another row.
    ReportRow reused = row(10, "cc1", 0, 7);
    reused.serial = 99;
    add_window(totals, std::vector<ReportRow>{reused});
    ASSERT_EQ(totals.rows.size(), 2u) << "an idle process gets no row";
    EXPECT_EQ(totals.rows[0].comm, "make");
    EXPECT_EQ(totals.rows[0].cmdline, "make -j2");
    EXPECT_EQ(totals.rows[0].read_bytes, 5u);
    EXPECT_EQ(totals.rows[0].write_bytes, 150u);
    EXPECT_EQ(totals.rows[1].write_bytes, 7u);
    // The callback answers whether a process still runs. It says yes to serial 99 alone, so the
    // older row is marked although both rows have pid 10.
    mark_ended(totals, [](int32_t, uint64_t serial) { return serial == 99; });
    EXPECT_TRUE(totals.rows[0].exited);
    EXPECT_FALSE(totals.rows[1].exited);
    // Two rows are far below the bound, so nothing has been folded and there is no row for others.
    EXPECT_TRUE(others_rows(totals).empty());
}

TEST(ProcessTotals, PastTheBoundTheSmallestGoToOthersAndStayThere) {
    ProcessTotals totals;
    totals.bound = 10;
    std::vector<ReportRow> window;
    // Eleven rows of 10 to 110 bytes, one more than the bound and 660 bytes in all.
    for (int32_t pid = 1; pid <= 11; ++pid) window.push_back(row(pid, "p", 0, static_cast<uint64_t>(pid) * 10));
    add_window(totals, window);
    // Folded down to 9 with room to grow; the two smallest are summed.
    ASSERT_EQ(totals.rows.size(), 9u);
    for (const ReportRow& kept : totals.rows) EXPECT_GT(kept.pid, 2);
    ASSERT_EQ(others_rows(totals).size(), 1u);
    // 10 + 20 bytes, from pids 1 and 2.
    EXPECT_EQ(others_rows(totals)[0].write_bytes, 30u);
    EXPECT_TRUE(others_rows(totals)[0].others);
    EXPECT_EQ(others_rows(totals)[0].comm, "others");
    // Pid 1 moves a lot now, but it was summed into others: it stays there.
    add_window(totals, std::vector<ReportRow>{row(1, "p", 0, 100000)});
    EXPECT_EQ(others_rows(totals)[0].write_bytes, 100030u);
    EXPECT_EQ(totals.rows.size(), 9u);
    uint64_t total = 0;
    // The others row is ranked like the rest and leads with 100030 bytes. The nine kept rows hold
    // 660 - 30 = 630, so no byte is lost or counted twice.
    const std::vector<ReportRow> shown = select_rows({totals.rows, others_rows(totals)}, {}, total);
    EXPECT_TRUE(shown.front().others);
    EXPECT_EQ(total, 100030u + 630u);
    // Once it ends, its serial is forgotten.
    mark_ended(totals, [](int32_t pid, uint64_t) { return pid != 1; });
    // The serials of pids 1 and 2 were remembered so that later bytes could find their way to
    // others. Dropping those of ended processes keeps the set from growing for as long as the run
    // lasts.
    EXPECT_EQ(totals.in_others.size(), 1u);
}

}  // namespace
