// SPDX-License-Identifier: MIT
#pragma once
// The options of a recording and its replay: --record and --replay, which
// choose the run, and what goes with each (--keep, --max-size,
// --detail-above; --from, --to, --info).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DriverOptions;

struct RecordingOptions {
    std::string record_path;  // --record FILE
    std::string replay_path;  // --replay FILE
    int64_t keep_seconds = 7 * 86400;
    uint64_t max_bytes = 1ULL << 30;
    double detail_above = 10;  // percent of the window some task was stalled on I/O
    std::optional<int64_t> from_ms;  // UTC
    std::optional<int64_t> to_ms;
    bool to_is_clock = false;  // --to was HH:MM: the span may end after now
    bool info = false;
    std::vector<std::string> given;  // the names of the options above that were given, in order
};

// The window a recorder takes when --interval does not say: seconds.
inline constexpr double default_record_window = 10;
// The window while the machine's I/O pressure is above --detail-above.
inline constexpr double detail_window = 1;

// Whether the next window is one of detail: the share of the last window
// in which some task was stalled on I/O (0 to 1; none without
// /proc/pressure/io) above the threshold in percent, and an interval
// longer than the detail window.
bool detail_due(std::optional<double> pressure_share, double detail_above, double interval);

enum class RecordingMode { none, record, replay };

RecordingMode recording_mode(const RecordingOptions& options);

// The options of one mode given without it, or both modes: false with the
// error line ("iotally: error: --keep needs --record FILE"). A --to given
// as HH:MM that is the most recent such time before --from is the one a
// day later, so that "--from 03:00 --to 03:10" asked at 03:05 ends now.
bool recording_options_fit(RecordingOptions& options, std::string& error);

// What a recorder cannot do besides recording (--format, -n, ...), or a
// replay (--watch, --logging, ...); false with the error line. Run once
// both passes are done.
bool check_record_combination(const DriverOptions& options, std::string& error);
bool check_replay_combination(const DriverOptions& options, std::string& error);
