// SPDX-License-Identifier: MIT
#pragma once
// The per-report step of a watch run in a pipe or a file. The loop takes
// the readings and hands every report to one emitter, chosen once when the
// run starts: the full-screen view on a terminal, or the reports one after
// the other here.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "sampler/report_emitter.h"
#include "sampler/report_model.h"

// One report as every emitter sees it. The pointers stay valid for the
// call only.
struct WatchReport {
    timespec realtime{};  // the second reading, on the real-time clock
    const DriverOptions* options = nullptr;
    const Report* report = nullptr;
    std::vector<std::string> note;  // the refusal note; empty when none or quiet
    std::vector<std::string> every_note;  // the notes of every report (exit records lost); empty when quiet
    int index = 0;                  // 0 for the run's first report
};

// Emits one report. False ends the run; an emitter that has a reason puts
// its line in end.err and its status in end.rc, one whose standard output
// failed leaves both to the console run's end, which reports that.
using WatchEmit = std::function<bool(const WatchReport& report, LogicOutput& end)>;

// The report as a one-shot report prints it, after "# " and the UTC time
// with milliseconds, flushed at once; the note goes to standard error
// with the first report only, the notes of every report after each.
bool emit_text_in_pipe(const WatchReport& report, LogicOutput& end);

// A format other than text, or an output file: the reports go as in a pipe,
// never to the full-screen view.
bool wants_plain_reports(const DriverOptions& options);

// The report through the run's emitter (format and output file): JSON
// Lines or CSV rows under one header on standard output, or the output
// file replaced; the text form keeps its time line. The note goes to
// standard error with the first report. A file that cannot be written ends
// the run with its error line and status 1.
bool emit_formatted(ReportEmitter& emitter, const WatchReport& report, LogicOutput& end);
