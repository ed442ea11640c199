// SPDX-License-Identifier: MIT
#include "sampler/prometheus_output.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"
#include "sampler/report.h"

namespace {

void append_family_head(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

template <typename Integer>
void append_value(std::string& out, Integer value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out += ' ';
    out.append(text, result.ptr);
    out += '\n';
}

void append_value(std::string& out, double value) {
    out += ' ';
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, value);
        out.append(text, result.ptr);
    }
    out += '\n';
}

template <typename Integer>
void append_scalar(std::string& out, const char* name, const char* help, Integer value) {
    append_family_head(out, name, help);
    out += name;
    append_value(out, value);
}

// One family of per-process rates; `read` picks the read or write bytes.
void append_process_family(std::string& out, const ReportFigures& figures, const char* name, const char* help,
                           bool read) {
    if (figures.rows.empty()) return;
    append_family_head(out, name, help);
    for (const ReportRow& row : figures.rows) {
        out += name;
        out += "{pid=\"";
        out += std::to_string(row.pid);
        out += "\",comm=\"";
        append_prometheus_label_value(out, row.comm);
        out += "\"}";
        append_value(out, rate_of(read ? row.read_bytes : row.write_bytes, figures.window_seconds));
    }
}

}  // namespace

void append_prometheus_label_value(std::string& out, std::string_view text) {
    const std::string valid = valid_utf8(text);
    const std::string_view rest = valid;
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t length = 0;
        const int32_t code = utf8_code_at(rest.substr(at), length);
        if (code == '\\') out += "\\\\";
        else if (code == '"') out += "\\\"";
        else if (code == '\n') out += "\\n";
        // The format escapes nothing else: node_exporter would serve a
        // control character or mark as it is, to whoever reads the page.
        else if (is_unsafe_code(static_cast<char32_t>(code))) out += '?';
        else out += rest.substr(at, length);
        at += length;
    }
}

void append_prometheus_report(std::string& out, const ReportFigures& figures) {
    const double window = figures.window_seconds;
    append_process_family(out, figures, "iotally_process_read_bytes_per_second",
                          "Bytes per second a shown process read from storage over the sample window.", true);
    append_process_family(out, figures, "iotally_process_write_bytes_per_second",
                          "Bytes per second a shown process wrote to storage over the sample window.", false);
    if (figures.disk_known) {
        append_scalar(out, "iotally_disk_read_bytes_per_second",
                      "Bytes per second read from the whole disks over the sample window.",
                      rate_of(figures.disk_read_bytes, window));
        append_scalar(out, "iotally_disk_write_bytes_per_second",
                      "Bytes per second written to the whole disks over the sample window.",
                      rate_of(figures.disk_write_bytes, window));
    }
    append_scalar(out, "iotally_processes_sampled", "Processes whose I/O counters were read in the sample.",
                  figures.processes_sampled);
    append_scalar(out, "iotally_processes_unreadable",
                  "Processes whose I/O counters were refused for lack of permission.",
                  figures.processes_unreadable);
    append_family_head(out, "iotally_sample_window_seconds", "Length of the sample window in seconds.");
    out += "iotally_sample_window_seconds";
    append_value(out, window);
}
