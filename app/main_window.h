#pragma once
// The program's single top-level window and its event loop.

#include <X11/Xlib.h>

// Runs the window on an open display connection; returns 0 once closed.
int run_main_window(Display* display);
