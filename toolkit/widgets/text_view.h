// SPDX-License-Identifier: MIT
#pragma once
// Multi-line text area: logical lines split at newlines, wrapped into
// visual lines, scrolled by visual line, with a keyboard and mouse cursor.

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/widgets/widget.h"

struct VisualLine {
    int start;
    int length;
    friend bool operator==(const VisualLine&, const VisualLine&) = default;
};

// The last layout a view computed and what it depended on. Breaking a long
// line measures many prefixes, more than the width cache keeps, so repeated
// layouts of an unchanged text reuse this instead.
struct LayoutMemo {
    bool valid = false;
    std::string text;
    const XFontStruct* font = nullptr;
    int avail = 0;
    bool breaks = false;
    std::vector<VisualLine> lines;
};

struct TextView : WidgetHeader {
    int cursor = 0;
    bool cursor_enabled = true;
    int scroll_line = 0;
    bool editable = true;
    bool wrap = true;
    int max_length = 0;
    int alignment = 0;
    bool accepts_tab = true;
    bool accepts_return = true;
    bool cursor_shown = true;
    int text_margin = 6;
    RGB bg_color{255, 255, 255};
    RGB disabled_bg_color{235, 235, 235};
    RGB focus_color{60, 120, 200};
    RGB disabled_text_color{140, 140, 140};
    RGB cursor_color{20, 20, 20};
    std::function<void()> on_change;
    mutable LayoutMemo layout_memo;

    // Header from widget_host, colours from the themes; the creator sets
    // the rectangle.
    TextView();

    std::vector<VisualLine> layout() const;
    int visible_lines() const;
    // Window x where a line of this text starts; the overload taking the
    // style's font serves callers that have resolved the style already.
    int line_origin(std::string_view line) const;
    int line_origin(const XFontStruct* font, std::string_view line) const;
    int inner_inset() const;
    // Index of the visual line holding the cursor.
    int cursor_line(const std::vector<VisualLine>& lines) const;
    void scroll_to_cursor();

    // Button 1 places the cursor; the wheel (buttons 4 and 5) scrolls.
    bool press(int x, int y, int button);
    // Visual lines a notch of the wheel scrolls.
    static constexpr int kWheelLines = 3;
    // Scrolls by lines (up when negative), as far as the page keys go, and
    // leaves the cursor; true when the view moved.
    bool scroll_by(int lines);
    // typed is the NUL-terminated text of the key press, or null.
    bool key(KeySym keysym, const char* typed);
    void set_text(const std::string& s);
    void draw();

    // Height of one visual line.
    int line_height() const;
    // Visual lines that fit in the given line height.
    int visible_lines(int height) const;
    // Helpers used by key.
    bool move_key(KeySym keysym);
    bool vertical_key(KeySym keysym);
    bool page_key(KeySym keysym);
    bool edit_key(KeySym keysym, const char* typed);
    bool insert_bytes(const std::string& bytes);
    void changed();
};
