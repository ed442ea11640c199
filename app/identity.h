// SPDX-License-Identifier: MIT
#pragma once
// The application's identity as the common option parser takes it. The log
// fields also name the columns the window's CSV log opens with, so both
// users read them from here.

#include <string>
#include <vector>

#include "sampler/option_table.h"

inline const std::string kAppName = "iotally";
inline const std::string kAppVersion = IOTALLY_VERSION;
inline const std::string kAppHelp =
    "app options: --logic --selftest (common options come first; --logic ... is verbatim)";
// Accepted as application options; an entry ending in "=" is a prefix.
inline const std::vector<std::string> kFixedAppOptions = {"--logic",  "--logic=", "--selftest", "--selftest=",
                                                     "--watch",  "--count",  "--count=",   "--format",
                                                     "--format=", "--output", "--output="};
// Lines printed after the common help text.
inline const std::string kFixedAppHelpTail =
    "watch options (console, with or without a display):\n"
    "  --watch                a report for every window, full screen in a terminal\n"
    "  --count N              stop after N reports (implies --watch)\n"
    "output options (console, with or without a display):\n"
    "  --format FORMAT        text (default), json, csv or prometheus\n"
    "  --output FILE          write each report to FILE, replaced whole, mode 0644\n";
// The sampled values the CSV log carries; a non-empty list enables
// "--logging" and "--interval" in the common parser.
inline const std::vector<std::string> kLogFields = {"disk_read_sectors", "disk_write_sectors"};

// The fixed list and every declared report option, in both forms where it
// takes a value (--sort KEY and --sort=KEY).
inline std::vector<std::string> app_options() {
    std::vector<std::string> options = kFixedAppOptions;
    for (const DeclaredOption& option : declared_options()) {
        options.emplace_back(option.name);
        if (option.value != nullptr) options.push_back(std::string(option.name) + "=");
    }
    return options;
}

// The fixed help tail, then the declared options' lines.
inline std::string app_help_tail() { return kFixedAppHelpTail + declared_help_text(); }

inline const std::vector<std::string> kAppOptions = app_options();
inline const std::string kAppHelpTail = app_help_tail();
