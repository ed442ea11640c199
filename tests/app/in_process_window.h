// SPDX-License-Identifier: MIT
#pragma once
// The main window built inside the test process on the server named by
// DISPLAY, its events run through the program's own dispatch.

#include <X11/Xlib.h>

#include "app/event_loop.h"
#include "app/main_window.h"

// Lets the server deliver, then runs every queued event through the loop;
// a few rounds, since handling one event can cause more.
inline void settle_window(Display* display) {
    for (int round = 0; round < 3; ++round) {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            dispatch_event(event);
        }
    }
}

// Opens the display and the window and lets the first frame settle; null
// when the display cannot be opened. close_main_window ends it.
inline Display* open_window_in_process() {
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
        open_main_window(display);
        settle_window(display);
    }
    return display;
}
