// SPDX-License-Identifier: MIT
#pragma once
// Runs the common option parser in-process with this program's identity and
// collects its return value and both streams.

#include <cstdlib>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "app/identity.h"
#include "tests/app/stream_capture.h"
#include "toolkit/draw/rounded_style.h"

struct ParseRun {
    int rc = -1;
    std::string out;
    std::string err;
};

// The program's own identity by default; a test may change it, for example
// to an app that does not log to reach the "not supported" paths.
struct TestIdentity {
    std::string name = kAppName;
    std::string help = kAppHelp;
    std::vector<std::string> app_options = kAppOptions;
    std::vector<std::string> log_fields = kLogFields;
    std::string help_tail;
};

inline ParseRun parse_args(const std::vector<std::string>& args, const TestIdentity& id = {}) {
    std::vector<std::string> words = {id.name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);
    ParseRun run;
    FdCapture out(1);
    FdCapture err(2);
    run.rc = parse_common_options(static_cast<int>(words.size()), argv.data(), id.name, kAppVersion,
                                  id.help, id.app_options, id.log_fields, common_options, id.help_tail);
    run.err = err.finish();
    run.out = out.finish();
    return run;
}

// Every process-wide thing the parser touches back to its start value.
inline void reset_parser_state() {
    unsetenv("QUARLE_THEME");
    unsetenv("QUARLE_ROUNDED");
    common_options = CommonOptions{};
    current_theme = nullptr;
    window_theme = nullptr;
    rounded_style() = RoundedStyle{};
}
