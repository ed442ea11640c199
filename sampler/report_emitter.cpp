// SPDX-License-Identifier: MIT
#include "sampler/report_emitter.h"

#include "sampler/csv_output.h"
#include "sampler/json_output.h"
#include "sampler/logic_output.h"
#include "sampler/prometheus_output.h"
#include "toolkit/fs/atomic_file.h"
#include "toolkit/fs/checked_file.h"

namespace {

struct FormatName {
    const char* name;
    ReportFormat format;
};

constexpr FormatName format_names[] = {
    {"text", ReportFormat::text},
    {"json", ReportFormat::json},
    {"csv", ReportFormat::csv},
    {"prometheus", ReportFormat::prometheus},
};

// A file holds one report, so each gets the header; a stream gets it once.
bool wants_csv_header(ReportEmitter& emitter) {
    if (!emitter.output_path.empty()) return true;
    const bool first = !emitter.stdout_header;
    emitter.stdout_header = true;
    return first;
}

}  // namespace

bool parse_report_format(std::string_view name, ReportFormat& format) {
    for (const FormatName& entry : format_names) {
        if (name != entry.name) continue;
        format = entry.format;
        return true;
    }
    return false;
}

std::string report_bytes(ReportEmitter& emitter, const Report& figures, const std::string& text) {
    std::string bytes;
    switch (emitter.format) {
        case ReportFormat::text:
            bytes = text;
            break;
        case ReportFormat::json:
            append_json_report(bytes, figures);
            break;
        case ReportFormat::csv:
            if (wants_csv_header(emitter)) append_csv_header(bytes, figures);
            append_csv_rows(bytes, figures);
            break;
        case ReportFormat::prometheus:
            append_prometheus_report(bytes, figures);
            break;
    }
    return bytes;
}

bool emit_report(ReportEmitter& emitter, const Report& figures, const std::string& text, std::string& out,
                 std::string& error_line) {
    const std::string bytes = report_bytes(emitter, figures, text);
    if (emitter.output_path.empty()) {
        out += bytes;
        return true;
    }
    return write_output_file(emitter.output_path, bytes, error_line);
}

bool write_output_file(const std::string& path, const std::string& bytes, std::string& error_line) {
    // The replacement refuses a device, a pipe or a link at the path: the
    // rename would put a plain file in its place, and "--output /dev/null"
    // run as root must not replace /dev/null.
    AtomicFileOptions options;
    options.mode = 0644;
    options.apply_umask = false;
    options.make_parents = true;
    int error = 0;
    if (atomic_replace(path, bytes.data(), bytes.size(), options, error)) return true;
    error_line = format_to_string("iotally: error: cannot write output file %s: %s", path.c_str(),
                                  file_error_text(error).c_str());
    return false;
}
