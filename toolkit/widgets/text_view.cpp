// SPDX-License-Identifier: MIT
#include "toolkit/widgets/text_view.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/draw/text.h"

// Edits, scrolls and paints a string whose cursor is a byte offset and whose view starts at a
// visual line. layout turns the text into byte ranges, one per visual line, and clicks, scrolling
// and painting all work from those ranges. key puts the cursor back in range, tries the movement
// keys and then the editing keys; inserting and backspacing end in changed, which scrolls before
// it notifies. Input only changes state here: painting happens when draw is called.
TextView::TextView() {
    fill_from_host(*this);
    class_name = "GtkTextView";
    bg_color = theme_pick(0, RGB{255, 255, 255}, 2);
    disabled_bg_color = theme_pick(2, RGB{235, 235, 235});
    focus_color = theme_pick(3, RGB{60, 120, 200});
    disabled_text_color = theme_pick(6, RGB{140, 140, 140});
    cursor_color = theme_pick(1, RGB{20, 20, 20});
}

namespace {

// The view points into v.text, so it dies with the next edit. The line must come from a layout of
// the current text, since substr throws when start lies past the end.
std::string_view line_text(const TextView& v, const VisualLine& line) {
    return std::string_view(v.text).substr(static_cast<std::size_t>(line.start),
                                           static_cast<std::size_t>(line.length));
}

int row_height(const XFontStruct* font) { return font != nullptr ? font_height(font) + 4 : 16; }

// Bytes of the first visual line of rest (which does not fit in avail):
// after the last space that fits, else the longest prefix that fits, but
// at least one byte.
int break_length(const XFontStruct* font, std::string_view rest, int avail) {
    // One past the last space that fits, so the space stays at the end of its line. If four bytes
    // of "ab cd" fit, the break is 3: "ab " and then "cd".
    int space_break = 0;
    const int n = static_cast<int>(rest.size());
    for (int k = 1; k <= n; ++k) {
        if (text_width(font, rest.substr(0, static_cast<std::size_t>(k))) > avail) {
            // When even the first byte is too wide, k is 1 and this still gives 1; a length of 0
            // would keep wrap_logical_line looping forever.
            const int fit = std::max(k - 1, 1);
            return space_break > 0 ? space_break : fit;
        }
        if (rest[static_cast<std::size_t>(k - 1)] == ' ') {
            space_break = k;
        }
    }
    return space_break > 0 ? space_break : n;
}

// Appends ranges that cover start to end without gaps, so every byte offset belongs to some line.
// With room for eight bytes, "hello world" gives {0, 6} and {6, 5}.
void wrap_logical_line(std::vector<VisualLine>& out, const XFontStruct* font, std::string_view text,
                       int start, int end, int avail) {
    // An empty logical line still shows as one empty visual line.
    if (start == end) {
        out.push_back({start, 0});
        return;
    }
    while (start < end) {
        const std::string_view rest =
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (text_width(font, rest) <= avail) {
            out.push_back({start, end - start});
            return;
        }
        const int len = break_length(font, rest, avail);
        out.push_back({start, len});
        start += len;
    }
}

}  // namespace

int TextView::inner_inset() const {
    return rounded_active() ? std::max(text_margin, rounded_inset(0)) : text_margin;
}

int TextView::line_height() const { return row_height(widget_style(*this).font); }

namespace {

// The ranges leave out the newlines. A newline at the very end opens one more empty line: "a\n"
// gives {0, 1} and {2, 0}. Empty text gives {0, 0}, so the result always has a line, which press
// and cursor_line rely on.
std::vector<VisualLine> compute_layout(std::string_view t, const XFontStruct* font, int avail,
                                       bool breaks) {
    const int size = static_cast<int>(t.size());
    std::vector<VisualLine> out;
    int pos = 0;
    for (;;) {
        const std::size_t nl = t.find('\n', static_cast<std::size_t>(pos));
        const int end = nl == std::string_view::npos ? size : static_cast<int>(nl);
        if (breaks) {
            wrap_logical_line(out, font, t, pos, end, avail);
        } else {
            out.push_back({pos, end - pos});
        }
        if (nl == std::string_view::npos) {
            break;
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace

std::vector<VisualLine> TextView::layout() const {
    const XFontStruct* font = widget_style(*this).font;
    // A view 200 wide with an inset of 6 has 200 - 12 - 4 = 184 pixels for text. At 10 or less,
    // wrapping is given up and logical lines stay whole.
    const int avail = (x1 - x0) - 2 * inner_inset() - 4;
    const bool breaks = wrap && avail > 10;
    LayoutMemo& m = layout_memo;
    // Text is a public field that can change without a call into the view, so the memo compares
    // contents instead of waiting to be invalidated. Size, margin and rounding are covered by
    // avail.
    if (m.valid && m.font == font && m.avail == avail && m.breaks == breaks && m.text == text) {
        return m.lines;
    }
    m.lines = compute_layout(text, font, avail, breaks);
    m.text = text;
    m.font = font;
    m.avail = avail;
    m.breaks = breaks;
    // Without this flag a fresh memo could match an empty text with no font and avail 0, and hand
    // back no lines at all.
    m.valid = true;
    return m.lines;
}

int TextView::visible_lines() const { return visible_lines(line_height()); }

int TextView::visible_lines(int height) const {
    // A row that fits only partly is not counted: 88 pixels at 16 per row give 5. The minimum of 1
    // keeps paging and scrolling moving in a very low view. height must not be 0.
    return std::max(((y1 - y0) - 2 * inner_inset()) / height, 1);
}

int TextView::line_origin(std::string_view line) const {
    return line_origin(widget_style(*this).font, line);
}

// Alignment 0 is left, 1 is centred and any other value is right. In a view 200 wide with inset 6,
// a line of 100 leaves 88 free and starts at x0 + 50 or x0 + 94. A line too wide for the view
// starts at the left whatever the alignment, so its beginning stays visible.
int TextView::line_origin(const XFontStruct* font, std::string_view line) const {
    const int p = inner_inset();
    if (alignment == 0) {
        return x0 + p;
    }
    const int free = (x1 - x0) - 2 * p - text_width(font, line);
    if (free <= 0) {
        return x0 + p;
    }
    return alignment == 1 ? x0 + p + free / 2 : x0 + p + free;
}

int TextView::cursor_line(const std::vector<VisualLine>& lines) const {
    const int n = static_cast<int>(lines.size());
    for (int i = 0; i < n; ++i) {
        if (lines[i].start <= cursor && cursor <= lines[i].start + lines[i].length) {
            return i;
        }
    }
    return n - 1;
}

void TextView::scroll_to_cursor() {
    const int k = cursor_line(layout());
    const int n = visible_lines();
    if (scroll_line > k) {
        scroll_line = k;
    }
    if (k >= scroll_line + n) {
        scroll_line = k - n + 1;
    }
}

// Cuts the text to max_length bytes, where 0 means no limit, and does not call on_change.
void TextView::set_text(const std::string& s) {
    text = s;
    if (max_length > 0 && static_cast<int>(text.size()) > max_length) {
        text.resize(static_cast<std::size_t>(max_length));
    }
    cursor = 0;
    scroll_line = 0;
}

bool TextView::press(int x, int y, int button) {
    if (!visible || !hit_test(*this, x, y) || !enabled) {
        return false;
    }
    // X reports a notch of the wheel as a press of button 4 (up) or 5.
    if (button == 4 || button == 5) {
        // Handled before focus is taken, so turning the wheel over a view does not focus it. The
        // result is false once the view cannot move further.
        return scroll_by(button == 4 ? -kWheelLines : kWheelLines);
    }
    if (button != 1) {
        return false;
    }
    focused = true;
    cursor_shown = true;
    const XFontStruct* font = widget_style(*this).font;
    const std::vector<VisualLine> lines = layout();
    const int last = static_cast<int>(lines.size()) - 1;
    // The clamp sends clicks in the top margin or below the text to an existing line. With inset
    // 6, rows of 16 and scroll_line 2, a click 40 below y0 gives 34 / 16 + 2 = 4.
    const int row = std::clamp((y - y0 - inner_inset()) / row_height(font) + scroll_line, 0, last);
    const std::string_view line = line_text(*this, lines[row]);
    const int r = x - line_origin(font, line);
    int best = 0;
    int best_distance = 1 << 30;
    // Tries the gap before each byte and the one after the last, and takes the nearest to the
    // click; a tie goes to the left one.
    for (int i = 0; i <= lines[row].length; ++i) {
        const int d = std::abs(text_width(font, line.substr(0, static_cast<std::size_t>(i))) - r);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    cursor = lines[row].start + best;
    return true;
}

bool TextView::move_key(KeySym keysym) {
    const int len = static_cast<int>(text.size());
    if (keysym == 0xFF51) {  // Left
        cursor = std::max(cursor - 1, 0);
    } else if (keysym == 0xFF53) {  // Right
        cursor = std::min(cursor + 1, len);
    } else if (keysym == 0xFF50) {  // Home: after the previous newline
        // rfind also looks at its start position, so the search begins one byte back. Otherwise a
        // cursor standing in front of a newline would find that newline and Home would move
        // forward.
        const std::size_t nl = cursor == 0 ? std::string::npos
                                           : text.rfind('\n', static_cast<std::size_t>(cursor - 1));
        cursor = nl == std::string::npos ? 0 : static_cast<int>(nl) + 1;
    } else if (keysym == 0xFF57) {  // End: in front of the next newline
        const std::size_t nl = text.find('\n', static_cast<std::size_t>(cursor));
        cursor = nl == std::string::npos ? len : static_cast<int>(nl);
    } else {
        return false;
    }
    scroll_to_cursor();
    return true;
}

// Up and Down move by logical lines and keep the byte column; wrapping
// plays no part.
bool TextView::vertical_key(KeySym keysym) {
    if (keysym != 0xFF52 && keysym != 0xFF54) {
        return false;
    }
    const std::size_t c = static_cast<std::size_t>(cursor);
    const std::size_t prev_nl = c == 0 ? std::string::npos : text.rfind('\n', c - 1);
    const std::size_t line_start = prev_nl == std::string::npos ? 0 : prev_nl + 1;
    const std::size_t column = c - line_start;
    std::size_t target = 0;
    if (keysym == 0xFF52) {  // Up
        if (prev_nl == std::string::npos) {
            return true;
        }
        // A newline at 0 means the line above is the empty first one. Subtracting 1 would wrap
        // around to npos and search the whole text.
        const std::size_t before = prev_nl == 0 ? std::string::npos : text.rfind('\n', prev_nl - 1);
        target = before == std::string::npos ? 0 : before + 1;
    } else {  // Down
        const std::size_t next_nl = text.find('\n', c);
        if (next_nl == std::string::npos) {
            return true;
        }
        target = next_nl + 1;
    }
    const std::size_t end_nl = text.find('\n', target);
    const std::size_t target_end = end_nl == std::string::npos ? text.size() : end_nl;
    // A shorter target line stops the cursor at its end. In "abcdef\nxy\n", Down from 5 aims at 7
    // + 5 = 12 and lands on 9. The old column is not remembered, so the next move starts from
    // column 2.
    cursor = static_cast<int>(std::min(target + column, target_end));
    scroll_to_cursor();
    return true;
}

bool TextView::scroll_by(int lines) {
    // The top line at which the last line just reaches the bottom row: 20 lines with 6 visible
    // give 14. Text that fits gives 0.
    const int last_page = std::max(static_cast<int>(layout().size()) - visible_lines(), 0);
    const int next = lines < 0 ? std::max(scroll_line + lines, 0) : std::min(scroll_line + lines, last_page);
    if (next == scroll_line) {
        return false;
    }
    scroll_line = next;
    return true;
}

// Page keys scroll by a page and leave the cursor where it is.
bool TextView::page_key(KeySym keysym) {
    const int n = visible_lines();
    if (keysym == 0xFF55) {  // Page Up
        scroll_line = std::max(scroll_line - n, 0);
    } else if (keysym == 0xFF56) {  // Page Down
        const int count = static_cast<int>(layout().size());
        scroll_line = std::min(scroll_line + n, std::max(count - n, 0));
    } else {
        return false;
    }
    return true;
}

void TextView::changed() {
    scroll_to_cursor();
    // Calling an empty std::function throws, so an unset callback is skipped.
    if (on_change) {
        on_change();
    }
}

// Inserts bytes at the cursor until the length limit is reached.
bool TextView::insert_bytes(const std::string& bytes) {
    // Input that is too long keeps the part that fits. The cursor must already lie inside the
    // text, which key ensures, and changed runs once for the whole run of bytes.
    for (char c : bytes) {
        if (max_length > 0 && static_cast<int>(text.size()) >= max_length) {
            break;
        }
        text.insert(text.begin() + cursor, c);
        ++cursor;
    }
    changed();
    return true;
}

bool TextView::edit_key(KeySym keysym, const char* typed) {
    const bool full = max_length > 0 && static_cast<int>(text.size()) >= max_length;
    if (is_enter_key(keysym)) {
        // At the length limit the key still counts as handled but nothing is inserted or notified.
        // With accepts_return off it is reported as unhandled.
        return accepts_return && (full || insert_bytes("\n"));
    }
    if (keysym == 0xFF09) {  // Tab
        return accepts_tab && (full || insert_bytes("\t"));
    }
    if (keysym == 0xFF08) {  // BackSpace
        if (cursor == 0) {
            return true;
        }
        --cursor;
        text.erase(static_cast<std::size_t>(cursor), 1);
        changed();
        return true;
    }
    if (keysym == 0xFFFF) {  // Delete: the cursor stays, so no scrolling
        if (cursor < static_cast<int>(text.size())) {
            text.erase(static_cast<std::size_t>(cursor), 1);
            if (on_change) {
                on_change();
            }
        }
        return true;
    }
    if (!typed_printable(typed)) {
        return false;
    }
    // Only the first byte has been checked so far; unprintable bytes further on are dropped here.
    std::string bytes;
    for (const char* p = typed; *p != '\0'; ++p) {
        if (printable_byte(static_cast<unsigned char>(*p))) {
            bytes += *p;
        }
    }
    return insert_bytes(bytes);
}

bool TextView::key(KeySym keysym, const char* typed) {
    if (!focused || !enabled) {
        return false;
    }
    cursor_shown = true;
    // Callers may have replaced text directly; keep the cursor inside it.
    cursor = std::clamp(cursor, 0, static_cast<int>(text.size()));
    if (move_key(keysym) || vertical_key(keysym) || page_key(keysym)) {
        return true;
    }
    // Tested after the movement keys, so a read-only view can still be navigated and scrolled.
    if (!editable) {
        return false;
    }
    return edit_key(keysym, typed);
}

namespace {

// Where the rows of one draw sit: the first row's top, the row height and
// the number of rows shown.
struct Rows {
    int top;
    int height;
    int count;
};

// Lines run past the right edge unclipped when they are not wrapped.
void draw_view_lines(const TextView& v, const Style& style, const std::vector<VisualLine>& lines,
                     const Rows& rows) {
    const unsigned long fg =
        v.enabled ? style.fg : color_pixel(v.display, v.screen, v.disabled_text_color);
    const int ascent = style.font != nullptr ? style.font->ascent : 11;
    const int count = static_cast<int>(lines.size());
    for (int i = 0; i < rows.count; ++i) {
        const int index = v.scroll_line + i;
        if (index < 0 || index >= count) {
            break;
        }
        const std::string_view t = line_text(v, lines[index]);
        if (style.font == nullptr || t.empty()) {
            continue;
        }
        XSetFont(v.display, v.gc, style.font->fid);
        XSetForeground(v.display, v.gc, fg);
        // XDrawString takes the baseline, hence the added ascent: with top 6, rows of 16 and
        // ascent 11, row 2 is drawn at 6 + 32 + 11 = 49.
        XDrawString(v.display, v.drawable, v.gc, v.line_origin(style.font, t),
                    rows.top + i * rows.height + ascent, t.data(), static_cast<int>(t.size()));
    }
}

void draw_view_cursor(const TextView& v, const XFontStruct* font,
                      const std::vector<VisualLine>& lines, const Rows& rows) {
    if (!v.cursor_enabled || !v.focused || !v.enabled || !v.cursor_shown) {
        return;
    }
    const int k = v.cursor_line(lines);
    // Wheel and page keys can leave the cursor outside the rows shown, and then it is not drawn.
    const int row = k - v.scroll_line;
    if (row < 0 || row >= rows.count) {
        return;
    }
    const std::string_view t = line_text(v, lines[k]);
    const int column = std::clamp(v.cursor - lines[k].start, 0, lines[k].length);
    const int x =
        v.line_origin(font, t) + text_width(font, t.substr(0, static_cast<std::size_t>(column)));
    const int y = rows.top + row * rows.height;
    XSetForeground(v.display, v.gc, color_pixel(v.display, v.screen, v.cursor_color));
    XDrawLine(v.display, v.drawable, v.gc, x, y + 1, x, y + rows.height - 3);
}

}  // namespace

void TextView::draw() {
    if (!visible) {
        return;
    }
    ++widget_draw_count;
    const Style style = widget_style(*this);
    draw_field_body(*this, style, enabled ? bg_color : disabled_bg_color, focus_color);
    // The style is resolved once and its font passed on, so rows, text and cursor share the same
    // metrics. The body goes first because it would paint over the text.
    const std::vector<VisualLine> lines = layout();
    const int height = row_height(style.font);
    const Rows rows{y0 + inner_inset(), height, visible_lines(height)};
    draw_view_lines(*this, style, lines, rows);
    draw_view_cursor(*this, style.font, lines, rows);
    XFlush(display);
}
