// SPDX-License-Identifier: MIT
#include "sampler/report_figures.h"

#include "sampler/report.h"

// Gathers one report's figures by copying the sample's window and counts, the disk bytes and the
// time, and by turning the records that shown_rows picks into rows in table order, so the caller
// must pass a table that is already ranked.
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

ReportFigures sample_figures(const SampleResult& sample, const DiskMoved& disks,
                             const std::vector<SampleRecord>& table, int top_n, int64_t time_millis) {
    ReportFigures figures;
    figures.time_millis = time_millis;
    figures.window_seconds = sample.elapsed_seconds;
    set_sample_counts(figures, sample);
    // The byte counts are copied even when known is false, so readers must check disk_known before
    // using them.
    figures.disk_known = disks.known;
    figures.disk_read_bytes = disks.read_bytes;
    figures.disk_write_bytes = disks.write_bytes;
    figures.rows = report_rows(table, top_n);
    return figures;
}
