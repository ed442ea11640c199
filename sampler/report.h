// SPDX-License-Identifier: MIT
#pragma once
// The report text: total line, one row per busy process with rates and a
// bar, and the usage text of the console program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sampler/proc_sampler.h"

// "%.1f %s" on a 1024-step ladder from "B/s" to "GB/s".
std::string format_rate(uint64_t bytes_per_second);

// Bytes over seconds, truncated; saturates at UINT64_MAX and gives 0 for a
// NaN or negative quotient.
uint64_t rate_of(uint64_t bytes, double seconds);

// The window a report covers: the one asked for, which the report names,
// and the seconds that really passed between its two readings, which every
// rate divides by. They differ when the process was stopped in between, or
// a reading took long.
struct ReportWindow {
    double nominal = 1.0;
    double elapsed = 1.0;
};

void append_usage(std::string& out);

// Indexes into table of the rows the report shows, in table order: of the
// first top_n records, those that moved at least one byte.
std::vector<std::size_t> shown_rows(const std::vector<SampleRecord>& table, int top_n);

// Reads a ranked table in its order. The "no process did disk I/O" line
// comes when no process in the table moved a byte, whatever top_n shows.
void append_report(std::string& out, const std::vector<SampleRecord>& table, int top_n, const ReportWindow& window,
                   uint64_t total, bool selftest, int processes_sampled);

// The same for sample_table.
void append_report(std::string& out, int top_n, const ReportWindow& window, uint64_t total, bool selftest,
                   int processes_sampled);
