// SPDX-License-Identifier: MIT
#include "sampler/report_figures.h"

#include "sampler/report.h"

std::vector<ReportRow> report_rows(const std::vector<SampleRecord>& table, int top_n) {
    std::vector<ReportRow> rows;
    for (const std::size_t i : shown_rows(table, top_n)) {
        const SampleRecord& record = table[i];
        rows.push_back({record.pid, record.comm, record.read_delta, record.write_delta});
    }
    return rows;
}

void set_sample_counts(ReportFigures& figures, const SampleResult& sample) {
    figures.processes_listed = sample.processes_listed;
    figures.processes_sampled = sample.processes_sampled;
    figures.processes_unreadable = sample.processes_refused;
}
