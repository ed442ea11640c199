// SPDX-License-Identifier: MIT
#include "toolkit/widgets/button.h"

#include <algorithm>
#include <utility>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/draw/text.h"

// Turns pointer and key events into activations and paints the button from its current state.
// press arms the button by setting pressed, release calls activate only if that flag was set, and
// key calls it directly while the button has focus. The event methods change state without
// painting, so a new look shows only at the next draw.
Button::Button(const std::string& caption_text, int x, int width) {
    fill_from_host(*this);
    x0 = x;
    y0 = 120;
    x1 = x + width;
    y1 = 154;
    class_name = "GtkButton";
    text = caption_text;
}

void Button::activate() {
    if (action_id != 0) {
        // Posted before the callback runs, so the callback already finds the id pending; another
        // activation overwrites it.
        action_pending = true;
        pending_action_id = action_id;
    }
    if (on_activate) {
        on_activate();
    }
}

bool Button::press(int x, int y, int button) {
    if (!visible || !hit_test(*this, x, y) || !enabled || button != 1) {
        return false;
    }
    focused = true;
    pressed = true;
    return true;
}

bool Button::release(int x, int y, int button) {
    if (!pressed || button != 1) {
        return false;
    }
    pressed = false;
    // A release off the shape abandons the click; it still ends the press.
    if (!visible || !hit_test(*this, x, y)) {
        return true;
    }
    activate();
    return true;
}

bool Button::key(KeySym keysym) {
    if (!focused || !enabled) {
        return false;
    }
    // Keypad Enter (0xFF8D) does not activate a button.
    if (keysym != 0xFF0D && keysym != 0x20) {
        return false;
    }
    activate();
    return true;
}

namespace {

// One-pixel rectangle `inset` pixels inside the button's edge.
void inner_rectangle(const Button& b, const Style& style, int inset) {
    // Both sides lose the inset: a height of 34 with inset 3 leaves 28. The floor of 0 keeps a
    // tiny button from going negative, which the unsigned cast would make huge.
    const int w = std::max((b.x1 - b.x0) - 2 * inset, 0);
    const int h = std::max((b.y1 - b.y0) - 2 * inset, 0);
    XSetForeground(b.display, b.gc, style.border);
    XDrawRectangle(b.display, b.drawable, b.gc, b.x0 + inset, b.y0 + inset,
                   static_cast<unsigned>(w), static_cast<unsigned>(h));
}

Style button_look(const Button& b) {
    Style style = widget_style(b);
    if (!b.enabled) {
        style.fg = color_pixel(b.display, b.screen, b.disabled_text_color);
        style.fg_rgb = b.disabled_text_color;
        style.rgb_known = true;
    }
    if (b.pressed) {
        // The swap is made in a local copy, so it lasts for one draw; bg_rgb has to follow bg.
        std::swap(style.bg, style.pressed_bg);
        style.bg_rgb = style.pressed_bg_rgb;
    }
    return style;
}

}  // namespace

void Button::draw() {
    if (!visible) {
        return;
    }
    ++widget_draw_count;
    const Style style = button_look(*this);
    draw_button_body(display, drawable, gc, style, x0, y0, x1, y1);
    if (outlined) {
        inner_rectangle(*this, style, 1);
    }
    draw_text_in_box(display, drawable, gc, style, x0, y0, x1, y1, text);
    // Inset 3 keeps the focus rectangle clear of the outline at inset 1, so both can show.
    if (focused) {
        inner_rectangle(*this, style, 3);
    }
    XFlush(display);
}
