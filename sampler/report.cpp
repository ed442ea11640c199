// SPDX-License-Identifier: MIT
#include "sampler/report.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "sampler/clean_text.h"
#include "sampler/proc_sampler.h"

namespace {

constexpr int bar_width = 30;

// Cells filled for sum against the reference; 128-bit so sum * 30 cannot
// wrap for counters near the top of the 64-bit range.
int filled_cells(uint64_t sum, uint64_t reference) {
    __extension__ using wide = unsigned __int128;
    return static_cast<int>(static_cast<wide>(sum) * bar_width / reference);
}

// The name field's text: 18 bytes of the name, or for a process that
// ended its first 9 and the mark, so the field keeps its width. Cut by
// bytes, never inside a UTF-8 sequence.
std::string name_field(const ReportRow& row) {
    const std::string clean = clean_text(row.comm);
    if (!row.exited) return std::string(clean_prefix(clean, 18));
    return std::string(clean_prefix(clean, 9)) + " (exited)";
}

// One line: a number (the pid, or a group's process count), the name
// field's text, the rates and the bar.
void append_line(std::string& out, long long number, const std::string& name, uint64_t read, uint64_t written,
                 uint64_t bytes, const Report& report, uint64_t reference) {
    char line[160];
    std::snprintf(line, sizeof line, "%6lld %-18.18s R %10s  W %10s |", number, name.c_str(),
                  format_rate(rate_of(read, report.window_seconds)).c_str(),
                  format_rate(rate_of(written, report.window_seconds)).c_str());
    out += line;
    const int filled = filled_cells(bytes, reference);
    for (int i = 0; i < bar_width; ++i) out += i < filled ? '#' : '-';
    out += "|\n";
}

void append_row(std::string& out, const ReportRow& row, const Report& report, uint64_t reference) {
    append_line(out, row.pid, name_field(row), row.read_bytes, row.write_bytes, row_bytes(row), report, reference);
}

void append_row(std::string& out, const GroupRow& row, const Report& report, uint64_t reference) {
    const std::string name(clean_prefix(clean_text(row.name), 18));
    append_line(out, row.process_count, name, row.read_bytes, row.write_bytes, row_bytes(row), report, reference);
}

// The busiest row's bytes, which fill the whole bar; 1 when none moved a
// byte, so an idle row's bar stays empty.
uint64_t bar_reference(const Report& report) {
    uint64_t reference = 0;
    for (const ReportRow& row : report.rows) reference = std::max(reference, row_bytes(row));
    for (const GroupRow& row : report.groups) reference = std::max(reference, row_bytes(row));
    return reference == 0 ? 1 : reference;
}

}  // namespace

std::string format_rate(uint64_t bytes_per_second) {
    static const char* const units[] = {"B/s", "kB/s", "MB/s", "GB/s"};
    double value = static_cast<double>(bytes_per_second);
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

uint64_t rate_of(uint64_t bytes, double seconds) {
    const double quotient = static_cast<double>(bytes) / seconds;
    if (!(quotient > 0)) return 0;  // NaN, zero or negative
    // 2^64: every double at or above it is beyond the 64-bit range.
    if (quotient >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(quotient);
}

void append_usage(std::string& out) {
    out += "iotally - processes doing the most disk I/O right now\n";
    out += "Usage: iotally [-n N] [--interval SEC] [--selftest]\n";
    out += "  -n N          show top N (default 10)\n";
    out += "  --interval SEC sampling interval (default 1.0)\n";
    out += "  --selftest    one 0.2s sample and exit 0\n";
    out += "  --help        show this help\n";
}

std::vector<std::size_t> shown_rows(const std::vector<SampleRecord>& table, int top_n) {
    const std::size_t examined = top_n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(top_n), table.size()) : 0;
    std::vector<std::size_t> rows;
    rows.reserve(examined);
    // An idle record still uses up one of the top_n places.
    for (std::size_t i = 0; i < examined; ++i)
        if (record_bytes(table[i]) != 0) rows.push_back(i);
    return rows;
}

namespace {

// Rows left out by -n are not "no process": the line comes only when
// nothing that passed the filters moved, which the total says.
bool says_nothing_moved(const Report& report) { return report.total == 0; }

std::string total_text(const Report& report) { return format_rate(rate_of(report.total, report.window_seconds)); }

// Room for "%.1f" of the largest window the driver accepts (1e308).
std::string nothing_moved_line(const Report& report) {
    char line[512];
    std::snprintf(line, sizeof line, "no process did disk I/O in the %.1fs sample window\n", report.window_asked);
    return line;
}

std::string selftest_line(const Report& report) {
    char line[512];
    std::snprintf(line, sizeof line, "selftest: ok (%d processes sampled, total %s)\n", report.processes_sampled,
                  total_text(report).c_str());
    return line;
}

}  // namespace

void append_text_report(std::string& out, const Report& report) {
    out += "total disk I/O in sample: " + total_text(report) + "\n";
    const uint64_t reference = bar_reference(report);
    for (const ReportRow& row : report.rows) append_row(out, row, report, reference);
    for (const GroupRow& row : report.groups) append_row(out, row, report, reference);
    if (says_nothing_moved(report)) out += nothing_moved_line(report);
    if (report.selftest) out += selftest_line(report);
}

std::string text_report_last_line(const Report& report) {
    std::string line;
    if (report.selftest) line = selftest_line(report);
    else if (says_nothing_moved(report)) line = nothing_moved_line(report);
    else if (!report.rows.empty()) append_row(line, report.rows.back(), report, bar_reference(report));
    else if (!report.groups.empty()) append_row(line, report.groups.back(), report, bar_reference(report));
    else line = "total disk I/O in sample: " + total_text(report) + "\n";
    line.pop_back();
    return line;
}

Report report_of_table(const std::vector<SampleRecord>& table, int top_n, const ReportWindow& window,
                       uint64_t total, bool selftest, int processes_sampled) {
    Report report;
    report.window_seconds = window.elapsed;
    report.window_asked = window.nominal;
    report.total = total;
    report.selftest = selftest;
    report.processes_sampled = processes_sampled;
    report.settings.top_n = top_n;
    for (const std::size_t i : shown_rows(table, top_n)) {
        const SampleRecord& record = table[i];
        report.rows.push_back({record.pid, record.comm, record.read_delta, record.write_delta});
    }
    return report;
}

void append_report(std::string& out, const std::vector<SampleRecord>& table, int top_n, const ReportWindow& window,
                   uint64_t total, bool selftest, int processes_sampled) {
    append_text_report(out, report_of_table(table, top_n, window, total, selftest, processes_sampled));
}

void append_report(std::string& out, int top_n, const ReportWindow& window, uint64_t total, bool selftest,
                   int processes_sampled) {
    append_report(out, sample_table, top_n, window, total, selftest, processes_sampled);
}
