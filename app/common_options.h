// SPDX-License-Identifier: MIT
#pragma once
// The options every window application of the toolkit shares, the help text
// that describes them and the report of a bad option.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/draw/palette.h"

struct CommonOptions {
    const Theme* theme = nullptr;
    std::int32_t width = 0;   // 0: not given
    std::int32_t height = 0;  // 0: not given
    bool fullscreen = false;
    std::string screenshot_path;
    std::int32_t verbosity = 0;  // 1 --verbose, -1 --quiet
    std::string logging_path;
    double interval = 5.0;  // CSV logging interval in seconds
    std::string render_mode;
    bool prerender = false;
    bool live = false;  // the window samples back to back by itself
    std::vector<std::string> rest;  // left for the application, in order
};

// Filled once before any window exists; read by the window and the monitor.
extern CommonOptions common_options;

// 0 immediate, 1 dirty, 2 retained. Taken from QUARLE_RENDER_MODE on first
// use (retained when unset or unknown); the option parser may overwrite it.
int& process_render_mode();

// 0 go on, 1 done (exit 0), 2 error already reported (exit 2). The help
// tail (whole lines) is printed after the common help text wherever the
// help is printed.
int parse_common_options(int argc, const char* const* argv, const std::string& app_name,
                         const std::string& version, const std::string& app_help,
                         const std::vector<std::string>& app_options,
                         const std::vector<std::string>& log_fields, CommonOptions& options,
                         const std::string& help_tail = {});

std::string common_help_text(const std::string& app_name, const std::string& app_help,
                             const std::vector<std::string>& log_fields);

// Prints "error: <message>", the help text and the help tail to stderr;
// yields 2.
int report_option_error(std::string_view message, const std::string& app_name,
                        const std::string& app_help, const std::vector<std::string>& log_fields,
                        const std::string& help_tail = {});

// The text after the first "=" of argv[index], else the next argument
// (index then moves past it), else no value.
bool take_option_value(int argc, const char* const* argv, int& index, std::string& value);
