// SPDX-License-Identifier: MIT
#pragma once
// What the entry does with a parsed command line: a logic command, a
// console run of the driver with its arguments, or the window. Pure, so
// that every row of the dispatch can be checked without running anything.

#include <string>
#include <vector>

#include "app/common_options.h"

enum class DispatchKind {
    unknown_logic,  // "--logic" without a known command
    example,        // "--logic mock"
    console,        // run_logic with args
    window,         // open the display and run the window
    refused,        // a window-only request that cannot become a console run
};

struct DispatchPlan {
    DispatchKind kind = DispatchKind::window;
    std::vector<std::string> args;  // for a console run; for a refusal, its line
};

// raw: argv[1..] as given; options: the common parser's result.
DispatchPlan plan_dispatch(const std::vector<std::string>& raw, const CommonOptions& options, bool display_set);
