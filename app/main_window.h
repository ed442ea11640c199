// SPDX-License-Identifier: MIT
#pragma once
// The program's single top-level window and its event loop.

#include <X11/Xlib.h>

// Runs the window on an open display connection; returns 0 once closed.
int run_main_window(Display* display);

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Position and size from the options: full screen less the border, else
// the geometry option with 760 by 560 standing in for a missing size.
WindowGeometry main_window_geometry(int screen_width, int screen_height);

// Creates, names and maps the window, its styles and widgets, shows the
// example report and paints the first frame.
void open_main_window(Display* display);

// Lets the monitor go, then closes the display and drops the styles.
void close_main_window();
