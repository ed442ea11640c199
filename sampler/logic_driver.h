// SPDX-License-Identifier: MIT
#pragma once
// The console program proper: options, optional console log, one sample,
// one report. Never prints and never exits.

#include <string>
#include <vector>

#include "sampler/logic_output.h"
#include "sampler/proc_sampler.h"
#include "sampler/report_emitter.h"

LogicOutput run_logic(const std::vector<std::string>& args);

// The same with the /proc root to sample and the /sys root whose block
// devices count for the whole-disk figure, for tests.
LogicOutput run_logic(const std::vector<std::string>& args, const std::string& proc_root,
                      const std::string& sys_root = "/sys");

// The same sampling into a table of the caller's instead of sample_table,
// so that a sample can run on another thread than the one that shows it.
LogicOutput run_logic(const std::vector<std::string>& args, std::vector<SampleRecord>& table,
                      const std::string& proc_root = "/proc", const std::string& sys_root = "/sys");

// Option state of one call.
struct DriverOptions {
    bool help_requested = false;
    std::string logging_path;
    double logging_interval = 5.0;
    int verbosity = 0;
    std::vector<std::string> forwarded;
    int top_n = 10;
    double sample_window = 1.0;
    bool selftest = false;
    bool watch = false;  // "--watch", or implied by "--count"
    int count = 0;       // reports before a watch run stops; 0 runs until stopped
    ReportEmitter emitter;  // "--format" and "--output"
};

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

// The line a verbose run ("-v") writes about its console options.
std::string console_options_line(const DriverOptions& options);

// A watch run cannot also be the self-test, and its Prometheus form needs
// an output file; false with the error line and rc 2 in output.
bool check_watch_combination(const DriverOptions& options, LogicOutput& output);
