// SPDX-License-Identifier: MIT
#pragma once
// The leading part shared by every widget record, the window values the
// constructors read, and the shape hit test of buttons, entries and views.

#include <X11/Xlib.h>

#include <string>

#include "toolkit/draw/palette.h"
#include "toolkit/draw/renderer_context.h"
#include "toolkit/draw/style.h"

struct WidgetHeader {
    Display* display = nullptr;
    int screen = 0;
    Window drawable = 0;
    GC gc = nullptr;
    RendererContext* ctx = nullptr;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    std::string class_name;
    std::string text;
    std::string style_name;
    bool visible = true;
    bool enabled = true;
    bool focused = false;
};

// Set by the main window before it creates any widget.
struct WidgetHost {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    RendererContext* ctx = nullptr;
};
extern WidgetHost widget_host;

// Counts draws of visible widgets, so tests can tell a redraw from a copy.
extern long widget_draw_count;

// Fills the connection fields of a header from widget_host.
void fill_from_host(WidgetHeader& w);

// True when (x, y) lies on the widget's rounded shape; edges included.
bool hit_test(const WidgetHeader& w, int x, int y);

// The widget's style; the empty style when it has no renderer context.
Style widget_style(const WidgetHeader& w);

// A colour from the current theme's slot (or the fallback), replaced by the
// window theme's slot when window_slot >= 0 and a window theme is set.
RGB theme_pick(int current_slot, RGB fallback, int window_slot = -1);

// Typing accepts printable ASCII, 0x20 to 0x7E.
inline bool printable_byte(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// A key typed text only when its first byte is printable; typed may be null.
inline bool typed_printable(const char* typed) {
    return typed != nullptr && printable_byte(static_cast<unsigned char>(typed[0]));
}

// Return and keypad Enter differ only in bit 7 of the low byte.
inline bool is_enter_key(KeySym keysym) { return (keysym & ~static_cast<KeySym>(0x80)) == 0xFF0D; }

// The body entries and text views share: filled in bg, outlined with the
// style's border, or two pixels wide in focus_color while focused.
void draw_field_body(const WidgetHeader& w, const Style& style, RGB bg, RGB focus_color);
