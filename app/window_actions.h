// SPDX-License-Identifier: MIT
#pragma once
// The window's logic actions: a LogicOutput goes to the terminal as in a
// console run, then into the output view and the two labels. The text
// rules and the entry validation are pure so they can be checked without
// a display.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "sampler/report_model.h"

struct Entry;
struct Label;
struct TextView;

// The widgets an action reads and fills; owned by the main window.
struct ActionTargets {
    Entry* top_entry = nullptr;
    Entry* interval_entry = nullptr;
    TextView* output_view = nullptr;
    Label* command_label = nullptr;
    Label* status_label = nullptr;
};

// Drops terminal control sequences and turns every byte a core font
// cannot show into "?"; keeps TAB and LF.
std::string sanitize_for_display(std::string_view text);

// Last line of sanitized out that holds something besides line feeds,
// cut to 110 characters; empty when there is none.
std::string status_line_from(std::string_view out);

// What the status label shows for an output: the last err line in full,
// else the status line of out.
std::string status_text(const LogicOutput& output);

// The same for a sample's output and its report: the last err line in
// full, else the report's last line, cut as a status line is.
std::string status_text(const LogicOutput& output, const Report& report);

// Sanitized out plus each sanitized err line with its line feed.
std::string view_text(const LogicOutput& output);

// The Sample action decided from the two entry texts: either the rows and
// the window of a sample, or a failure to show in place of one.
struct GuiSamplePlan {
    bool run = false;
    int top_n = 10;       // when run
    double window = 1.0;  // when run, seconds
    LogicOutput failure;  // when not run
    std::string command;  // command text of the failure
};
GuiSamplePlan plan_gui_sample(std::string_view top_text, std::string_view interval_text);

// The request of a plan that runs.
SampleRequest request_of(const GuiSamplePlan& plan);

// The request of Run selftest.
SampleRequest selftest_request();

using SampleRunner = std::function<SampleOutcome(const SampleRequest&)>;

// Prints output, then shows it with the command text.
void show_output(const ActionTargets& targets, const LogicOutput& output, const std::string& command);

// Shows output with the command text as show_output does, without printing.
void display_output(const ActionTargets& targets, const LogicOutput& output, const std::string& command);

// A sample's outcome: printed, then shown, its status from its report.
void show_outcome(const ActionTargets& targets, const SampleOutcome& outcome, const std::string& command);

// The same without printing.
void display_outcome(const ActionTargets& targets, const SampleOutcome& outcome, const std::string& command);

// Prints the example report and shows it; command is shown unchanged.
void show_example_data(const ActionTargets& targets, const std::string& command);

// The Sample action; runner defaults to the driver's one report.
void run_gui_sample(const ActionTargets& targets, const SampleRunner& runner = {});

// The Run selftest action; runner defaults to the driver's one report.
void run_gui_selftest(const ActionTargets& targets, const SampleRunner& runner = {});
