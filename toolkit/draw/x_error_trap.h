// SPDX-License-Identifier: MIT
#pragma once
// Catches the protocol errors of a few requests (reads the server may refuse,
// such as GetImage of a window area that is not wholly on the screen) instead
// of letting Xlib's default handler end the process.
//
// A trap holds the display lock from begin to end, so every request with a
// serial at or after its start is ours, even when another thread shares the
// connection. Errors of older requests, or of other displays, go on to the
// handler that was installed before ours.

#include <X11/Xlib.h>

struct XErrorTrap {
    Display* display = nullptr;
    unsigned long first_serial = 0;
    bool caught = false;
    unsigned char error_code = 0;
    unsigned char request_code = 0;
};

// Locks the display (the lock nests within one thread) and arms the trap.
void x_error_trap_begin(XErrorTrap& trap, Display* display);

// Waits for the server only if a request of the trap is still unanswered,
// disarms the trap and unlocks the display. True when an error was caught.
bool x_error_trap_end(XErrorTrap& trap);

// XGetImage under a trap: a refused read gives a null image like any other
// failed read, instead of ending the process.
XImage* trapped_get_image(Display* display, Drawable drawable, int x, int y, int width, int height);

// XGetWindowAttributes under a trap: false when it fails or is refused, as
// for a window that is gone.
bool trapped_window_attributes(Display* display, Window window, XWindowAttributes& attributes);
