// SPDX-License-Identifier: MIT
#pragma once
// Full repaint of the main window and the back buffer that answers expose
// events in the retained and dirty render modes.

#include <X11/Xlib.h>

struct BackBuffer {
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
    Window window = 0;
    bool valid = false;
    bool exposed = false;
};

// Read-only view of the buffer, for tests and benchmarks.
const BackBuffer& back_buffer();

// Redraws every widget in stacking order, then refreshes the back buffer.
void repaint_all();

// Redraws only the command label's strip (the countdown) and brings the
// back buffer up to date for it.
void repaint_command_label();

// Draws the frame once more into a new pixmap of the window's size, which
// nothing covers or clips, as the window itself would show it; the caller
// frees it. 0 when the window cannot be queried or no pixmap can be had.
Pixmap draw_frame_pixmap(int& width, int& height);

// True when the area was restored from the back buffer; false when the
// caller must repaint.
bool handle_expose(Window window, int x, int y, int width, int height);

// A copy into the buffer that the server could not fill (the window was
// partly off screen or covered) leaves holes; the buffer is then stale.
void note_graphics_expose(Drawable drawable);

// Frees the pixmap and forgets the buffer (before the display closes).
void release_back_buffer();
