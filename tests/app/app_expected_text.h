// SPDX-License-Identifier: MIT
#pragma once
// Texts the program must print byte for byte, written out independently of
// the code that builds them.

#include <string>

#include "tests/support/expected_help.h"

// The common help as the parser prints it when the application adds no tail. The tests compare it
// whole, on stdout for --help and on stderr after an option error, and cut the block shared by all
// apps out of it by searching for "common options:" and "  --logging FILE.csv", so both must stay
// findable.
inline constexpr const char* kIotallyHelp =
    "usage: iotally [common options] [app options]\n"
    "app options: --logic --selftest (common options come first; --logic ... is verbatim)\n"
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; QUARLE_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         QUARLE_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n"
    "  --logging FILE.csv     CSV log (append; header timestamp,app,event,disk_read_sectors,disk_write_sectors)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
    "  --live                 window samples by itself, with a disk throughput graph\n";

// Lines the program adds after the common help text, and the whole help it
// prints.
inline const std::string kIotallyHelpTail = std::string(
    "watch options (console, with or without a display):\n"
    "  --watch                a report for every window, full screen in a terminal\n"
    "  --count N              stop after N reports (implies --watch)\n"
    "output options (console, with or without a display):\n"
    "  --format FORMAT        text (default), json, csv or prometheus\n"
    "  --output FILE          write each report to FILE, replaced whole, mode 0644\n")
    + kReportAndRecordingHelp;
// Joined at start-up from kIotallyHelpTail, which has to be defined above it so that it is built
// first.
inline const std::string kIotallyProgramHelp = std::string(kIotallyHelp) + kIotallyHelpTail;

// Expected on stdout for a bare --theme, and on stderr below the message for an unknown theme.
// Each name is padded to 21 columns before its description.
inline constexpr const char* kThemeListing =
    "Available themes (--theme <name> or QUARLE_THEME=<name>):\n"
    "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
    "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
    "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. (dark)\n"
    "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
    "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. (dark)\n"
    "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
    "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
    "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
    "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
    "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
    "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
    "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";

inline constexpr const char* kExampleReport =
    "total disk I/O in sample: 15.8 MB/s\n"
    "  1234 postgres           R   8.0 MB/s  W   2.0 MB/s |##############################|\n"
    "  2345 app-server         R   1.0 MB/s  W   4.0 MB/s |###############---------------|\n"
    "  3456 systemd-journal    R    0.0 B/s  W 512.0 kB/s |#-----------------------------|\n"
    "  4567 backup             R 256.0 kB/s  W    0.0 B/s |------------------------------|\n"
    "example disk I/O, postgres busiest\n";
