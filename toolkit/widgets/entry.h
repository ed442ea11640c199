// SPDX-License-Identifier: MIT
#pragma once
// Single-line text field: cursor, mouse selection, horizontal scrolling,
// hint, masking, length limit, digit filter and case folding.

#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "toolkit/widgets/widget.h"

struct Entry : WidgetHeader {
    std::string hint;
    int cursor = 0;
    int anchor = 0;
    int scroll_x = 0;
    int max_length = 0;
    bool editable = true;
    bool masked = false;
    bool reveal = false;
    int alignment = 0;
    int case_mode = 0;
    bool digits_only = false;
    bool hide_selection_unfocused = false;
    bool select_all_on_click = false;
    bool dragging = false;
    bool cursor_shown = true;
    RGB bg_color{255, 255, 255};
    RGB disabled_bg_color{235, 235, 235};
    RGB focus_color{60, 120, 200};
    RGB selection_color{180, 205, 245};
    RGB hint_color{150, 150, 150};
    RGB disabled_text_color{140, 140, 140};
    RGB cursor_color{20, 20, 20};
    std::function<void()> on_change;
    std::function<void()> on_activate;

    // Rectangle (145, y) to (740, y + 32), empty text.
    Entry(const std::string& hint, int y);

    bool press(int x, int y, int button);
    bool drag(int x);
    // typed is the NUL-terminated text of the key press, or null.
    bool key(KeySym keysym, const char* typed);
    void set_text(const std::string& s);
    void draw();

    // Width of the first n bytes of text (the real bytes, also when masked).
    // The overloads taking the style's font let an operation that measures
    // many prefixes resolve the style once.
    int prefix_width(int n) const;
    int prefix_width(const XFontStruct* font, int n) const;
    // Window x of position 0 before scrolling.
    int text_origin() const;
    int text_origin(const XFontStruct* font) const;
    void scroll_into_view();
    // Byte position closest to window x; ties go to the lower position.
    int nearest_position(int x) const;

    // Editing helpers used by key.
    bool has_selection() const { return cursor != anchor; }
    void delete_selection();
    bool move_key(KeySym keysym);
    bool edit_key(KeySym keysym, const char* typed);
    void insert_typed(const char* typed);
};
