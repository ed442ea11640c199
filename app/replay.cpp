// SPDX-License-Identifier: MIT
#include "app/replay.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/replay_view.h"
#include "app/terminal.h"
#include "app/watch_emit.h"
#include "sampler/clean_text.h"
#include "sampler/logic_driver.h"
#include "sampler/recording_reader.h"
#include "sampler/refusal_note.h"
#include "sampler/replay_reports.h"
#include "sampler/report.h"
#include "sampler/typed_values.h"
#include "sampler/watch_view.h"
#include "toolkit/fs/checked_stdout.h"

namespace {

// Far enough to hold every recorded time, near enough not to overflow.
constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min() / 4;
// Stands in for a --to that was not given, as kEarliest does for --from.
constexpr int64_t kLatest = std::numeric_limits<int64_t>::max() / 4;

// What one run carries from step to step. end collects the final output and status; what option
// parsing has to say is kept apart, because it is printed before the replay starts.
struct Replay {
    DriverOptions options;
    RecordingReader reader;
    WindowSpan span;
    LogicOutput end;
};

// Returns false in every case, so a caller can report and give up in one return statement. Lines
// add up in err, while rc keeps the last status set.
bool fail(LogicOutput& output, std::string line, int rc) {
    output.err.push_back(std::move(line));
    output.rc = rc;
    return false;
}

const std::string& path_of(const Replay& replay) { return replay.options.recording.replay_path; }

// False means that output is already the whole answer, either help or an option error, and no
// recording is opened. Help is answered before the second pass, so an error found there cannot
// hide it.
bool prepare(Replay& replay, const std::vector<std::string>& args, LogicOutput& output) {
    DriverOptions& options = replay.options;
    if (!parse_first_pass(args, options, output)) return false;
    if (answer_help(options, output)) return false;
    if (options.verbosity == 1) output.err.push_back(console_options_line(options));
    if (!parse_second_pass(options, output)) return false;
    std::string error;
    // error is moved into the output only when the check failed; the status is then 2.
    return check_replay_combination(options, error) || fail(output, std::move(error), 2);
}

bool open(Replay& replay) {
    std::string error;
    if (!reader_open(replay.reader, path_of(replay), error)) return fail(replay.end, std::move(error), 1);
    const RecordingOptions& recording = replay.options.recording;
    // One limit is enough to select by time, with the open side replaced by a far limit. Without
    // limits the span is the whole recording. A span whose first is 0 holds no window.
    replay.span = recording.from_ms || recording.to_ms
                      ? reader_windows_between(replay.reader, recording.from_ms.value_or(kEarliest),
                                               recording.to_ms.value_or(kLatest))
                      : reader_span(replay.reader);
    return true;
}

std::string local_or(const std::optional<int64_t>& millis, const char* otherwise) {
    return millis ? format_local_time(*millis) : otherwise;
}

// Nothing to show: where the asked span lies against what the file holds.
bool no_windows(Replay& replay) {
    const RecordingOptions& recording = replay.options.recording;
    const WindowSpan all = reader_span(replay.reader);
    // Stays as it is when the recording is empty or its first or last window cannot be read.
    std::string held = "it holds none";
    RecordedWindow first, last;
    if (all.first != 0 && reader_window(replay.reader, all.first, first) && reader_window(replay.reader, all.last, last))
        held = "it holds " + format_local_time(first.start_ms) + " to " + format_local_time(last.end_ms);
    return fail(replay.end,
                format_to_string("iotally: error: recording %s holds no window from %s to %s (%s)",
                                 path_of(replay).c_str(), local_or(recording.from_ms, "its start").c_str(),
                                 local_or(recording.to_ms, "its end").c_str(), held.c_str()),
                1);
}

// sqlite3_errmsg() describes the latest call on the connection, so this has to run right after the
// read that failed, before another query.
bool cannot_read(Replay& replay) {
    return fail(replay.end,
                format_to_string("iotally: error: cannot read recording %s: %s", path_of(replay).c_str(),
                                 sqlite3_errmsg(replay.reader.db)),
                1);
}

std::string window_line(const char* name, const RecordedWindow& window) {
    return format_to_string("%s: %s to %s (window %lld, %.1f s)\n", name, format_local_time(window.start_ms).c_str(),
                            format_local_time(window.end_ms).c_str(), static_cast<long long>(window.id),
                            window.seconds);
}

void print_info(Replay& replay) {
    RecordingInfo info;
    if (!reader_info(replay.reader, info)) {
        cannot_read(replay);
        return;
    }
    std::string& out = replay.end.out;
    out += "recording: " + clean_text(path_of(replay)) + format_to_string(" (schema %d)\n", info.schema);
    out += format_to_string("windows: %lld\n", static_cast<long long>(info.windows));
    // An empty recording has no first or last window to print.
    if (info.windows > 0) {
        out += window_line("first", info.first);
        out += window_line("last", info.last);
    }
    for (const RecordingGap& gap : info.gaps)
        out += format_to_string("gap: %s to %s (%s) after window %lld\n", format_local_time(gap.from_ms).c_str(),
                                format_local_time(gap.to_ms).c_str(),
                                format_duration(static_cast<double>(gap.to_ms - gap.from_ms) / 1000).c_str(),
                                static_cast<long long>(gap.after_id));
    out += format_to_string("windows dropped: %lld\n", static_cast<long long>(info.windows_dropped));
    // The total is the file plus its write-ahead log: 4096 and 1024 bytes are printed as 5120.
    out += format_to_string("size: %llu bytes (file %llu, write-ahead log %llu)\n",
                            static_cast<unsigned long long>(info.file_bytes + info.log_bytes),
                            static_cast<unsigned long long>(info.file_bytes),
                            static_cast<unsigned long long>(info.log_bytes));
}

// Verbosity -1 silences the notes; errors do not pass through here and are still reported.
std::vector<std::string> notes_of(const Replay& replay, const Report& report) {
    if (replay.options.verbosity == -1) return {};
    return refusal_note(report);
}

// One report for the whole span.
void print_range(Replay& replay) {
    RecordedWindow sum;
    if (!reader_range(replay.reader, replay.span, sum)) {
        cannot_read(replay);
        return;
    }
    ReplayLabels labels;
    const Report report = replay_range_report(labels, sum, replay.options.settings);
    std::string text;
    // The heading and the text are built for the text format only; for other formats text stays
    // empty and emit_report() works from the report itself. The window count includes both ends,
    // so ids 5 to 8 make 4 windows.
    if (replay.options.emitter.format == ReportFormat::text) {
        text = format_to_string("# %s to %s, %lld windows\n", format_local_time(sum.start_ms).c_str(),
                                format_local_time(sum.end_ms).c_str(),
                                static_cast<long long>(replay.span.last - replay.span.first + 1));
        append_text_report(text, report);
    }
    std::string error_line;
    if (!emit_report(replay.options.emitter, report, text, replay.end.out, error_line)) {
        fail(replay.end, std::move(error_line), 1);
        return;
    }
    // Reached only once the report was emitted, so a failed write leaves just its error line.
    for (std::string& line : notes_of(replay, report)) replay.end.err.push_back(std::move(line));
}

// Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
timespec realtime_of(int64_t millis) { return {static_cast<time_t>(millis / 1000), (millis % 1000) * 1000000}; }

// Every window's report, as a watch run prints them in a pipe.
void print_each(Replay& replay) {
    // Lives across all windows of the run, as each report is made from this one sequence in the
    // order the reader delivers them.
    ReplaySequence sequence;
    int index = 0;
    const bool read = reader_each_window(replay.reader, replay.span, [&](const RecordedWindow& window) {
        const Report report = replay_next_report(sequence, window, replay.options.settings);
        WatchReport watch;
        // A report carries the time its window ended, not the time of the replay.
        watch.realtime = realtime_of(window.end_ms);
        watch.options = &replay.options;
        // watch points at report, which lives only for this call, so the emitters have to be done
        // with it when they return.
        watch.report = &report;
        watch.note = notes_of(replay, report);
        watch.index = index++;
        if (wants_plain_reports(replay.options)) return emit_formatted(replay.options.emitter, watch, replay.end);
        return emit_text_in_pipe(watch, replay.end);
    });
    if (!read) cannot_read(replay);
}

// The full-screen view where standard output is a terminal and no format
// or file asks for reports; false when it cannot be had.
bool view(Replay& replay) {
    const char* term = std::getenv("TERM");
    // 1 is the descriptor of standard output, which has to be a terminal for the view.
    if (wants_plain_reports(replay.options) || !wants_terminal_view(1, term)) return false;
    Terminal terminal;
    std::string note;
    if (!terminal_open(terminal, 1, 0, term, note)) {
        // Printed at once, not kept in end, so that it comes before the reports print_each() then
        // prints instead.
        std::fprintf(stderr, "%s\n", note.c_str());
        return false;
    }
    run_replay_view(replay.reader, replay.options, replay.span, terminal, replay.end);
    terminal_leave(terminal);
    // True even if the view ended with an error: the error is in end, and reports must not follow
    // the view.
    return true;
}

void replay_recording(Replay& replay) {
    const RecordingOptions& recording = replay.options.recording;
    // Comes before the check for an empty span, because --info also has an answer for a recording
    // without windows.
    if (recording.info) return print_info(replay);
    if (replay.span.first == 0) {
        no_windows(replay);
        return;
    }
    // Two limits ask for one summed report, in a terminal too; with one limit or none the windows
    // are shown singly.
    if (recording.from_ms && recording.to_ms) return print_range(replay);
    if (!view(replay)) print_each(replay);
}

}  // namespace

LogicOutput run_replay(const std::vector<std::string>& args) {
    Replay replay;
    LogicOutput output;
    if (!prepare(replay, args, output)) return output;
    // Prints what the option passes left, such as the options line, before any report or the
    // full-screen view.
    print_output(output);
    if (open(replay)) replay_recording(replay);
    // Runs after a failed open as well.
    reader_close(replay.reader);
    // output was printed above, so only what the replay itself gathered is returned.
    return std::move(replay.end);
}
