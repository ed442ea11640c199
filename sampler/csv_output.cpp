// SPDX-License-Identifier: MIT
#include "sampler/csv_output.h"

#include <charconv>
#include <cstdint>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"
#include "sampler/report.h"

namespace {

void append_number_field(std::string& out, uint64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out += ',';
    out.append(text, result.ptr);
}

}  // namespace

void append_csv_header(std::string& out) {
    out += "time,pid,comm,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second\n";
}

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_csv_rows(std::string& out, const ReportFigures& figures) {
    const std::string time = utc_millis_text(figures.time_millis);
    for (const ReportRow& row : figures.rows) {
        out += time;
        out += ',';
        out += std::to_string(row.pid);
        out += ',';
        // Cleaned as in the text report: a control character would break
        // the line or reach the terminal that shows the file.
        append_csv_field(out, clean_text(row.comm));
        append_number_field(out, row.read_bytes);
        append_number_field(out, row.write_bytes);
        append_number_field(out, rate_of(row.read_bytes, figures.window_seconds));
        append_number_field(out, rate_of(row.write_bytes, figures.window_seconds));
        out += '\n';
    }
}
