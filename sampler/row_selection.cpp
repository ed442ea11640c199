// SPDX-License-Identifier: MIT
#include "sampler/row_selection.h"

#include <algorithm>
#include <limits>

#include "sampler/saturating.h"

namespace {

// Turns labelled rows into the ranked, cut list a report shows, for processes and groups alike.
// select_rows drops idle and filtered rows, adds the bytes of those that remain to total, and only
// then ranks and cuts, so total also covers rows that are not shown; select_groups takes the same
// steps in the same order. Both rank through a comparator that tries the sort key first, then
// bytes in all, then a fixed tie-break. Nothing is kept between calls.
template <class Row>
uint64_t key_bytes(const Row& row, SortKey key) {
    switch (key) {
        case SortKey::read: return row.read_bytes;
        case SortKey::write: return row.write_bytes;
        case SortKey::total: case SortKey::wait: break;
    }
    return row_bytes(row);
}

int descending(uint64_t a, uint64_t b) { return a > b ? -1 : (a < b ? 1 : 0); }

// More wait first; an unknown wait ranks below every known one.
template <class Row>
int by_wait(const Row& a, const Row& b) {
    if (a.io_wait.has_value() != b.io_wait.has_value()) return a.io_wait ? -1 : 1;
    // Both waits are known or both unknown by now, so testing a alone guards both dereferences.
    if (!a.io_wait || *a.io_wait == *b.io_wait) return 0;
    return *a.io_wait > *b.io_wait ? -1 : 1;
}

// A row that moved no bytes is a candidate with --all, or when ranked by
// wait and it waited: a process stalled behind another's writeback.
bool is_candidate(const ReportRow& row, const ReportSettings& settings) {
    if (settings.all || row_bytes(row) != 0) return true;
    return settings.sort == SortKey::wait && row.io_wait.value_or(0) > 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

bool row_passes(const ReportRow& row, const ReportSettings& settings) {
    if (settings.filter && !contains(row.comm, *settings.filter) && !contains(row.cmdline, *settings.filter))
        return false;
    return process_chosen(row, settings);
}

bool process_chosen(const ReportRow& row, const ReportSettings& settings) {
    // A row whose owner was not read has an empty uid, which differs from a set user, so it is
    // left out.
    if (settings.user && row.uid != settings.user) return false;
    const std::vector<int32_t>& pids = settings.pids;
    // The others row stands for many processes, so a pid list leaves it out whatever its pid field
    // holds.
    return pids.empty() || (!row.others && std::find(pids.begin(), pids.end(), row.pid) != pids.end());
}

int compare_rows(const ReportRow& a, const ReportRow& b, SortKey key) {
    if (key == SortKey::wait)
        if (const int waited = by_wait(a, b)) return waited;
    // Under SortKey::wait, rows get here only when by_wait ties, and key_bytes then gives bytes in
    // all.
    if (const int by_key = descending(key_bytes(a, key), key_bytes(b, key))) return by_key;
    // Ranked by read, 5 read plus 1 written ties with 5 read plus 9 written; the row of 14 bytes
    // then goes before the row of 6.
    if (const int by_total = descending(row_bytes(a), row_bytes(b))) return by_total;
    // The sum of what lies past the bound of kept totals ranks last of equals.
    if (a.others != b.others) return a.others ? 1 : -1;
    return a.pid < b.pid ? -1 : (a.pid > b.pid ? 1 : 0);
}

std::vector<ReportRow> select_rows(std::initializer_list<std::span<const ReportRow>> candidates,
                                   const ReportSettings& settings, uint64_t& total) {
    // Pointers are ranked, so only the rows shown are ever copied.
    std::vector<const ReportRow*> kept;
    total = 0;
    for (const std::span<const ReportRow> list : candidates) {
        for (const ReportRow& row : list) {
            if (!is_candidate(row, settings) || !row_passes(row, settings)) continue;
            // These pointers reach into the callers' lists, which must stay unchanged until the
            // copies below are made.
            kept.push_back(&row);
            total = add_saturating(total, row_bytes(row));
        }
    }
    // A negative top_n cast to size_t would become huge, hence the test before the cast; the min
    // keeps partial_sort's middle iterator within kept.
    const std::size_t shown =
        settings.top_n > 0 ? std::min(kept.size(), static_cast<std::size_t>(settings.top_n)) : 0;
    auto before = [&](const ReportRow* a, const ReportRow* b) { return compare_rows(*a, *b, settings.sort) < 0; };
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(shown), kept.end(), before);
    std::vector<ReportRow> rows;
    rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) rows.push_back(*kept[i]);
    return rows;
}

int compare_groups(const GroupRow& a, const GroupRow& b, SortKey key) {
    if (key == SortKey::wait)
        if (const int waited = by_wait(a, b)) return waited;
    if (const int by_key = descending(key_bytes(a, key), key_bytes(b, key))) return by_key;
    if (const int by_total = descending(row_bytes(a), row_bytes(b))) return by_total;
    // A group row has no pid of its own, so the name settles ties.
    return a.name.compare(b.name) < 0 ? -1 : (a.name == b.name ? 0 : 1);
}

std::vector<GroupRow> select_groups(std::vector<GroupRow> candidates, const ReportSettings& settings,
                                    uint64_t& total) {
    total = 0;
    std::erase_if(candidates, [&](const GroupRow& row) {
        // Ranked by wait, a group that waited counts as a process that did.
        const bool waited = settings.sort == SortKey::wait && row.io_wait.value_or(0) > 0;
        const bool idle = !settings.all && row_bytes(row) == 0 && !waited;
        return idle || (settings.filter && !contains(row.name, *settings.filter));
    });
    // Runs between the filter and the cut: after the resize, the groups not shown would be missing
    // from total.
    for (const GroupRow& row : candidates) total = add_saturating(total, row_bytes(row));
    const std::size_t shown =
        settings.top_n > 0 ? std::min(candidates.size(), static_cast<std::size_t>(settings.top_n)) : 0;
    auto before = [&](const GroupRow& a, const GroupRow& b) { return compare_groups(a, b, settings.sort) < 0; };
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(shown), candidates.end(),
                      before);
    candidates.resize(shown);
    return candidates;
}
