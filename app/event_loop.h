// SPDX-License-Identifier: MIT
#pragma once
// The window's event loop: each X event goes to a fixed chain of widget
// operations, and the window is repainted when one of them takes it.

#include <X11/Xlib.h>

// False when the event asks the window to close.
bool dispatch_event(XEvent& event);

// Handles every event the connection holds; false on the delete request.
bool drain_events(Display* display);

// Waits on the X connection and on the sampling worker at once and runs
// until the delete-window request.
void run_event_loop();
