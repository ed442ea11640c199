// SPDX-License-Identifier: MIT
#pragma once
// A push button: activated by a primary click that starts and ends on it,
// or by Return or space while focused.

#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "toolkit/widgets/widget.h"

struct Button : WidgetHeader {
    bool pressed = false;
    bool outlined = false;
    int action_id = 0;
    RGB disabled_text_color{140, 140, 140};
    std::function<void()> on_activate;
    bool action_pending = false;
    int pending_action_id = 0;

    // Rectangle (x, 120) to (x + width, 154).
    Button(const std::string& text, int x, int width);

    bool press(int x, int y, int button);
    bool release(int x, int y, int button);
    bool key(KeySym keysym);
    void draw();

    // Posts action_id (when not 0) and calls on_activate.
    void activate();
};
