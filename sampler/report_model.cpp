// SPDX-License-Identifier: MIT
#include "sampler/report_model.h"

#include <limits>

#include "sampler/proc_sampler.h"

// Stateless helpers for filling and reading a Report: byte sums that stop at the maximum, a time
// conversion, a copy of the reading's counts and a sum of waits that may be unknown.
uint64_t row_bytes(const ReportRow& row) {
    const uint64_t sum = row.read_bytes + row.write_bytes;
    return sum < row.read_bytes ? std::numeric_limits<uint64_t>::max() : sum;
}

uint64_t row_bytes(const GroupRow& row) {
    const uint64_t sum = row.read_bytes + row.write_bytes;
    return sum < row.read_bytes ? std::numeric_limits<uint64_t>::max() : sum;
}

int64_t millis_of(int64_t seconds, long nanoseconds) { return seconds * 1000 + nanoseconds / 1000000; }

void set_sample_counts(Report& report, const SampleResult& sample) {
    report.processes_listed = sample.processes_listed;
    report.processes_sampled = sample.processes_sampled;
    report.processes_unreadable = sample.processes_refused;
}

void add_io_wait(std::optional<double>& into, const std::optional<double>& part) {
    // An unknown part leaves into as it was; a known 0 still makes it known.
    if (part) into = into.value_or(0) + *part;
}
