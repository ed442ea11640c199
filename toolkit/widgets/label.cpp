// SPDX-License-Identifier: MIT
#include "toolkit/widgets/label.h"

#include <algorithm>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/text.h"

// Shows a fixed caption, optionally wrapped at spaces, aligned within its rectangle and with a
// highlighted range. Drawing runs as a chain: caption strips the mnemonic marks, wrap_lines splits
// the result, placed_lines gives each line a position and drops those that do not fit, and draw
// paints what remains. The style is resolved once per draw and passed along, so that measuring and
// painting use the same font.
Label::Label(const std::string& caption_text, int y, int width) {
    fill_from_host(*this);
    x0 = 20;
    y0 = y;
    x1 = 20 + width;
    y1 = y + 22;
    class_name = "GtkLabel";
    text = caption_text;
    disabled_text_color = theme_pick(6, RGB{140, 140, 140});
    selection_color = theme_pick(2, RGB{160, 190, 230}, 2);
}

// The selection offsets index the old text, so they are reset; a negative start means no
// selection.
void Label::set_text(const std::string& s) {
    text = s;
    sel_start = -1;
    sel_end = -1;
}

// With use_underline on, "&File" gives "File" and "A && B" gives "A & B". A single mark at the
// very end is dropped as well.
std::string Label::caption() const {
    if (!use_underline) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            // Skips the second half of the pair, which would otherwise be read as a mark of its
            // own.
            ++i;
        }
        // A lone "&" marks the mnemonic and is not shown.
    }
    return out;
}

int Label::inset(const Style& style) const {
    return rounded_active() ? std::max(rounded_inset(font_height(style.font)), 2) : 2;
}

// Fills each line with as many words as fit. The result has at least one line, which is empty for
// an empty caption.
std::vector<std::string> Label::wrap_lines(const Style& style) const {
    const std::string c = caption();
    if (!wrap) {
        return {c};
    }
    const int avail = (x1 - x0) - 2 * inset(style);
    std::vector<std::string> lines;
    std::string current;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t space = c.find(' ', pos);
        const std::size_t end = space == std::string::npos ? c.size() : space;
        const std::string word = c.substr(pos, end - pos);
        // The first word on a line is taken without measuring, so a word wider than the label
        // stays whole on its own line.
        if (current.empty()) {
            current = word;
        } else {
            // Two spaces in a row produce an empty word, which adds one space here, so inner
            // spacing survives within a line. Leading spaces do not, as an empty line just takes
            // the next word.
            std::string candidate = current + " " + word;
            if (text_width(style.font, candidate) <= avail) {
                current = std::move(candidate);
            } else {
                lines.push_back(std::move(current));
                current = word;
            }
        }
        if (space == std::string::npos) {
            break;
        }
        pos = space + 1;
    }
    lines.push_back(std::move(current));
    return lines;
}

int Label::line_height(const Style& style) {
    return style.font != nullptr ? font_height(style.font) + 2 : 14;
}

// Takes the lines by value so that their strings can be moved into the result. For a label 22
// high, lines of 15 and yalign 0.5, one line starts 3 below y0; two lines start 4 above it and the
// second is dropped.
std::vector<PlacedLine> Label::placed_lines(const Style& style,
                                            std::vector<std::string> lines) const {
    const int height = line_height(style);
    const int p = inset(style);
    const int n = static_cast<int>(lines.size());
    // A block taller than the label starts above it.
    const int y_start = y0 + static_cast<int>(((y1 - y0) - n * height) * yalign);
    std::vector<PlacedLine> placed;
    for (int i = 0; i < n; ++i) {
        const int yi = y_start + i * height;
        // A line whose bottom would pass y1 ends the loop, since those after it lie lower still.
        if (yi + height > y1) {
            break;
        }
        const int free = (x1 - x0) - 2 * p - text_width(style.font, lines[i]);
        // Text wider than the label makes free negative; the maximum then holds it at the left
        // inset for any xalign.
        const int xi = std::max(x0 + p, x0 + p + static_cast<int>(free * xalign));
        // Moves the string out, so its width has to be measured before this.
        placed.push_back({std::move(lines[i]), xi, yi});
    }
    return placed;
}

namespace {

// Only a single-line caption shows the selection; offsets index the stored
// text. A range starting at or past the end of the text is not drawn, and
// one running past the end stops at it, so nothing outside the text is read.
void draw_label_selection(const Label& l, const Style& style, int x, int y, int height) {
    const int len = static_cast<int>(l.text.size());
    const int start = l.sel_start;
    const int end = std::min(l.sel_end, len);
    if (!l.selectable || start < 0 || start >= end) {
        return;
    }
    const std::string_view t(l.text);
    const int left = x + text_width(style.font, t.substr(0, start));
    const int width = text_width(style.font, t.substr(start, end - start));
    XSetForeground(l.display, l.gc, color_pixel(l.display, l.screen, l.selection_color));
    XFillRectangle(l.display, l.drawable, l.gc, left, y + 1, static_cast<unsigned>(width),
                   static_cast<unsigned>(std::max(height - 2, 0)));
}

}  // namespace

void Label::draw() {
    if (!visible) {
        return;
    }
    ++widget_draw_count;
    Style style = widget_style(*this);
    // Changes the local copy of the style, with the pixel and the RGB value kept in step.
    if (!enabled) {
        style.fg = color_pixel(display, screen, disabled_text_color);
        style.fg_rgb = disabled_text_color;
        style.rgb_known = true;
    }
    std::vector<std::string> wrapped = wrap_lines(style);
    // The highlight belongs to a caption that did not wrap.
    const bool single = wrapped.size() == 1;
    const std::vector<PlacedLine> lines = placed_lines(style, std::move(wrapped));
    // Both tests are needed: a wrapped caption may have just one line left after placing, and a
    // single line too tall for the label leaves none, so lines[0] would not exist.
    if (single && lines.size() == 1) {
        draw_label_selection(*this, style, lines[0].x, lines[0].y, line_height(style));
    }
    for (const PlacedLine& line : lines) {
        if (style.font != nullptr && !line.text.empty()) {
            XSetFont(display, gc, style.font->fid);
            XSetForeground(display, gc, style.fg);
            // Placed lines store their top edge, while XDrawString expects the baseline, hence the
            // added ascent.
            XDrawString(display, drawable, gc, line.x, line.y + style.font->ascent,
                        line.text.data(), static_cast<int>(line.text.size()));
        }
    }
    XFlush(display);
}
