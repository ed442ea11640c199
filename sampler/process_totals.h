// SPDX-License-Identifier: MIT
#pragma once
// Bytes per process since a run's first reading, for --accumulate and the
// view's totals: one row per process seen to move a byte or wait for I/O,
// kept after it ends (marked exited), bounded. Past the bound the smallest totals are
// summed into one row "others", and a process once summed there stays
// there, so no process is ever counted twice. Pure.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "sampler/report_model.h"

// Processes whose totals are kept one by one.
inline constexpr std::size_t max_kept_totals = 10000;

// An empty row "others": no pid of its own.
ReportRow others_row();

struct ProcessTotals {
    std::vector<ReportRow> rows;                    // one per process, by first appearance
    std::unordered_map<uint64_t, std::size_t> at;   // serial to its place in rows
    std::unordered_map<uint64_t, int32_t> in_others;  // serials summed into others, with their pids, while they live
    ReportRow others = others_row();                // the sum past the bound
    bool has_others = false;
    std::size_t bound = max_kept_totals;
};

// Adds one window's rows (labelled, with their serials). Rows that moved
// nothing and waited for nothing add nothing; a kept process's labels follow its latest row.
void add_window(ProcessTotals& totals, std::span<const ReportRow> window);

// Marks the kept processes that no longer live as exited and forgets the
// serials in others that ended. alive(pid, serial) tells whether one lives.
template <class Alive>
void mark_ended(ProcessTotals& totals, Alive&& alive) {
    for (ReportRow& row : totals.rows) row.exited = row.exited || !alive(row.pid, row.serial);
    std::erase_if(totals.in_others, [&](const auto& entry) { return !alive(entry.second, entry.first); });
}

// The others row when it holds anything, else nothing; a report's
// candidates are the kept rows and this.
std::span<const ReportRow> others_rows(const ProcessTotals& totals);
