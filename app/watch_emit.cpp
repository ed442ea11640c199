// SPDX-License-Identifier: MIT
#include "app/watch_emit.h"

#include <cstdio>

#include "sampler/report.h"
#include "sampler/watch_view.h"
#include "toolkit/fs/checked_stdout.h"

namespace {

// The one-shot report after its time line.
std::string report_text(const WatchReport& report) {
    std::string text = watch_stamp_line(report.realtime);
    append_text_report(text, *report.report);
    return text;
}

// Standard output flushed after each report, so a reader of the pipe
// sees it at once.
bool write_out(const std::string& text) {
    stdout_write(text);
    // The flush comes before the error check because buffered output may fail only when it is
    // really written.
    stdout_flush();
    return stdout_error() == 0;
}

void note_with_first_report(const WatchReport& report) {
    // The note goes out once, with index 0, while every_note is repeated with each report.
    if (report.index == 0)
        for (const std::string& line : report.note) std::fprintf(stderr, "%s\n", line.c_str());
    for (const std::string& line : report.every_note) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

bool emit_text_in_pipe(const WatchReport& report, LogicOutput&) {
    // The report goes first, so a failed write ends here without printing notes for it.
    if (!write_out(report_text(report))) return false;
    note_with_first_report(report);
    return true;
}

bool wants_plain_reports(const DriverOptions& options) {
    // Text sent to an output path counts as plain too, not only the other formats.
    return options.emitter.format != ReportFormat::text || !options.emitter.output_path.empty();
}

bool emit_formatted(ReportEmitter& emitter, const WatchReport& report, LogicOutput& end) {
    // The text is built only for the text format; other formats pass an empty string.
    const std::string text = emitter.format == ReportFormat::text ? report_text(report) : std::string();
    std::string out, error_line;
    if (!emit_report(emitter, *report.report, text, out, error_line)) {
        // A failed emit leaves its message and exit code in end, whereas a failed write to
        // standard output below returns false and leaves end unchanged.
        end.err.push_back(std::move(error_line));
        end.rc = 1;
        return false;
    }
    if (!out.empty() && !write_out(out)) return false;
    note_with_first_report(report);
    return true;
}
