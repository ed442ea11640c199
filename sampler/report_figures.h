// SPDX-License-Identifier: MIT
#pragma once
// The figures of one report, as the machine-readable outputs write them:
// when, over which window, how many processes were seen, what the disks
// moved and the rows the text report shows.

#include <cstdint>
#include <string>
#include <vector>

#include "sampler/disk_totals.h"
#include "sampler/proc_sampler.h"

struct ReportRow {
    int32_t pid = 0;
    std::string comm;  // the name's bytes as read; each writer fits them to its format
    uint64_t read_bytes = 0;   // over the window
    uint64_t write_bytes = 0;  // over the window
};

struct ReportFigures {
    int64_t time_millis = 0;      // second reading, UTC milliseconds since the epoch
    double window_seconds = 1.0;  // between the two readings; every rate divides by it (rate_of)
    int processes_listed = 0;     // numeric entries of /proc at the first reading
    int processes_sampled = 0;    // read at the first reading
    int processes_unreadable = 0; // refused for lack of permission
    // Whole-disk bytes over the window; unknown when the disk statistics
    // could not be read, and then written as JSON null or left out.
    bool disk_known = false;
    uint64_t disk_read_bytes = 0;
    uint64_t disk_write_bytes = 0;
    std::vector<ReportRow> rows;  // busiest first, as the text report shows them
};

// The rows the text report shows for this ranked table and top_n.
std::vector<ReportRow> report_rows(const std::vector<SampleRecord>& table, int top_n);

// The counts of a sample (listed, sampled, refused) into the figures.
void set_sample_counts(ReportFigures& figures, const SampleResult& sample);

// The figures of one report: the sample's counts and the seconds between
// its readings, what the disks moved over the same window, the rows shown
// of the ranked table, and when.
ReportFigures sample_figures(const SampleResult& sample, const DiskMoved& disks,
                             const std::vector<SampleRecord>& table, int top_n, int64_t time_millis);
