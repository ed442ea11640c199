// SPDX-License-Identifier: MIT
#pragma once
// Reports made of recorded windows, as a live run makes them of its
// window data: one window, a window with the totals of a span for the
// view's totals, and windows one after the other with their totals since
// the first. A process keeps one identity (its serial here) for its boot,
// pid and start time, so its totals add up across recorder runs.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "sampler/cgroup_reader.h"
#include "sampler/recorded_window.h"
#include "sampler/report_model.h"
#include "sampler/sampling_run.h"

struct ReplayLabels {
    std::map<std::tuple<std::string, int32_t, std::optional<uint64_t>>, uint64_t> serials;
    // Every recorded cgroup path met, as the groups of each kind it is in;
    // entry 0 stands for a row without one, as the top.
    CgroupTable cgroups;
    std::unordered_map<uint32_t, std::string> users;
    std::function<std::string(uint32_t)> user_of;  // the name of a uid now; user_name_of by default
};

// A recorded window as window data, its rows with their serials and users.
WindowData replay_window_data(ReplayLabels& labels, const RecordedWindow& window);

// What reports of replayed windows need: rows are labelled already, and
// totals come with the data.
RunNeeds replay_needs();

// The report of one window under the settings.
Report replay_report(ReplayLabels& labels, const RecordedWindow& window, const ReportSettings& settings);

// The report of a window whose totals are those of a span (sum, from
// reader_range): with settings.accumulate the span's, else the window's.
Report replay_report_with_totals(ReplayLabels& labels, const RecordedWindow& window, const RecordedWindow& sum,
                                 const ReportSettings& settings);

// The report of a span summed up: bytes and rates over its seconds.
Report replay_range_report(ReplayLabels& labels, const RecordedWindow& sum, const ReportSettings& settings);

// Windows one after the other: each next window's data, with the totals
// since the first one fed.
struct ReplaySequence {
    ReplayLabels labels;
    WindowData data;
    bool started = false;
};
Report replay_next_report(ReplaySequence& sequence, const RecordedWindow& window, const ReportSettings& settings);
