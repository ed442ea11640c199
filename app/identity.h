// SPDX-License-Identifier: MIT
#pragma once
// The application's identity as the common option parser takes it. The log
// fields also name the columns the window's CSV log opens with, so both
// users read them from here.

#include <string>
#include <vector>

inline const std::string kAppName = "iotally";
inline const std::string kAppVersion = IOTALLY_VERSION;
inline const std::string kAppHelp =
    "app options: --logic --selftest (common options come first; --logic ... is verbatim)";
// Accepted as application options; an entry ending in "=" is a prefix.
inline const std::vector<std::string> kAppOptions = {"--logic",  "--logic=", "--selftest", "--selftest=",
                                                     "--watch",  "--count",  "--count=",   "--format",
                                                     "--format=", "--output", "--output="};
// Lines printed after the common help text.
inline const std::string kAppHelpTail =
    "watch options (console, with or without a display):\n"
    "  --watch                a report for every window, full screen in a terminal\n"
    "  --count N              stop after N reports (implies --watch)\n"
    "output options (console, with or without a display):\n"
    "  --format FORMAT        text (default), json, csv or prometheus\n"
    "  --output FILE          write each report to FILE, replaced whole, mode 0644\n";
// The sampled values the CSV log carries; a non-empty list enables
// "--logging" and "--interval" in the common parser.
inline const std::vector<std::string> kLogFields = {"disk_read_sectors", "disk_write_sectors"};
