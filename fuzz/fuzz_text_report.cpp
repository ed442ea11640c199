// SPDX-License-Identifier: MIT
// The text report and the CSV rows for any names: the bytes hold no control
// character but the line ends, no C1 control, invalid byte or mark; every
// name keeps its row, shown with each unsafe character and invalid byte as
// "?", in a field of 18 bytes that is never cut inside a character.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzzed_report.h"
#include "sampler/csv_output.h"
#include "sampler/report.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

// The name as the report shows it: cleaned, whole characters up to 18
// bytes, padded with spaces to 18.
std::string name_field(const std::string& comm) {
    const std::string shown = shown_name(comm, true, [](uint32_t) { return false; });
    std::size_t end = 0;
    for (std::size_t at = 0; at < shown.size();) {
        uint32_t cp = 0;
        if (!decode_utf8(shown, at, cp)) fail();  // shown text is always valid
        if (at > 18) break;
        end = at;
    }
    std::string field = shown.substr(0, end);
    field.resize(18, ' ');
    return field;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start != text.size()) fail();  // every line ends with its line feed
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Report figures;
    consume_rows(input, figures);
    std::vector<SampleRecord> table;
    for (const ReportRow& row : figures.rows) table.push_back({row.pid, row.comm, row.read_bytes, row.write_bytes});
    // Ranked, as a sample leaves it.
    std::stable_sort(table.begin(), table.end(),
                     [](const SampleRecord& a, const SampleRecord& b) { return record_bytes(a) > record_bytes(b); });

    std::string report;
    append_report(report, table, 8, 1.0, 0, false, 0);
    if (!is_safe_output(report, true)) fail();
    const std::vector<std::string> lines = lines_of(report);
    const std::vector<std::size_t> rows = shown_rows(table, 8);
    if (lines.size() != 1 + (rows.empty() ? 1 : rows.size())) fail();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SampleRecord& record = table[rows[i]];
        char pid[16];
        std::snprintf(pid, sizeof pid, "%6d ", record.pid);
        if (lines[1 + i].rfind(pid + name_field(record.comm) + " R ", 0) != 0) fail();
    }

    figures.rows = report_rows(table, 8);
    std::string csv;
    append_csv_rows(csv, figures);
    if (!is_safe_output(csv, true)) fail();
    if (lines_of(csv).size() != figures.rows.size()) fail();  // no name breaks its row
    return 0;
}
