// SPDX-License-Identifier: MIT
#pragma once
// A caption: one line or several wrapped at spaces, placed by xalign and
// yalign, with "&" mnemonic markers removed. Takes no input.

#include <string>
#include <vector>

#include "toolkit/widgets/widget.h"

// A display line with its left edge and top, as the label draws it.
struct PlacedLine {
    std::string text;
    int x;
    int y;
};

struct Label : WidgetHeader {
    double xalign = 0.0;
    double yalign = 0.5;
    bool wrap = false;
    bool selectable = false;
    bool use_underline = true;
    int sel_start = -1;
    int sel_end = -1;
    RGB disabled_text_color{140, 140, 140};
    RGB selection_color{160, 190, 230};

    // Rectangle (20, y) to (20 + width, y + 22).
    Label(const std::string& text, int y, int width);

    void set_text(const std::string& s);
    // The caption after "&" handling, broken into display lines.
    std::vector<std::string> wrap_lines(const Style& style) const;
    void draw();

    // Those of the display lines that fit in the rectangle, with their
    // positions.
    std::vector<PlacedLine> placed_lines(const Style& style, std::vector<std::string> lines) const;
    // Height of one display line.
    static int line_height(const Style& style);

    // Caption with the "&" markers resolved.
    std::string caption() const;
    // Space kept free on each side of a line.
    int inset(const Style& style) const;
};
