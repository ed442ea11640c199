// SPDX-License-Identifier: MIT
#include "app/event_loop.h"

#include <X11/Xutil.h>
#include <poll.h>

#include "app/frame_request.h"
#include "app/repaint.h"
#include "app/window_sampling.h"
#include "app/window_state.h"

namespace {

// At most 31 typed bytes, always terminated.
constexpr int kTypedBuffer = 32;

bool on_key_press(XKeyEvent& event) {
    WindowState& s = window_state;
    char typed[kTypedBuffer] = {};
    KeySym keysym = 0;
    int length = XLookupString(&event, typed, kTypedBuffer, &keysym, nullptr);
    if (length < 0) length = 0;
    if (length > kTypedBuffer - 1) length = kTypedBuffer - 1;
    typed[length] = '\0';
    if (s.focused_entry != nullptr && s.focused_entry->key(keysym, typed)) return true;
    return s.sample_button->key(keysym) || s.selftest_button->key(keysym) || s.example_button->key(keysym) ||
           s.output_view->key(keysym, typed);
}

// A press in an entry's row moves the keyboard to it, whatever the button.
void update_focus(int x, int y) {
    WindowState& s = window_state;
    if (x < 145 || x > 739) return;
    if (y >= 12 && y <= 43) {
        s.focused_entry = s.top_entry.get();
    } else if (y >= 50 && y <= 81) {
        s.focused_entry = s.interval_entry.get();
    }
}

// An entry's press marks it focused, and no entry ever clears its own mark;
// the window keeps one: only the entry that takes typed keys shows the
// focus ring and the caret. True when a mark changed.
bool show_single_focus() {
    WindowState& s = window_state;
    bool changed = false;
    for (Entry* entry : {s.top_entry.get(), s.interval_entry.get()}) {
        const bool focused = entry == s.focused_entry;
        changed = changed || entry->focused != focused;
        entry->focused = focused;
    }
    return changed;
}

bool on_button_press(const XButtonEvent& event) {
    WindowState& s = window_state;
    const int x = event.x;
    const int y = event.y;
    const int b = static_cast<int>(event.button);
    update_focus(x, y);
    const bool taken = s.top_entry->press(x, y, b) || s.interval_entry->press(x, y, b) ||
                       s.sample_button->press(x, y, b) || s.selftest_button->press(x, y, b) ||
                       s.example_button->press(x, y, b) || s.output_view->press(x, y, b);
    const bool moved = show_single_focus();
    return taken || moved;
}

bool on_button_release(const XButtonEvent& event) {
    WindowState& s = window_state;
    const int x = event.x;
    const int y = event.y;
    const int b = static_cast<int>(event.button);
    if (s.sample_button->release(x, y, b) || s.selftest_button->release(x, y, b) ||
        s.example_button->release(x, y, b)) {
        return true;
    }
    if (b != 1) return false;
    for (Entry* entry : {s.top_entry.get(), s.interval_entry.get()}) {
        if (entry->dragging) {
            entry->dragging = false;
            return true;
        }
    }
    return false;
}

bool on_motion(const XMotionEvent& event) {
    WindowState& s = window_state;
    if (s.top_entry->dragging && s.top_entry->drag(event.x)) return true;
    return s.interval_entry->dragging && s.interval_entry->drag(event.x);
}

}  // namespace

bool dispatch_event(XEvent& event) {
    bool consumed = false;
    switch (event.type) {
        case KeyPress: consumed = on_key_press(event.xkey); break;
        case ButtonPress: consumed = on_button_press(event.xbutton); break;
        case ButtonRelease: consumed = on_button_release(event.xbutton); break;
        case MotionNotify: consumed = on_motion(event.xmotion); break;
        case Expose: {
            // Every expose is handled, whatever its count says.
            const XExposeEvent& e = event.xexpose;
            consumed = !handle_expose(e.window, e.x, e.y, e.width, e.height);
            break;
        }
        case GraphicsExpose: note_graphics_expose(event.xgraphicsexpose.drawable); break;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == window_state.delete_window_atom) return false;
            break;
        default: break;
    }
    if (consumed) repaint_all();
    return true;
}

bool drain_events(Display* display) {
    XEvent event;
    // XPending also takes in what the connection has buffered already.
    while (XPending(display) > 0) {
        XNextEvent(display, &event);
        if (!dispatch_event(event)) return false;
    }
    return true;
}

void run_event_loop() {
    Display* display = window_state.display;
    for (;;) {
        if (!drain_events(display)) return;
        // All at once: the server's events, the worker's wake-up and the
        // monitor's request for a frame; poll skips a descriptor of -1. The
        // timeout is there only while a countdown runs.
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0},
                         {sampling_wake_fd(), POLLIN, 0},
                         {frame_request_fd(), POLLIN, 0}};
        // A failed poll (EINTR) simply goes round again.
        if (poll(fds, 3, sampling_timeout_ms()) > 0) {
            if ((fds[1].revents & POLLIN) != 0) sampling_wake();
            if ((fds[2].revents & POLLIN) != 0) serve_frame_request();
        }
        sampling_tick();
    }
}
