// SPDX-License-Identifier: MIT
#include "sampler/group_rows.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "sampler/row_selection.h"
#include "sampler/saturating.h"

namespace {

// Gathers process rows into named groups, then puts cgroup figures in place of the summed bytes
// where they are complete. group_candidates drives it: live cgroups may open groups first, each
// chosen row is then added to its group, and only after the last row are figures and pressure
// looked up. Each group carries the set of directory keys met on the way, which is what links it
// to those figures. The rows come out in the order their groups were first met.
struct Gathered {
    GroupRow row;
    std::vector<std::string> directories;  // keys among the figures, each once
    // Bytes of the process in row.busiest_pid; 0 until a process that moved bytes is added.
    uint64_t busiest_bytes = 0;
};

struct Gathering {
    std::vector<Gathered> groups;
    // Holds indexes, not pointers, because groups moves its elements when it grows.
    std::unordered_map<std::string, std::size_t> at;  // by name

    // The reference holds only until the next call that adds a group, which can reallocate the
    // vector; use it before asking for another.
    Gathered& group(const std::string& name) {
        const auto [it, added] = at.try_emplace(name, groups.size());
        if (added) {
            groups.emplace_back();
            groups.back().row.name = name;
        }
        return groups[it->second];
    }
};

void add_directory(Gathered& group, const CgroupEntry& entry, GroupKind kind) {
    const GroupKey& key = group_key_of(entry, kind);
    // Without a directory the group gets no key from this entry, and a group left with none keeps
    // its processes' sums.
    if (key.directory.empty()) return;
    std::string name = cgroup_directory_key(entry.cgroup.from, key.directory);
    // Many processes share a cgroup; a key kept twice would make take_figures add that cgroup's
    // bytes twice.
    if (std::find(group.directories.begin(), group.directories.end(), name) == group.directories.end())
        group.directories.push_back(std::move(name));
}

void add_process(Gathered& group, const ReportRow& row) {
    group.row.read_bytes = add_saturating(group.row.read_bytes, row.read_bytes);
    group.row.write_bytes = add_saturating(group.row.write_bytes, row.write_bytes);
    // Added before the zero check, so a process that waited but moved no bytes still counts in the
    // group's wait, though not in process_count.
    add_io_wait(group.row.io_wait, row.io_wait);
    const uint64_t bytes = row_bytes(row);
    if (bytes == 0) return;
    ++group.row.process_count;
    // On a tie the lower pid wins, so the choice does not hang on row order: pids 812 and 340 with
    // 4096 bytes each give 340 either way.
    const bool busier = bytes > group.busiest_bytes ||
                        (bytes == group.busiest_bytes && row.pid < group.row.busiest_pid);
    if (!busier) return;
    group.busiest_bytes = bytes;
    group.row.busiest_pid = row.pid;
    group.row.busiest_comm = row.comm;
}

// A process whose cgroup was not read counts as one at the top.
const CgroupEntry& top_entry() {
    // Static, so that entry_of can return a reference to it just as it does to a table entry.
    static const CgroupEntry top{ProcessCgroup{CgroupHierarchy::none, "/"}, cgroup_group("/"), unit_group("/"),
                                 container_group(ContainerRef{}, "")};
    return top;
}

const CgroupEntry& entry_of(const GroupWindow& groups, uint32_t index) {
    return index < groups.table.entries.size() ? groups.table.entries[index] : top_entry();
}

std::string user_group_name(const ReportRow& row) {
    if (!row.user.empty()) return row.user;
    // Rows with neither a user name nor a uid all share the one group "?".
    return row.uid ? std::to_string(*row.uid) : "?";
}

// A group of one cgroup has that cgroup's pressure; the shares of several
// cgroups do not add up to one.
void take_pressure(Gathered& group, const std::unordered_map<std::string, CgroupFigures>& figures, double seconds) {
    if (group.directories.size() != 1) return;
    const auto it = figures.find(group.directories.front());
    // The pressure fields are then left as they were, not set to zero shares.
    if (it == figures.end()) return;
    const PressureShares shares = pressure_shares(it->second.pressure_before, it->second.pressure_after, seconds);
    group.row.io_pressure_some = shares.some;
    group.row.io_pressure_full = shares.full;
}

// The group's directories' figures where every one was read at both
// ends; otherwise its processes' figures stay.
void take_figures(Gathered& group, const std::unordered_map<std::string, CgroupFigures>& figures) {
    if (group.directories.empty()) return;
    // Both start true and stay so only if each directory has that kind of figure; one without it
    // rules the kind out for the whole group.
    bool io_stat = true, device = true;
    MovedBytes io, device_bytes;
    for (const std::string& name : group.directories) {
        const auto it = figures.find(name);
        // Leaves before the row is touched. With two cgroups of which one has no figures, a sum of
        // the other alone would pass for the whole group.
        if (it == figures.end()) return;
        io_stat = io_stat && it->second.io_stat;
        device = device && it->second.device;
        io.read_bytes = add_saturating(io.read_bytes, it->second.io.read_bytes);
        io.write_bytes = add_saturating(io.write_bytes, it->second.io.write_bytes);
        device_bytes.read_bytes = add_saturating(device_bytes.read_bytes, it->second.device_bytes.read_bytes);
        device_bytes.write_bytes = add_saturating(device_bytes.write_bytes, it->second.device_bytes.write_bytes);
    }
    GroupRow& row = group.row;
    if (io_stat) {
        row.from_io_stat = true;
        // Replaces the process sum rather than adding to it, as both count the same traffic. The
        // wait, process count and busiest process still come from the rows.
        row.read_bytes = io.read_bytes;
        row.write_bytes = io.write_bytes;
    }
    row.device_known = device;
    if (device) {
        row.device_read_bytes = device_bytes.read_bytes;
        row.device_write_bytes = device_bytes.write_bytes;
    }
}

bool chooses_processes(const ReportSettings& settings) { return settings.user.has_value() || !settings.pids.empty(); }

}  // namespace

std::vector<GroupRow> group_candidates(GroupKind kind, const GroupWindow& groups, bool since_first,
                                       std::initializer_list<std::span<const ReportRow>> rows,
                                       const ReportSettings& settings, double seconds) {
    Gathering gathering;
    const bool by_cgroup = kind != GroupKind::user && kind != GroupKind::process;
    if (by_cgroup && !chooses_processes(settings)) {
        // Opens groups even for cgroups whose processes have no row. With --user or --pid this is
        // skipped, as it would list groups without a chosen process.
        for (const uint32_t index : groups.live) {
            const CgroupEntry& entry = entry_of(groups, index);
            add_directory(gathering.group(group_key_of(entry, kind).name), entry, kind);
        }
    }
    for (const std::span<const ReportRow> list : rows) {
        for (const ReportRow& row : list) {
            // The sum past the bound of kept totals belongs to no one group.
            if (row.others || !process_chosen(row, settings)) continue;
            if (!by_cgroup) {
                add_process(gathering.group(user_group_name(row)), row);
                continue;
            }
            const CgroupEntry& entry = entry_of(groups, row.cgroup);
            // Fetched once per row and used up before the next lookup, which may move the groups.
            Gathered& group = gathering.group(group_key_of(entry, kind).name);
            add_directory(group, entry, kind);
            add_process(group, row);
        }
    }
    std::vector<GroupRow> result;
    result.reserve(gathering.groups.size());
    for (Gathered& group : gathering.groups) {
        const auto& figures = since_first ? groups.since_first : groups.window;
        // Both lookups must come before the row is moved into the result.
        take_figures(group, figures);
        take_pressure(group, figures, seconds);
        result.push_back(std::move(group.row));
    }
    return result;
}
