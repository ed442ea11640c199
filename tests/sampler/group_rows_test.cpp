// SPDX-License-Identifier: MIT
// Process rows gathered into groups: io.stat's figures where both readings
// were had, the processes' figures otherwise, the v1 figures beside them,
// the busiest process, the choice of processes, and the ranking of groups.
#include "sampler/group_rows.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "sampler/row_selection.h"

namespace {

// Gathers hand-built process rows into groups and checks the figures, names and order of what
// comes out. The Groups fixture fills a GroupWindow with a table of cgroups, and a row joins it
// through its cgroup field, which is an index into that table. Tests put per-directory figures
// into the window, hand it with the rows to group_candidates, and look groups up by name. Ranking,
// filtering and cutting are the work of select_groups, which takes the candidates and also reports
// a byte total. Nothing is read from disk, so a test controls both sources of a group's bytes.
CgroupEntry entry_at(CgroupHierarchy from, const std::string& path) {
    // One path yields the group names for the cgroup, unit and container kinds, so a table entry
    // can serve any of these groupings.
    return {ProcessCgroup{from, path}, cgroup_group(path), unit_group(path), container_group(container_of(path), "")};
}

// cgroup is a position in the fixture's table: 1 is nginx.service, 2 its worker child, 3
// cron.service. The user name follows from uid, "root" for 0 and the digits otherwise, and
// grouping by user goes by that name.
ReportRow process(int32_t pid, const char* comm, uint64_t read, uint64_t written, uint32_t cgroup,
                  uint32_t uid = 0) {
    ReportRow row(pid, comm, read, written);
    row.cgroup = cgroup;
    row.uid = uid;
    row.user = uid == 0 ? "root" : std::to_string(uid);
    return row;
}

// The pointer leads into rows, so it is good while that vector lives unchanged; a missing name
// gives nullptr.
const GroupRow* find(const std::vector<GroupRow>& rows, const std::string& name) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& row) { return row.name == name; });
    return it == rows.end() ? nullptr : &*it;
}

// Two services and a slice with processes directly in it, on v2.
struct Groups : ::testing::Test {
    GroupWindow window;

    void SetUp() override {
        // The order is part of the fixture: rows and window.live refer to these entries by index,
        // so a new entry belongs at the end.
        window.table.entries = {entry_at(CgroupHierarchy::none, "/"),
                                entry_at(CgroupHierarchy::v2, "/system.slice/nginx.service"),
                                entry_at(CgroupHierarchy::v2, "/system.slice/nginx.service/worker"),
                                entry_at(CgroupHierarchy::v2, "/system.slice/cron.service"),
                                entry_at(CgroupHierarchy::v2, "/system.slice/idle.service")};
        // A live cgroup becomes a candidate even without a process row, which is how idle.service,
        // index 4, appears. The top, index 0, is not listed and turns up when a row falls to it.
        window.live = {1, 2, 3, 4};
    }

    void figures(const std::string& path, bool io_stat, uint64_t read, uint64_t written) {
        // The key joins hierarchy and path, and a directory without figures gets its entry here.
        // The since_first figures are untouched, so tests of accumulated groups set those
        // themselves.
        CgroupFigures& f = window.window[cgroup_directory_key(CgroupHierarchy::v2, path)];
        f.io_stat = io_stat;
        f.io = {read, written};
    }
};

TEST_F(Groups, AUnitTakesItsIoStatAndCountsItsBusyProcesses) {
    figures("/system.slice/nginx.service", true, 100, 9000);
    // The worker moved 50 + 4000 = 4050 bytes against 3000 for pid 10, which makes pid 11 the
    // busiest although it sits in a child cgroup of the unit.
    const std::vector<ReportRow> rows = {process(10, "nginx", 0, 3000, 1), process(11, "worker", 50, 4000, 2),
                                         process(12, "idle-worker", 0, 0, 2), process(20, "cron", 7, 0, 3)};
    const std::vector<GroupRow> groups = group_candidates(GroupKind::unit, window, false, {rows}, {}, 1.0);
    // Four live cgroups make three units, because nginx.service and the worker directory below it
    // share one unit name.
    ASSERT_EQ(groups.size(), 3u);
    const GroupRow* nginx = find(groups, "nginx.service");
    ASSERT_NE(nginx, nullptr);
    EXPECT_TRUE(nginx->from_io_stat);
    EXPECT_EQ(nginx->read_bytes, 100u) << "io.stat's bytes, not the processes' 50";
    EXPECT_EQ(nginx->write_bytes, 9000u);
    EXPECT_EQ(nginx->process_count, 2u) << "the idle process is not counted";
    EXPECT_EQ(nginx->busiest_pid, 11);
    EXPECT_EQ(nginx->busiest_comm, "worker");
    // cron's io.stat was not had at both readings: its processes' figures.
    const GroupRow* cron = find(groups, "cron.service");
    ASSERT_NE(cron, nullptr);
    EXPECT_FALSE(cron->from_io_stat);
    EXPECT_EQ(cron->read_bytes, 7u);
    // A group whose processes moved nothing is a candidate, idle.
    const GroupRow* idle = find(groups, "idle.service");
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(row_bytes(*idle), 0u);
    // Pid 0 stands for no busiest process.
    EXPECT_EQ(idle->busiest_pid, 0);
}

// A group's wait is the sum of its processes'; a group of one v2 cgroup
// takes that cgroup's own io.pressure over the window, shares of it.
TEST_F(Groups, WaitSumsAndOneCgroupsPressure) {
    // cron.service is a unit of a single cgroup in the table, the condition for taking over that
    // cgroup's pressure.
    CgroupFigures& f = window.window[cgroup_directory_key(CgroupHierarchy::v2, "/system.slice/cron.service")];
    // Totals are in microseconds: some grows by 500000, which is 0.5 s and 0.25 of the 2 s window;
    // full grows by 100000, which is 0.1 s and 0.05 of it.
    f.pressure_before = PressureTotals{1000000, 400000};
    f.pressure_after = PressureTotals{1500000, 500000};
    std::vector<ReportRow> rows = {process(20, "cron", 0, 10, 3), process(21, "cron-job", 0, 20, 3),
                                   process(22, "cron-idle", 0, 30, 3), process(10, "nginx", 0, 30, 1)};
    // The waits add up to 0.25 + 0.5 = 0.75; the row without a reading adds nothing and does not
    // make the sum unknown.
    rows[0].io_wait = 0.25;
    rows[1].io_wait = 0.5;  // the third was not read
    const std::vector<GroupRow> groups = group_candidates(GroupKind::unit, window, false, {rows}, {}, 2.0);
    const GroupRow* cron = find(groups, "cron.service");
    ASSERT_NE(cron, nullptr);
    ASSERT_TRUE(cron->io_wait.has_value());
    EXPECT_DOUBLE_EQ(*cron->io_wait, 0.75);
    ASSERT_TRUE(cron->io_pressure_some.has_value());
    EXPECT_DOUBLE_EQ(*cron->io_pressure_some, 0.25) << "0.5 s of the 2 s window";
    // A missing value turns into -1, so the check fails cleanly instead of reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(cron->io_pressure_full.value_or(-1), 0.05);
    // No wait read and no pressure file: unknown, never 0.
    const GroupRow* nginx = find(groups, "nginx.service");
    ASSERT_NE(nginx, nullptr);
    EXPECT_FALSE(nginx->io_wait.has_value());
    EXPECT_FALSE(nginx->io_pressure_some.has_value());
    // Ranked by wait, the group that waited comes first.
    ReportSettings by_wait;
    by_wait.sort = SortKey::wait;
    uint64_t total = 0;
    const std::vector<GroupRow> ranked = select_groups(groups, by_wait, total);
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(ranked.front().name, "cron.service");
}

TEST_F(Groups, IoStatCountsWhatNoProcessRowShows) {
    // Writeback charged to cron while none of its processes moved a byte.
    figures("/system.slice/cron.service", true, 0, 65536);
    // With no rows passed, cron.service is a candidate through window.live alone and its bytes can
    // come from nowhere but io.stat.
    const std::vector<GroupRow> groups = group_candidates(GroupKind::cgroup, window, false, {}, {}, 1.0);
    const GroupRow* cron = find(groups, "/system.slice/cron.service");
    ASSERT_NE(cron, nullptr);
    EXPECT_EQ(cron->write_bytes, 65536u);
    EXPECT_EQ(cron->process_count, 0u);
}

TEST_F(Groups, DeviceFiguresGoBesideTheProcessesFigures) {
    CgroupFigures& f = window.window[cgroup_directory_key(CgroupHierarchy::v2, "/system.slice/cron.service")];
    // io_stat stays false here, so the device bytes are present while the group still has to use
    // its processes' figures.
    f.device = true;
    f.device_bytes = {0, 4096};
    const std::vector<ReportRow> rows = {process(20, "cron", 0, 1000, 3)};
    const std::vector<GroupRow> groups = group_candidates(GroupKind::unit, window, false, {rows}, {}, 1.0);
    const GroupRow* cron = find(groups, "cron.service");
    ASSERT_NE(cron, nullptr);
    EXPECT_FALSE(cron->from_io_stat);
    EXPECT_EQ(cron->write_bytes, 1000u) << "the group's figure stays its processes'";
    EXPECT_TRUE(cron->device_known);
    EXPECT_EQ(cron->device_write_bytes, 4096u);
}

TEST_F(Groups, AProcessWhoseCgroupWasNotReadIsAtTheTop) {
    // Index 0 is the top itself and 99 lies past the five entries; both rows must land in the top
    // group, 10 + 5 = 15 bytes, whatever name the kind gives it.
    const std::vector<ReportRow> rows = {process(5, "gone", 0, 10, 0), process(6, "odd", 0, 5, 99)};
    const struct {
        GroupKind kind;
        const char* name;
    } kinds[] = {{GroupKind::cgroup, "/"}, {GroupKind::unit, "-.slice"}, {GroupKind::container, "host"}};
    for (const auto& kind : kinds) {
        const std::vector<GroupRow> groups = group_candidates(kind.kind, window, false, {rows}, {}, 1.0);
        const GroupRow* top = find(groups, kind.name);
        ASSERT_NE(top, nullptr) << kind.name;
        EXPECT_EQ(top->write_bytes, 15u) << kind.name;
        EXPECT_FALSE(top->from_io_stat);
    }
}

TEST_F(Groups, UsersAndChosenProcessesGatherOnlyTheirRows) {
    const std::vector<ReportRow> rows = {process(10, "nginx", 0, 3000, 1, 33), process(20, "cron", 0, 10, 3, 0),
                                         process(21, "job", 0, 20, 3, 65534)};
    const std::vector<GroupRow> users = group_candidates(GroupKind::user, window, false, {rows}, {}, 1.0);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(find(users, "33")->write_bytes, 3000u);
    EXPECT_EQ(find(users, "root")->busiest_comm, "cron");
    // --pid: only the groups of the chosen processes.
    ReportSettings settings;
    // Pid 20 is in cron.service too, so its 10 bytes must stay out: the unit shows 20, not 30. The
    // live but unchosen units are no candidates either.
    settings.pids = {21};
    const std::vector<GroupRow> units = group_candidates(GroupKind::unit, window, false, {rows}, settings, 1.0);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].name, "cron.service");
    EXPECT_EQ(units[0].write_bytes, 20u);
}

TEST_F(Groups, AccumulatedGroupsTakeTheFiguresSinceTheFirstReading) {
    // The window figures of 1 and 1 differ from the since_first ones, so reading the wrong set
    // would show up.
    figures("/system.slice/nginx.service", true, 1, 1);
    CgroupFigures& run = window.since_first[cgroup_directory_key(CgroupHierarchy::v2, "/system.slice/nginx.service")];
    run.io_stat = true;
    run.io = {500, 70000};
    // The true argument selects the figures since the first reading.
    const std::vector<GroupRow> groups = group_candidates(GroupKind::unit, window, true, {}, {}, 1.0);
    const GroupRow* nginx = find(groups, "nginx.service");
    ASSERT_NE(nginx, nullptr);
    EXPECT_EQ(nginx->write_bytes, 70000u);
}

TEST(GroupSelection, RanksFiltersByNameAndCuts) {
    std::vector<GroupRow> candidates(4);
    // Read and written bytes together are 110, 110, 500 and 0, so the total is 720. The two equal
    // groups are given in reverse name order, so keeping the input order would not pass.
    const char* names[] = {"b.service", "a.service", "web.scope", "idle.service"};
    const uint64_t reads[] = {10, 10, 500, 0};
    const uint64_t writes[] = {100, 100, 0, 0};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        candidates[i].name = names[i];
        candidates[i].read_bytes = reads[i];
        candidates[i].write_bytes = writes[i];
    }
    ReportSettings settings;
    uint64_t total = 0;
    std::vector<GroupRow> shown = select_groups(candidates, settings, total);
    ASSERT_EQ(shown.size(), 3u) << "the idle group is left out without --all";
    EXPECT_EQ(shown[0].name, "web.scope");
    EXPECT_EQ(shown[1].name, "a.service") << "equal groups in name order";
    EXPECT_EQ(total, 720u);
    settings.sort = SortKey::write;
    // By written bytes a.service and b.service tie at 100 ahead of web.scope's 0, and the name
    // decides which one survives the cut to one row.
    settings.top_n = 1;
    shown = select_groups(candidates, settings, total);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].name, "a.service");
    EXPECT_EQ(total, 720u) << "the total sums every group that passed, shown or not";
    // Back to defaults first, or the cut to one row would still apply. The filter then drops
    // web.scope, all keeps the idle group, and the total becomes 110 + 110 + 0 = 220.
    settings = {};
    settings.filter = "service";
    settings.all = true;
    shown = select_groups(candidates, settings, total);
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(total, 220u);
    // Zero means no rows, not an unlimited number.
    settings.top_n = 0;
    EXPECT_TRUE(select_groups(candidates, settings, total).empty());
}

}  // namespace
