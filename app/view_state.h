// SPDX-License-Identifier: MIT
#pragma once
// What the user has asked the terminal view for, and what each key does to
// it. Pure: a key changes this state and says what the loop must do; the
// screen is drawn again from the last report, without reading /proc.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/view_keys.h"
#include "sampler/report_model.h"

enum class Prompt { none, filter, user, time };

struct ViewState {
    ReportSettings settings;    // sort, totals, every process, filters and -n
    bool paused = false;        // the numbers hold; sampling goes on
    bool show_command = true;   // COMMAND shows the command line, else the name; GROUP the name, else the busiest process
    bool help = false;          // the help overlay is open
    Prompt prompt = Prompt::none;
    std::string prompt_text;    // what was typed at the open prompt
    std::string message;        // one line for the status bar, until the next key
    int scroll = 0;             // the first row shown
    int page = 1;               // rows the last screen had room for
    int rows = 0;               // rows of the last report
    // A replay: the recording's keys move between windows, and pause and
    // the window's length have no meaning. position says where it is.
    bool replay = false;
    std::string position;
};

// What the loop does after a key.
struct KeyEffect {
    bool redraw = false;
    bool quit = false;
    bool pause_changed = false;  // p: hold, or let go of, the shown report
    double window_factor = 1;    // + doubles, - halves the window from the next one
    int step_windows = 0;        // replay: [ and ] go one window back and on
    int step_hours = 0;          // replay: { and } one hour
    std::optional<std::string> jump_to;  // replay: the time typed after T
};

// Finds the uid of a user name or uid digits; false when there is none.
using UserLookup = std::function<bool(std::string_view name, uint32_t& uid)>;

KeyEffect apply_key(ViewState& view, const Key& key, const UserLookup& lookup);

// The scroll position kept within the rows and the page.
void clamp_scroll(ViewState& view);

// The window after + or -, within 0.1 s and 3600 s.
double scaled_window(double window, double factor);
