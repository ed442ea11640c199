// SPDX-License-Identifier: MIT
#include "app/watch_emit.h"

#include <cstdio>

#include "sampler/report.h"
#include "sampler/watch_view.h"
#include "toolkit/fs/checked_stdout.h"

bool emit_text_in_pipe(const WatchReport& report, LogicOutput&) {
    const DriverOptions& options = *report.options;
    std::string text = watch_stamp_line(report.realtime);
    append_report(text, options.top_n, options.sample_window, report.sample->total, false,
                  report.sample->processes_sampled);
    stdout_write(text);
    stdout_flush();
    if (stdout_error() != 0) return false;
    if (report.index != 0) return true;
    for (const std::string& line : report.note) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return true;
}

ReportFigures watch_report_figures(const WatchReport& report) {
    ReportFigures figures;
    // Milliseconds truncated, as the time line prints them.
    figures.time_millis = static_cast<int64_t>(report.realtime.tv_sec) * 1000 + report.realtime.tv_nsec / 1000000;
    figures.window_seconds = report.options->sample_window;
    set_sample_counts(figures, *report.sample);
    figures.disk_known = report.disk.known;
    figures.disk_read_bytes = report.disk.read_bytes;
    figures.disk_write_bytes = report.disk.write_bytes;
    figures.rows = report_rows(*report.table, report.options->top_n);
    return figures;
}
