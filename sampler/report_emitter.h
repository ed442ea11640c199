// SPDX-License-Identifier: MIT
#pragma once
// Where the reports of one run go and in which form: the text report, JSON
// Lines, CSV or a Prometheus exposition, appended to standard output or
// replacing an output file after every report. A run of one report and a
// run of many emit each report the same way.

#include <string>
#include <string_view>

#include "sampler/report_model.h"

enum class ReportFormat { text, json, csv, prometheus };

// "text", "json", "csv" or "prometheus"; false for anything else, and then
// format is left as it was.
bool parse_report_format(std::string_view name, ReportFormat& format);

struct ReportEmitter {
    ReportFormat format = ReportFormat::text;
    std::string output_path;     // empty: standard output
    bool stdout_header = false;  // the CSV header went to standard output already
};

// The bytes of one report in the emitter's format; text is the text report
// as built for it. CSV starts with its header at the top of every file and
// once on standard output.
std::string report_bytes(ReportEmitter& emitter, const Report& figures, const std::string& text);

// Appends the report to out, or replaces the output file with it (see
// write_output_file). False with the error line when the file cannot be
// written; out is then untouched.
bool emit_report(ReportEmitter& emitter, const Report& figures, const std::string& text, std::string& out,
                 std::string& error_line);

// Replaces path as a whole: a hidden temporary beside it ("." + name + "."
// + six characters, so never ending in ".prom"), then a rename; mode 0644
// whatever the umask, so a collector running as another user reads what
// root wrote; missing parent directories created. False with
// "iotally: error: cannot write output file PATH: REASON", and no
// temporary left behind. An existing path that is not a regular file (a
// device, a pipe, a symbolic link) is refused, never replaced.
bool write_output_file(const std::string& path, const std::string& bytes, std::string& error_line);
