// SPDX-License-Identifier: MIT
#pragma once
// The terminal behind the watch view, and the only place that speaks to
// it: terminfo capabilities, the input mode, the window size. Every way
// out gives the terminal back as it was found: main screen, cursor shown,
// input mode restored, also when a fatal signal ends the process.

#include <termios.h>

#include <string>
#include <vector>

#include "app/view_keys.h"
#include "sampler/watch_view.h"

// The capabilities the view uses, expanded and padded for this terminal;
// an empty string is a capability the terminal lacks.
struct TerminalCaps {
    std::string enter_alternate;  // smcup
    std::string leave_alternate;  // rmcup
    std::string hide_cursor;      // civis
    std::string show_cursor;      // cnorm
    std::string clear;            // clear screen, cursor home
    std::string home;             // cup to row 0, column 0
    std::string clear_to_eol;     // el
    std::string clear_to_eos;     // ed
    std::string keypad_on;        // smkx: the cursor keys send what terminfo says
    std::string keypad_off;       // rmkx
    KeyStrings keys;              // what the cursor, paging and erase keys send
    // A character in the last cell of a line moves the cursor on (am
    // without xenl): the bottom line would scroll the screen.
    bool last_cell_wraps = false;
    int lines = 0;  // terminfo's size, 0 when not given
    int columns = 0;
};

struct Terminal {
    int out_fd = 1;
    int in_fd = 0;
    int mode_fd = -1;   // the terminal whose input mode is changed
    bool keys = false;  // standard input is a terminal: keys are read
    TerminalCaps caps;
    bool active = false;      // mode set and view shown
    bool mode_saved = false;  // the first entry's mode, kept for every exit
    termios saved{};
    bool needs_clear = true;  // the next frame starts from a cleared screen
};

// Standard output is a terminal and TERM names one (set, not "dumb").
bool wants_terminal_view(int out_fd, const char* term);

// Loads the capabilities of term; false with a note for the user when
// terminfo does not know it.
bool terminal_open(Terminal& terminal, int out_fd, int in_fd, const char* term, std::string& error);

// Keys without echo, one at a time, signals kept; the alternate screen,
// the hidden cursor and the keypad's transmit mode where the terminal has
// them. False when the output
// cannot be written (errno set); the terminal is then restored.
bool terminal_enter(Terminal& terminal);

// Main screen back, cursor shown, keypad as it was, input mode as it was
// at the first entry. Does nothing when not active.
void terminal_leave(Terminal& terminal);

// Rows and columns now: the kernel's window size, else terminfo's, else
// 24 by 80.
ScreenSize terminal_size(const Terminal& terminal);

// The columns the view may fill on every line without scrolling.
int terminal_usable_columns(const Terminal& terminal, int columns);

// Replaces what the screen shows with lines (each already fit to the
// width, at most one per row). False when the output cannot be written
// (errno set).
bool terminal_draw(Terminal& terminal, const std::vector<std::string>& lines);

// Bytes waiting on the key input, at most size of them; 0 at end of input,
// -1 on an error (errno set).
int terminal_read_keys(const Terminal& terminal, char* buffer, int size);
