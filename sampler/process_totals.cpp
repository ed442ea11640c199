// SPDX-License-Identifier: MIT
#include "sampler/process_totals.h"

#include <algorithm>
#include <limits>

#include "sampler/saturating.h"

namespace {

// Keeps running I/O sums per process serial. add_window adds a row to the kept row that `at`
// points to, or to `others` when its serial is in in_others. Once the whole window is in,
// fold_smallest shrinks rows if they exceed the bound. `at` holds indexes into rows, so code that
// reorders or removes rows must rebuild it.
void add_bytes(ReportRow& into, const ReportRow& from) {
    into.read_bytes = add_saturating(into.read_bytes, from.read_bytes);
    into.write_bytes = add_saturating(into.write_bytes, from.write_bytes);
    add_io_wait(into.io_wait, from.io_wait);
    into.cancelled_write_bytes = add_saturating(into.cancelled_write_bytes, from.cancelled_write_bytes);
}

void keep_labels(ReportRow& into, const ReportRow& from) {
    into.comm = from.comm;
    if (!from.cmdline.empty()) into.cmdline = from.cmdline;
    // uid and user change together; a row without a uid leaves the earlier pair.
    if (from.uid) {
        into.uid = from.uid;
        into.user = from.user;
    }
}

// Folds the smallest kept totals into others until the bound holds again,
// with some room, so a run with steady churn does not fold at every report.
void fold_smallest(ProcessTotals& totals) {
    // A bound of 10000 keeps 9000 rows.
    const std::size_t keep = totals.bound - totals.bound / 10;
    std::nth_element(totals.rows.begin(), totals.rows.begin() + static_cast<std::ptrdiff_t>(keep), totals.rows.end(),
                     [](const ReportRow& a, const ReportRow& b) { return row_bytes(a) > row_bytes(b); });
    for (std::size_t i = keep; i < totals.rows.size(); ++i) {
        add_bytes(totals.others, totals.rows[i]);
        // An ended process sends no more rows, so its serial need not be remembered.
        if (!totals.rows[i].exited) totals.in_others.emplace(totals.rows[i].serial, totals.rows[i].pid);
    }
    totals.rows.resize(keep);
    // nth_element moved the rows, so the old indexes are wrong.
    totals.at.clear();
    for (std::size_t i = 0; i < totals.rows.size(); ++i) totals.at[totals.rows[i].serial] = i;
    totals.has_others = true;
}

}  // namespace

void add_window(ProcessTotals& totals, std::span<const ReportRow> window) {
    for (const ReportRow& row : window) {
        if (row_bytes(row) == 0 && !(row.io_wait.value_or(0) > 0)) continue;
        if (totals.in_others.contains(row.serial)) {
            add_bytes(totals.others, row);
            continue;
        }
        // The stored index is the slot that push_back fills next.
        const auto [it, added] = totals.at.try_emplace(row.serial, totals.rows.size());
        if (added) {
            totals.rows.push_back(row);
            continue;
        }
        ReportRow& kept = totals.rows[it->second];
        add_bytes(kept, row);
        keep_labels(kept, row);
    }
    if (totals.rows.size() > totals.bound) fold_smallest(totals);
}

ReportRow others_row() {
    ReportRow row;
    row.others = true;
    row.comm = "others";
    return row;
}

// The span points into totals and is valid only while totals lives.
std::span<const ReportRow> others_rows(const ProcessTotals& totals) {
    if (!totals.has_others) return {};
    return {&totals.others, 1};
}
