// SPDX-License-Identifier: MIT
#include "sampler/sample_table.h"

#include <algorithm>
#include <limits>

#include "sampler/saturating.h"

// Holds the shared table of records and ranks records by bytes read plus written, with
// compare_records as the one ordering behind both sorts.
std::vector<SampleRecord> sample_table;

namespace {

}  // namespace

uint64_t record_bytes(const SampleRecord& record) { return add_saturating(record.read_delta, record.write_delta); }

int compare_records(const SampleRecord& a, const SampleRecord& b) {
    const uint64_t sa = record_bytes(a);
    const uint64_t sb = record_bytes(b);
    // Compared, not subtracted: a uint64_t difference may not fit the int returned.
    if (sa < sb) return 1;
    if (sa > sb) return -1;
    return 0;
}

void append_record(const SampleRecord& record) {
    if (sample_table.capacity() == 0) sample_table.reserve(64);
    else if (sample_table.size() == sample_table.capacity()) sample_table.reserve(2 * sample_table.capacity());
    sample_table.push_back(record);
}

void sort_records(std::vector<SampleRecord>& table) {
    // std::sort is not stable, so equal records may land in any order; the pid order that
    // take_rows relies on is lost.
    std::sort(table.begin(), table.end(),
              [](const SampleRecord& a, const SampleRecord& b) { return compare_records(a, b) < 0; });
}

void sort_sample_table() { sort_records(sample_table); }
