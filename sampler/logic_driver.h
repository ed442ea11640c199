// SPDX-License-Identifier: MIT
#pragma once
// The console program proper: options, optional console log, one sample,
// one report. Never prints and never exits.

#include <string>
#include <vector>

#include "sampler/driver_options.h"
#include "sampler/logic_output.h"
#include "sampler/proc_sampler.h"
#include "sampler/report_emitter.h"
#include "sampler/report_model.h"
#include "sampler/sampling_run.h"

LogicOutput run_logic(const std::vector<std::string>& args);

// The same with the /proc root to sample and the /sys root whose block
// devices count for the whole-disk figure, for tests.
LogicOutput run_logic(const std::vector<std::string>& args, const std::string& proc_root,
                      const std::string& sys_root = "/sys");

LogicOutput run_logic(const std::vector<std::string>& args, const SamplerRoots& roots);

// One report asked for with typed values, as the window's Sample and Run
// selftest actions ask for it and run_logic does after its options.
struct SampleRequest {
    ReportSettings settings;
    double window = 1.0;  // the window asked for, seconds
    bool selftest = false;
};

// The report, its text and its notes in output (out and err), or the
// "/proc" failure in output with rc 1 and sampled false. Touches no
// process-wide state, so it runs on any thread.
struct SampleOutcome {
    bool sampled = false;
    Report report;
    LogicOutput output;
};
SampleOutcome take_one_report(const SampleRequest& request, const SamplerRoots& roots);

// Largest "--count" a watch run accepts.
inline constexpr int max_watch_count = 1000000000;
// Largest "-n": more rows than any machine has processes.
inline constexpr int max_top_n = 1000000;

// First pass: window options, logging, interval, the -n count, verbosity,
// watch, count, format and output file, which must not be the log. False
// with an error line and rc 2 in output.
bool parse_first_pass(const std::vector<std::string>& args, DriverOptions& options, LogicOutput& output);

// Help or version from the forwarded arguments; true when it answered.
bool answer_help(const DriverOptions& options, LogicOutput& output);

// Second pass over the forwarded arguments: -n, --interval, --selftest.
// False with an error line and rc 2 in output.
bool parse_second_pass(DriverOptions& options, LogicOutput& output);

// A user name or uid digits as a uid; false when there is no such user.
bool parse_user(const std::string& text, uint32_t& uid);

// The line a verbose run ("-v") writes about its console options.
std::string console_options_line(const DriverOptions& options);

// --sort wait ranks by a figure only delay accounting gives: false with
// the error line and rc 2 in output when <proc_root>'s setting is off.
bool check_wait_sort(const DriverOptions& options, const std::string& proc_root, LogicOutput& output);

// A watch run cannot also be the self-test, and its Prometheus form needs
// an output file; false with the error line and rc 2 in output.
bool check_watch_combination(const DriverOptions& options, LogicOutput& output);
