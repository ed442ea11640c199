// SPDX-License-Identifier: MIT
#pragma once
// The options that choose a report's rows, declared once: name, value,
// help line and the runs that take them. The console driver parses them
// from this table into typed values, the entry admits them at top level
// in both forms (--x V and --x=V), and the help texts, the man page and
// the completion are checked against it.

#include <span>
#include <string>
#include <string_view>

#include "sampler/driver_options.h"

// The runs an option belongs to.
enum OptionRuns : unsigned {
    one_shot_runs = 1u << 0,
    watch_runs = 1u << 1,
    console_runs = one_shot_runs | watch_runs,
    record_runs = 1u << 2,
    replay_runs = 1u << 3,
};

struct DeclaredOption {
    const char* name;   // "--sort"
    const char* value;  // what the value is called in the help ("KEY"); nullptr for a flag
    const char* help;   // the help line's text after the name column
    const char* missing;  // the error when the value is missing (values only)
    unsigned runs;
    // Takes the value (empty for a flag) into options; false with the
    // error line.
    bool (*apply)(const std::string& value, DriverOptions& options, std::string& error);
};

std::span<const DeclaredOption> declared_options();

// The help line of an option: two spaces, the name and value in 23
// columns, the text.
std::string declared_help_line(const DeclaredOption& option);

// Every declared option's help line, under a heading line.
std::string declared_help_text();

// The declared option that arg names ("--sort", "--sort=..."); nullptr
// when none does.
const DeclaredOption* declared_option_for(std::string_view arg);
