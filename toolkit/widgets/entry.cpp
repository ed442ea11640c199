// SPDX-License-Identifier: MIT
#include "toolkit/widgets/entry.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/draw/text.h"

// Keeps an editable string with a cursor, an anchor and a horizontal scroll offset, and turns
// mouse and key events into changes of these. Cursor and anchor are byte offsets into text, and
// the bytes between them are the selection. The key path tries Enter, then move_key, then
// edit_key; edits and cursor moves finish with scroll_into_view. Drawing and click lookup share
// text_origin and prefix_width, so a click finds the byte boundary painted at that place. Typed
// edits call on_change, while set_text does not.
Entry::Entry(const std::string& hint_text, int y) {
    fill_from_host(*this);
    x0 = 145;
    y0 = y;
    x1 = 740;
    y1 = y + 32;
    class_name = "GtkEntry";
    hint = hint_text;
    bg_color = theme_pick(0, RGB{255, 255, 255}, 2);
    disabled_bg_color = theme_pick(2, RGB{235, 235, 235});
    focus_color = theme_pick(3, RGB{60, 120, 200});
    selection_color = theme_pick(4, RGB{180, 205, 245});
    hint_color = theme_pick(6, RGB{150, 150, 150});
    disabled_text_color = theme_pick(6, RGB{140, 140, 140});
    cursor_color = theme_pick(1, RGB{20, 20, 20});
    // Comes last because set_text ends in scroll_into_view, which reads x0 and x1 and measures
    // through widget_style.
    set_text("");
}

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Mode 1 raises a to z, mode 2 lowers A to Z, and other modes return the byte as it is. Bytes
// outside these ASCII ranges pass unchanged in each mode.
char fold_case(char c, int mode) {
    if (mode == 1 && c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (mode == 2 && c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

// Inner margin of the text, and the margin kept for the cursor.
int entry_inset() { return rounded_active() ? rounded_inset(0) : 8; }
// Has to stay twice entry_inset: right-aligned text then ends one inset before x1, just as
// left-aligned text starts one inset after x0.
int entry_margin() { return rounded_active() ? 2 * rounded_inset(0) : 16; }

}  // namespace

int Entry::prefix_width(int n) const { return prefix_width(widget_style(*this).font, n); }

int Entry::prefix_width(const XFontStruct* font, int n) const {
    // A count of zero or less measures as 0 and one past the end measures the whole text, so
    // drawing tolerates a cursor left outside a text that was replaced directly.
    if (n <= 0) {
        return 0;
    }
    const std::size_t len = std::min(static_cast<std::size_t>(n), text.size());
    return text_width(font, std::string_view(text).substr(0, len));
}

int Entry::text_origin() const { return text_origin(widget_style(*this).font); }

int Entry::text_origin(const XFontStruct* font) const {
    const int p = entry_inset();
    if (alignment <= 0 || text.empty()) {
        return x0 + p;
    }
    // With a field 595 wide, a margin of 16 and text 100 wide, 479 pixels are free: centring
    // shifts the text by 239, right alignment by 479.
    const int free = (x1 - x0) - entry_margin() - prefix_width(font, static_cast<int>(text.size()));
    // Text that fills or overflows the field starts at the left inset whatever the alignment, and
    // scroll_x takes over from there.
    if (free <= 0) {
        return x0 + p;
    }
    return alignment == 1 ? x0 + p + free / 2 : x0 + p + free;
}

// Moves the scroll offset by the least amount that shows the cursor. With room for 579 pixels and
// a cursor at 700, scroll_x goes from 0 to 121; if the cursor then goes to 100, scroll_x becomes
// 100.
void Entry::scroll_into_view() {
    const int c = prefix_width(cursor);
    const int room = (x1 - x0) - entry_margin();
    if (c - scroll_x > room) {
        scroll_x = c - room;
    }
    if (c < scroll_x) {
        scroll_x = c;
    }
    if (scroll_x < 0) {
        scroll_x = 0;
    }
}

int Entry::nearest_position(int x) const {
    const XFontStruct* font = widget_style(*this).font;
    // Undoes what drawing does, which puts a position at origin plus prefix width less scroll_x.
    // The result is negative left of the text, and position 0 then stays the best match.
    const int r = x - text_origin(font) + scroll_x;
    int best = 0;
    int best_distance = std::abs(r);
    const int len = static_cast<int>(text.size());
    for (int i = 1; i <= len; ++i) {
        const int d = std::abs(prefix_width(font, i) - r);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// A refused press changes nothing, so focus, cursor and selection stay as they were.
bool Entry::press(int x, int y, int button) {
    if (!visible || !hit_test(*this, x, y) || !enabled || button != 1) {
        return false;
    }
    focused = true;
    cursor_shown = true;
    cursor = anchor = nearest_position(x);
    // Overrides the clicked position. The cursor goes to the end rather than the start, so the
    // scrolling below shows the end of a long text.
    if (select_all_on_click) {
        anchor = 0;
        cursor = static_cast<int>(text.size());
    }
    dragging = true;
    scroll_into_view();
    return true;
}

// Moves the cursor and leaves the anchor where press put it, which is what stretches the
// selection. Neither focus nor dragging is tested here, so the caller decides when a drag applies.
bool Entry::drag(int x) {
    cursor = nearest_position(x);
    scroll_into_view();
    return true;
}

// Filters and folds first and cuts to max_length afterwards, so rejected bytes do not use up the
// limit: with digits_only and a limit of 3, "a1b2c3d4" becomes "123". Setting these options later
// does not refilter text already stored.
void Entry::set_text(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (digits_only && !is_digit(static_cast<unsigned char>(c))) {
            continue;
        }
        out += fold_case(c, case_mode);
    }
    if (max_length > 0 && static_cast<int>(out.size()) > max_length) {
        out.resize(static_cast<std::size_t>(max_length));
    }
    text = std::move(out);
    cursor = anchor = static_cast<int>(text.size());
    scroll_x = 0;
    scroll_into_view();
}

// Both positions must lie within text, because erase throws when its start is past the end; key
// clamps them before any editing.
void Entry::delete_selection() {
    const int lo = std::min(cursor, anchor);
    const int hi = std::max(cursor, anchor);
    text.erase(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
    cursor = anchor = lo;
}

bool Entry::move_key(KeySym keysym) {
    const int len = static_cast<int>(text.size());
    if (keysym == 0xFF51) {  // Left
        // With a selection, Left and Right collapse it to its near end instead of stepping: for
        // cursor 2 and anchor 5, Left gives 2 and Right gives 5. Without one they step a byte and
        // stop at the ends of the text.
        cursor = has_selection() ? std::min(cursor, anchor) : std::max(cursor - 1, 0);
    } else if (keysym == 0xFF53) {  // Right
        cursor = has_selection() ? std::max(cursor, anchor) : std::min(cursor + 1, len);
    } else if (keysym == 0xFF50) {  // Home
        cursor = 0;
    } else if (keysym == 0xFF57) {  // End
        cursor = len;
    } else {
        return false;
    }
    anchor = cursor;
    scroll_into_view();
    return true;
}

// The selection goes first, so its bytes count as free room under max_length. typed must not be
// null here; edit_key calls this after typed_printable has accepted it.
void Entry::insert_typed(const char* typed) {
    if (has_selection()) {
        delete_selection();
    }
    for (const char* p = typed; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!printable_byte(c) || (digits_only && !is_digit(c))) {
            continue;
        }
        if (max_length > 0 && static_cast<int>(text.size()) >= max_length) {
            break;
        }
        text.insert(text.begin() + cursor, fold_case(*p, case_mode));
        ++cursor;
    }
    anchor = cursor;
}

// Editing keys; false when the key is not one of them.
bool Entry::edit_key(KeySym keysym, const char* typed) {
    const int len = static_cast<int>(text.size());
    if (keysym == 0xFF08 || keysym == 0xFFFF) {  // BackSpace, Delete
        const bool back = keysym == 0xFF08;
        if (has_selection()) {
            delete_selection();
        } else if (back ? cursor == 0 : cursor == len) {
            return true;  // nothing to delete: no change, no on_change
        } else {
            // BackSpace steps back first, so both keys then erase the byte at the cursor. In "abc"
            // with the cursor at 2, BackSpace removes b and leaves the cursor at 1, while Delete
            // removes c.
            if (back) {
                --cursor;
            }
            text.erase(static_cast<std::size_t>(cursor), 1);
            anchor = cursor;
        }
    } else if (!typed_printable(typed)) {
        return false;
    } else {
        insert_typed(typed);
    }
    // Scrolling is settled before the callback, so on_change sees the text, cursor and offset in
    // their final state.
    scroll_into_view();
    if (on_change) {
        on_change();
    }
    return true;
}

bool Entry::key(KeySym keysym, const char* typed) {
    if (!focused || !enabled) {
        return false;
    }
    cursor_shown = true;
    // Callers may have replaced text directly; keep positions inside it.
    const int len = static_cast<int>(text.size());
    cursor = std::clamp(cursor, 0, len);
    anchor = std::clamp(anchor, 0, len);
    // Enter and the movement keys are handled before the editable test, so they work in a
    // read-only field too. Enter counts as handled even when on_activate is empty.
    if (is_enter_key(keysym)) {
        if (on_activate) {
            on_activate();
        }
        return true;
    }
    if (move_key(keysym)) {
        return true;
    }
    if (!editable) {
        return false;
    }
    return edit_key(keysym, typed);
}

namespace {

void draw_entry_selection(const Entry& e, const XFontStruct* font, int origin) {
    if (!e.has_selection() || (!e.focused && e.hide_selection_unfocused)) {
        return;
    }
    // Taking the lower position first keeps the width from going negative, which would turn into a
    // huge value when cast to unsigned.
    const int xl = origin + e.prefix_width(font, std::min(e.cursor, e.anchor)) - e.scroll_x;
    const int xh = origin + e.prefix_width(font, std::max(e.cursor, e.anchor)) - e.scroll_x;
    XSetForeground(e.display, e.gc, color_pixel(e.display, e.screen, e.selection_color));
    XFillRectangle(e.display, e.drawable, e.gc, xl, e.y0 + 4, static_cast<unsigned>(xh - xl),
                   static_cast<unsigned>(std::max((e.y1 - e.y0) - 8, 0)));
}

// Each byte is drawn whole when any part of it is inside the field's inner
// limits; bytes wholly outside are skipped.
void draw_entry_text(const Entry& e, const Style& style, int origin, int baseline) {
    if (style.font == nullptr) {
        return;
    }
    const unsigned long fg =
        e.enabled ? style.fg : color_pixel(e.display, e.screen, e.disabled_text_color);
    XSetFont(e.display, e.gc, style.font->fid);
    XSetForeground(e.display, e.gc, fg);
    const bool hide = e.masked && !e.reveal;
    const int len = static_cast<int>(e.text.size());
    int left = 0;
    for (int i = 0; i < len; ++i) {
        // Positions come from the widths of the real bytes even when stars are drawn, so the
        // cursor and clicks still match the masked text.
        const int right = e.prefix_width(style.font, i + 1);
        const int xi = origin + left - e.scroll_x;
        const int xe = xi + (right - left);
        left = right;
        // For a field from 145 to 740 the limits are 148 and 737: a byte spanning 140 to 149 is
        // drawn, one spanning 140 to 148 is not.
        if (e.x0 + 3 < xe && xi < e.x1 - 3) {
            const char glyph = hide ? '*' : e.text[static_cast<std::size_t>(i)];
            XDrawString(e.display, e.drawable, e.gc, xi, baseline, &glyph, 1);
        }
    }
}

void draw_entry_hint(const Entry& e, const Style& style, int origin, int baseline) {
    if (style.font == nullptr || e.hint.empty()) {
        return;
    }
    XSetFont(e.display, e.gc, style.font->fid);
    XSetForeground(e.display, e.gc, color_pixel(e.display, e.screen, e.hint_color));
    XDrawString(e.display, e.drawable, e.gc, origin, baseline, e.hint.data(),
                static_cast<int>(e.hint.size()));
}

}  // namespace

void Entry::draw() {
    if (!visible) {
        return;
    }
    ++widget_draw_count;
    const Style style = widget_style(*this);
    draw_field_body(*this, style, enabled ? bg_color : disabled_bg_color, focus_color);
    const int origin = text_origin(style.font);
    draw_entry_selection(*this, style.font, origin);
    // Centres the span from ascent to descent. With ascent 11, descent 3 and height 32 the
    // baseline falls 20 below y0, leaving 9 pixels above the text and 9 below.
    const int rise = style.font != nullptr ? style.font->ascent - style.font->descent : 10;
    const int baseline = y0 + ((y1 - y0) + rise) / 2;
    if (text.empty()) {
        draw_entry_hint(*this, style, origin, baseline);
    } else {
        draw_entry_text(*this, style, origin, baseline);
    }
    // Does not ask for editable, since key moves the cursor in a read-only field as well.
    if (focused && enabled && cursor_shown) {
        const int x = origin + prefix_width(style.font, cursor) - scroll_x;
        XSetForeground(display, gc, color_pixel(display, screen, cursor_color));
        XDrawLine(display, drawable, gc, x, y0 + 5, x, y1 - 5);
    }
    XFlush(display);
}
