// SPDX-License-Identifier: MIT
#pragma once
// Helpers for tests that drive the window: finding it on the test's X
// server, reading its geometry and pixels, sending it client messages, and
// input through XTEST with xdotool.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

inline constexpr const char* kWindowTitle = "iotally - util_panekit";

// Absolute path of a program found on PATH, empty when missing.
std::string find_program(const std::string& name);

// Runs a program found on PATH (xdotool, python3) and waits for it.
ProcessResult run_tool(const std::vector<std::string>& argv);

// Polls until the predicate holds or the time runs out.
bool wait_until(const std::function<bool()>& done, double timeout_seconds);

// The test's own connection to the server named by DISPLAY.
struct TestDisplay {
    Display* display = nullptr;
    TestDisplay();
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;
};

// A viewable top-level window with this exact title, not in exclude; 0 when
// none shows up in time.
Window find_top_level(Display* display, const std::string& title, double timeout_seconds,
                      const std::vector<Window>& exclude = {});

// One run of the built program with its window, found by its title. A run
// the test did not close itself is stopped when the test is done with it.
struct WindowRun {
    RunningProcess process;
    Window window = 0;
    WindowRun(Display* display, const std::vector<std::string>& args);
    ~WindowRun();
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;
    // Asks the window to close as a window manager would; the run's end.
    ProcessResult close(Display* display);
};

// Windows of parallel runs all open at the same place, and a covered
// window reads back black: the next window with the title, not in seen, is
// moved to a slot of its own and added to seen. 0 when none shows up.
Window find_and_place(Display* display, std::vector<Window>& seen);

// Counts the windows mapped anywhere on the server while it watches, on a
// connection of its own.
struct MapWatcher {
    TestDisplay x;
    MapWatcher();
    int maps();
};

// True while the window id still exists on the server.
bool window_exists(Display* display, Window window);

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};
// Position (relative to the root) and size; false when the query fails.
bool window_box(Display* display, Window window, Box& box);

std::string window_title(Display* display, Window window);

// A ClientMessage of type WM_PROTOCOLS whose first data word is the atom.
void send_protocol_message(Display* display, Window window, const std::string& atom_name);

// Pixels of a window area as 0xRRGGBB, rows top to bottom.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
    friend bool operator==(const Pixels&, const Pixels&) = default;
};
Pixels grab(Display* display, Window window, int x, int y, int width, int height);

// Grabs the area until two reads in a row agree (the window has settled).
Pixels grab_settled(Display* display, Window window, int x, int y, int width, int height);

// Whether a window area shows exactly this text in the window's font: the
// text rendered by the test and the area's ink (pixels other than the most
// common one) agree at some offset, and no ink lies outside the text.
// With prefix_only the area may hold more ink right of the text.
bool area_shows_text(Display* display, Window window, int x0, int y0, int x1, int y1, const std::string& text,
                     bool prefix_only = false);

// The same with the text's ink taken as the pixels of exactly this colour
// (0xRRGGBB), for areas on a shaded face where no one colour is the most
// common.
bool area_shows_text_in(Display* display, Window window, int x0, int y0, int x1, int y1, const std::string& text,
                        std::uint32_t colour, bool prefix_only = false);

// Waits until area_shows_text holds.
bool wait_for_text(Display* display, Window window, int x0, int y0, int x1, int y1, const std::string& text,
                   double timeout_seconds, bool prefix_only = false);

// XTEST input through xdotool: pointer to window coordinates, then click.
void click_at(Window window, int x, int y);
void press_keys(const std::vector<std::string>& keys);
void type_text(const std::string& text);
