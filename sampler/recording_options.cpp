// SPDX-License-Identifier: MIT
#include "sampler/recording_options.h"

#include <algorithm>

#include "sampler/driver_options.h"

namespace {

// Works out whether a run records, replays or does neither, and refuses options that do not go
// together. recording_options_fit judges by the names the user gave and may move the end of the
// span by a day; the two combination checks judge the wider driver options through none_of. A
// refusal passes through refuse, which writes the error line and returns false, so a check can
// return its result directly. recording_mode would pick record if both paths were set, a case
// recording_options_fit refuses.
constexpr const char* record_only[] = {"--keep", "--max-size", "--detail-above"};
constexpr const char* replay_only[] = {"--from", "--to", "--info"};

// Goes by the names given and not by the values, so an option written out with its default value
// still counts.
bool given(const RecordingOptions& options, const char* name) {
    return std::find(options.given.begin(), options.given.end(), name) != options.given.end();
}

bool refuse(std::string& error, const std::string& line) {
    error = "iotally: error: " + line;
    return false;
}

// The first option of the console run that a mode has no use for.
struct Unwanted {
    bool given;
    const char* name;
};

// Stops at the first entry that holds, so the order of a caller's list decides which conflict is
// named when there are several.
bool none_of(std::initializer_list<Unwanted> options, const char* mode, std::string& error) {
    for (const Unwanted& option : options)
        if (option.given) return refuse(error, std::string(mode) + " cannot be combined with " + option.name);
    return true;
}

bool interval_given(const DriverOptions& options) {
    return std::find(options.forwarded.begin(), options.forwarded.end(), "--interval") != options.forwarded.end();
}

}  // namespace

bool detail_due(std::optional<double> pressure_share, double detail_above, double interval) {
    // Both comparisons are strict. With a threshold of 10 and an interval of 10 s, a share of 0.12
    // gives 12 and is due, while one of exactly 10 percent is not. An interval of 1 s is never
    // due, as the detail window would be no shorter.
    return pressure_share && *pressure_share * 100 > detail_above && interval > detail_window;
}

RecordingMode recording_mode(const RecordingOptions& options) {
    if (!options.record_path.empty()) return RecordingMode::record;
    if (!options.replay_path.empty()) return RecordingMode::replay;
    return RecordingMode::none;
}

bool recording_options_fit(RecordingOptions& options, std::string& error) {
    const bool record = !options.record_path.empty();
    const bool replay = !options.replay_path.empty();
    if (record && replay) return refuse(error, "--record and --replay cannot be combined");
    for (const char* name : record_only)
        if (!record && given(options, name)) return refuse(error, std::string(name) + " needs --record FILE");
    for (const char* name : replay_only)
        if (!replay && given(options, name)) return refuse(error, std::string(name) + " needs --replay FILE");
    constexpr int64_t day_ms = 86400 * 1000;
    // Only a clock time less than or exactly one day early is moved. With from at 100,000,000 and
    // to at 20,000,000, a day more gives 106,400,000, which is past from, so to moves. With to at
    // 10,000,000 the sum is 96,400,000, still before from: it stays and is refused below.
    if (options.from_ms && options.to_ms && options.to_is_clock && *options.to_ms < *options.from_ms &&
        *options.to_ms + day_ms >= *options.from_ms)
        *options.to_ms += day_ms;
    // This must follow the shift, or a span across midnight would be refused. Equal ends pass.
    if (options.from_ms && options.to_ms && *options.from_ms > *options.to_ms)
        return refuse(error, "--from is after --to");
    return true;
}

// Most entries test a value, not whether the option was written, so --sort total or --format text
// passes. -n has a flag of its own, since its number alone does not tell whether it was given.
bool check_record_combination(const DriverOptions& options, std::string& error) {
    // A recording holds every process that moved bytes; a replay chooses
    // and ranks them.
    return none_of({{options.emitter.format != ReportFormat::text, "--format"},
                    {!options.emitter.output_path.empty(), "--output"},
                    {options.selftest, "--selftest"},
                    {options.top_n_given, "-n"},
                    {options.settings.sort != SortKey::total, "--sort"},
                    {options.settings.all, "--all"},
                    {options.settings.accumulate, "--accumulate"},
                    {options.settings.group != GroupKind::process, "--group"},
                    {!options.logging_path.empty(), "--logging"}},
                   "--record", error);
}

bool check_replay_combination(const DriverOptions& options, std::string& error) {
    const RecordingOptions& recording = options.recording;
    if (!none_of({{options.count > 0, "--count"},
                  {options.watch, "--watch"},
                  {!options.logging_path.empty(), "--logging"},
                  {options.selftest, "--selftest"},
                  {interval_given(options), "--interval"}},
                 "--replay", error))
        return false;
    // --info narrows a replay further: these options are fine for a plain replay and are refused
    // only with it. The test comes second, so a conflict with --replay itself is named first.
    if (recording.info && !none_of({{recording.from_ms.has_value(), "--from"},
                                    {recording.to_ms.has_value(), "--to"},
                                    {options.emitter.format != ReportFormat::text, "--format"},
                                    {!options.emitter.output_path.empty(), "--output"}},
                                   "--info", error))
        return false;
    // Expositions one after another are not one exposition.
    if (options.emitter.format == ReportFormat::prometheus && !(recording.from_ms && recording.to_ms))
        return refuse(error, "--format prometheus with --replay needs --from and --to");
    return true;
}
