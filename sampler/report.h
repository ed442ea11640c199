// SPDX-License-Identifier: MIT
#pragma once
// The report text: total line, one row per busy process with rates and a
// bar, and the usage text of the console program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sampler/proc_sampler.h"
#include "sampler/report_model.h"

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

// The text report of one report: the total line, one line per row with
// its rates and a bar scaled to the busiest row, then the line for an
// empty report and the self-test line. The "no process did disk I/O"
// line comes when no row that passed the filters moved a byte, whatever
// top_n shows.
void append_text_report(std::string& out, const Report& report);

// The last line of that text, without its line feed: what a one-line
// summary of the report shows.
std::string text_report_last_line(const Report& report);

// A report of a ranked table as the text report reads it: the first top_n
// records that moved a byte, and the total given.
Report report_of_table(const std::vector<SampleRecord>& table, int top_n, const ReportWindow& window,
                       uint64_t total, bool selftest, int processes_sampled);

// Reads a ranked table in its order.
void append_report(std::string& out, const std::vector<SampleRecord>& table, int top_n, const ReportWindow& window,
                   uint64_t total, bool selftest, int processes_sampled);

// The same for sample_table.
void append_report(std::string& out, int top_n, const ReportWindow& window, uint64_t total, bool selftest,
                   int processes_sampled);
