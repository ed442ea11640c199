// SPDX-License-Identifier: MIT
#include "sampler/replay_reports.h"

#include "sampler/process_labels.h"

namespace {

// Turns recorded windows into the window data that window_report takes. Each path goes through
// replay_window_data, which gives rows their serials, user names and cgroup indexes out of a
// ReplayLabels. That object only grows here, so the same one has to serve all windows whose rows
// are to be matched with each other. Reports differ in where their totals come from: a summed
// span, or a sequence that adds up windows as they are fed.
uint64_t serial_of(ReplayLabels& labels, const RecordedRow& row) {
    // The size is read before the insertion, so the first process gets 1, the next new one 2, and
    // 0 is never given out.
    const auto [it, added] =
        labels.serials.try_emplace({row.boot_id, row.pid, row.start_time}, labels.serials.size() + 1);
    return it->second;
}

const std::string& user_of(ReplayLabels& labels, uint32_t uid) {
    const auto [it, added] = labels.users.try_emplace(uid);
    // A uid is looked up once and its name kept, so replaying many windows does not repeat the
    // lookup.
    if (added) it->second = labels.user_of ? labels.user_of(uid) : user_name_of(uid);
    return it->second;
}

RecordedWindow with_serials(ReplayLabels& labels, const RecordedWindow& window) {
    RecordedWindow copy = window;
    for (RecordedRow& row : copy.rows) row.serial = serial_of(labels, row);
    return copy;
}

// The table entry of a recorded cgroup path. The hierarchy it came from
// is not recorded; no directory of it is read in a replay.
uint32_t cgroup_index(CgroupTable& table, const std::optional<std::string>& path) {
    // The entry for rows without a path must go in first: it holds index 0, and the first real
    // path then gets 1.
    if (table.entries.empty()) table.entries.push_back(cgroup_entry_of(ProcessCgroup{CgroupHierarchy::none, "/"}, ""));
    if (!path) return 0;
    const auto [it, added] = table.index.try_emplace(*path, static_cast<uint32_t>(table.entries.size()));
    if (added) table.entries.push_back(cgroup_entry_of(ProcessCgroup{CgroupHierarchy::v2, *path}, ""));
    return it->second;
}

// The rows' cgroups, as a live run's table holds them: the groups are the
// sums of their processes.
void take_cgroups(ReplayLabels& labels, const RecordedWindow& window, WindowData& data) {
    std::vector<bool> seen;
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        // Rows are paired by position, so this needs window_data_of to keep the order and number
        // of the window's rows.
        const uint32_t index = cgroup_index(labels.cgroups, window.rows[i].cgroup);
        data.rows[i].cgroup = index;
        if (index >= seen.size()) seen.resize(index + 1, false);
        // Each group is listed once, in order of first appearance: rows with indexes 0, 2, 0 give
        // live groups 0, 2.
        if (!seen[index]) data.groups.live.push_back(index);
        seen[index] = true;
    }
}

void add_disk(DiskMoved& into, const DiskMoved& window) {
    // One window without disk figures makes the whole sum unknown, and later windows cannot make
    // it known again.
    into.known = into.known && window.known;
    into.read_bytes += window.read_bytes;
    into.write_bytes += window.write_bytes;
}

}  // namespace

WindowData replay_window_data(ReplayLabels& labels, const RecordedWindow& window) {
    WindowData data = window_data_of(with_serials(labels, window), [&](uint32_t uid) { return user_of(labels, uid); });
    take_cgroups(labels, window, data);
    // Copied only after take_cgroups, which may have added entries that this window's rows point
    // to.
    data.groups.table = labels.cgroups;
    return data;
}

RunNeeds replay_needs() {
    RunNeeds needs;
    needs.keep_totals = true;
    needs.every_process = true;
    return needs;
}

Report replay_report(ReplayLabels& labels, const RecordedWindow& window, const ReportSettings& settings) {
    return window_report(replay_window_data(labels, window), replay_needs(), settings, window.seconds);
}

Report replay_report_with_totals(ReplayLabels& labels, const RecordedWindow& window, const RecordedWindow& sum,
                                 const ReportSettings& settings) {
    WindowData data = replay_window_data(labels, window);
    // Uses the same labels as the window, so a process has the same serial in both and cgroup
    // indexes already given stay valid in the longer table.
    const WindowData span = replay_window_data(labels, sum);
    data.totals.rows = span.rows;
    data.groups.table = span.groups.table;  // holds the span's cgroups too
    data.since_first = span.seconds;
    data.pressure_since_first = span.pressure;
    data.exit_records_lost_since_first = span.exit_records_lost;
    data.disk_since_first = span.disk;
    return window_report(data, replay_needs(), settings, window.seconds);
}

Report replay_range_report(ReplayLabels& labels, const RecordedWindow& sum, const ReportSettings& settings) {
    ReportSettings rates = settings;
    rates.accumulate = false;  // the span is one window already
    return window_report(replay_window_data(labels, sum), replay_needs(), rates, sum.seconds);
}

Report replay_next_report(ReplaySequence& sequence, const RecordedWindow& window, const ReportSettings& settings) {
    WindowData next = replay_window_data(sequence.labels, window);
    WindowData& data = sequence.data;
    if (!sequence.started) {
        data.since_first = 0;
        // Known has to start as true, since add_disk can only keep or clear it.
        data.disk_since_first = DiskMoved{true, 0, 0};
        sequence.started = true;
    }
    // Fields are taken over one by one because assigning next as a whole would wipe the totals
    // kept in data.
    data.time_millis = next.time_millis;
    data.seconds = next.seconds;
    data.since_first += next.seconds;
    data.counts = next.counts;
    data.disk = next.disk;
    add_disk(data.disk_since_first, next.disk);
    data.rows = std::move(next.rows);
    data.groups = std::move(next.groups);
    data.pressure = next.pressure;
    data.wait = next.wait;
    data.exit_records = next.exit_records;
    data.exit_records_lost = next.exit_records_lost;
    data.exit_records_lost_since_first += next.exit_records_lost;
    // The shares of windows one after the other are not summed here.
    data.pressure_since_first = {};
    // Reads data.rows, so it has to come after the new rows are moved in and before the report is
    // made.
    if (settings.accumulate) add_window(data.totals, data.rows);
    return window_report(data, replay_needs(), settings, window.seconds);
}
