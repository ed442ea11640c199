// SPDX-License-Identifier: MIT
#pragma once
// The console driver's options of one call, as its passes fill them.

#include <string>
#include <vector>

#include "sampler/recording_options.h"
#include "sampler/report_emitter.h"
#include "sampler/report_model.h"

struct DriverOptions {
    bool help_requested = false;
    std::string logging_path;
    double logging_interval = 5.0;
    int verbosity = 0;
    std::vector<std::string> forwarded;
    ReportSettings settings;   // -n and the row choices
    bool top_n_given = false;  // -n was given: the view shows at most that many rows
    double sample_window = 1.0;
    bool selftest = false;
    bool watch = false;  // "--watch", or implied by "--count"
    int count = 0;       // reports before a watch run stops; 0 runs until stopped
    ReportEmitter emitter;  // "--format" and "--output"
    RecordingOptions recording;  // "--record", "--replay" and their options
};
