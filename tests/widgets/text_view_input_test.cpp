// SPDX-License-Identifier: MIT
// Text view keys and presses as tables of cases. Without a font a byte is
// 8 pixels wide and a visual line 16 pixels high; the inset is 6.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/widgets/widget_fixture.h"
#include "toolkit/widgets/text_view.h"

namespace {

// 116 pixels wide: 100 pixels (12 bytes) per visual line. 92 high: 5 rows.
TextView make_view(const std::string& text, int cursor) {
    TextView v;
    v.x0 = 0;
    v.y0 = 0;
    v.x1 = 116;
    v.y1 = 92;
    // Text and cursor are assigned directly, because set_text() would put the cursor back to 0 and
    // cut the text at max_length.
    v.text = text;
    v.cursor = cursor;
    // key() refuses an unfocused view, so the key cases need this. The press cases switch it off
    // again to see whether a press turns it on.
    v.focused = true;
    return v;
}

std::string numbered_lines(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += std::to_string(i % 10);
        // The last line gets no newline. A trailing one would add an empty visual line, and the
        // last page of 40 lines in 5 rows would start at 36 instead of 35.
        if (i + 1 < count) {
            s += '\n';
        }
    }
    return s;
}

// The view before the key. Cases list the leading members and leave the rest at these defaults, so
// the member order matters. A max_length of 0 sets no limit.
struct ViewState {
    std::string text;
    int cursor = 0;
    int scroll_line = 0;
    bool editable = true;
    int max_length = 0;
    bool accepts_tab = true;
    bool accepts_return = true;
};

// One key and what it must leave behind: result is what key() returns, and the last four members
// are the text, the cursor, the scroll position and the number of on_change calls afterwards.
struct ViewKeyCase {
    const char* name;
    ViewState state;
    KeySym keysym;
    const char* typed;
    bool result;
    std::string text;
    int cursor, scroll_line, changes;
};

using TextViewInputTest = WidgetTest;

TEST_F(TextViewInputTest, KeyTable) {
    // Line starts are at bytes 0, 3 and 8. The newline of "cdef" is byte 7, where End stops, and 8
    // is both the empty line and the end of the text.
    const std::string two = "ab\ncdef\n";         // ends with an empty line
    // The long line starts at byte 4 and its ten bytes fit one visual line. Cursor 6 is column 2,
    // so Up gives 2; cursor 11 is column 7, which "abc" lacks, so Up stops at its end, 3.
    const std::string col = "abc\n0123456789";    // a short line over a long one
    const std::string tall = numbered_lines(40);  // 40 one-byte lines
    // Only editing is off: keys that would change the text return false, while the arrows still
    // move the cursor.
    const ViewState ro{two, 4, 0, false};
    // The text already fills its limit of 3. Return and Tab are then taken without a change call,
    // while a typed byte calls on_change although nothing is inserted.
    const ViewState full{"abc", 1, 0, true, 3};
    const ViewState no_tab{"abc", 1, 0, true, 0, false, false};
    const ViewKeyCase cases[] = {
        {"Left", {two, 4}, XK_Left, nullptr, true, two, 3, 0, 0},
        {"Left at start", {two, 0}, XK_Left, nullptr, true, two, 0, 0, 0},
        {"Right onto the empty last line", {two, 7}, XK_Right, nullptr, true, two, 8, 0, 0},
        {"Right at end", {two, 8}, XK_Right, nullptr, true, two, 8, 0, 0},
        {"Home", {two, 5}, XK_Home, nullptr, true, two, 3, 0, 0},
        {"Home at line start", {two, 3}, XK_Home, nullptr, true, two, 3, 0, 0},
        {"Home on first line", {two, 2}, XK_Home, nullptr, true, two, 0, 0, 0},
        {"End stops before newline", {two, 3}, XK_End, nullptr, true, two, 7, 0, 0},
        {"End on last line", {"ab\ncd", 3}, XK_End, nullptr, true, "ab\ncd", 5, 0, 0},
        {"Up keeps column", {col, 6}, XK_Up, nullptr, true, col, 2, 0, 0},
        {"Up onto a shorter line", {col, 11}, XK_Up, nullptr, true, col, 3, 0, 0},
        {"Up on first line, no scrolling", {col, 2, 3}, XK_Up, nullptr, true, col, 2, 3, 0},
        {"Down keeps column", {col, 2}, XK_Down, nullptr, true, col, 6, 0, 0},
        {"Down onto the empty last line", {two, 5}, XK_Down, nullptr, true, two, 8, 0, 0},
        {"Down on last line, no scrolling", {col, 6, 3}, XK_Down, nullptr, true, col, 6, 3, 0},
        {"Down scrolls to cursor", {tall, 2 * 4}, XK_Down, nullptr, true, tall, 10, 1, 0},
        {"Right scrolls back to cursor", {tall, 0, 10}, XK_Right, nullptr, true, tall, 1, 0, 0},
        {"Page Down", {tall, 0}, XK_Page_Down, nullptr, true, tall, 0, 5, 0},
        {"Page Down to the last page", {tall, 0, 33}, XK_Page_Down, nullptr, true, tall, 0, 35, 0},
        {"Page Down on short text", {two, 0}, XK_Page_Down, nullptr, true, two, 0, 0, 0},
        {"Page Up", {tall, 0, 3}, XK_Page_Up, nullptr, true, tall, 0, 0, 0},
        {"Page Up by a page", {tall, 0, 12}, XK_Page_Up, nullptr, true, tall, 0, 7, 0},
        {"read-only Return", ro, XK_Return, "\r", false, two, 4, 0, 0},
        {"read-only Tab", ro, XK_Tab, "\t", false, two, 4, 0, 0},
        {"read-only BackSpace", ro, XK_BackSpace, "\b", false, two, 4, 0, 0},
        {"read-only Delete", ro, XK_Delete, nullptr, false, two, 4, 0, 0},
        {"read-only typing", ro, XK_x, "x", false, two, 4, 0, 0},
        {"read-only arrows", ro, XK_Right, nullptr, true, two, 5, 0, 0},
        {"Return inserts newline", {"abc", 1}, XK_Return, "\r", true, "a\nbc", 2, 0, 1},
        {"keypad Enter inserts newline", {"abc", 1}, XK_KP_Enter, "\r", true, "a\nbc", 2, 0, 1},
        {"Return refused", no_tab, XK_Return, "\r", false, "abc", 1, 0, 0},
        {"Return at limit", full, XK_Return, "\r", true, "abc", 1, 0, 0},
        {"Tab inserts tab", {"abc", 1}, XK_Tab, "\t", true, "a\tbc", 2, 0, 1},
        {"Tab refused", no_tab, XK_Tab, "\t", false, "abc", 1, 0, 0},
        {"Tab at limit", full, XK_Tab, "\t", true, "abc", 1, 0, 0},
        {"typing at limit still notifies", full, XK_x, "x", true, "abc", 1, 0, 1},
        {"BackSpace", {"abc", 2}, XK_BackSpace, "\b", true, "ac", 1, 0, 1},
        {"BackSpace at start", {"abc", 0}, XK_BackSpace, "\b", true, "abc", 0, 0, 0},
        {"BackSpace joins lines", {"ab\ncd", 3}, XK_BackSpace, "\b", true, "abcd", 2, 0, 1},
        {"Delete does not scroll", {tall, 0, 5}, XK_Delete, nullptr, true, tall.substr(1), 0, 5, 1},
        {"Delete at end", {"abc", 3}, XK_Delete, nullptr, true, "abc", 3, 0, 0},
        {"typing scrolls to cursor", {tall, 0, 5}, XK_x, "x", true, "x" + tall, 1, 0, 1},
        {"typing several bytes", {"ac", 1}, XK_x, "x\x01y", true, "axyc", 3, 0, 1},
        {"typing up to the limit", {"ab", 1, 0, true, 3}, XK_x, "xyz", true, "axb", 2, 0, 1},
        {"no typed bytes", {"abc", 1}, XK_x, nullptr, false, "abc", 1, 0, 0},
        {"unprintable typed byte", {"abc", 1}, XK_Escape, "\x1b", false, "abc", 1, 0, 0},
    };
    for (const ViewKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextView v = make_view(c.state.text, c.state.cursor);
        // Set directly, so the cursor may start out of view. This tells keys that scroll to the
        // cursor (Right goes from 10 to 0) from keys that do not (Delete stays at 5).
        v.scroll_line = c.state.scroll_line;
        v.editable = c.state.editable;
        v.max_length = c.state.max_length;
        v.accepts_tab = c.state.accepts_tab;
        v.accepts_return = c.state.accepts_return;
        // Starts hidden so that the check at the end proves key() shows the cursor again, even for
        // a key it refuses.
        v.cursor_shown = false;
        CallCounter changes;
        v.on_change = changes.callback();
        EXPECT_EQ(v.key(c.keysym, c.typed), c.result);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(v.cursor, c.cursor);
        EXPECT_EQ(v.scroll_line, c.scroll_line);
        EXPECT_EQ(changes.calls, c.changes);
        EXPECT_TRUE(v.cursor_shown);
    }
}

// Either flag alone must stop both movement and typing. Cursor 1 in "abc" has room to move right,
// so an unchanged cursor is real evidence.
TEST_F(TextViewInputTest, UnfocusedOrDisabledViewTakesNoKeys) {
    for (const bool focus : {true, false}) {
        TextView v = make_view("abc", 1);
        v.focused = focus;  // exactly one of the two flags is off
        v.enabled = !focus;
        EXPECT_FALSE(v.key(XK_Right, nullptr));
        EXPECT_FALSE(v.key(XK_x, "x"));
        EXPECT_EQ(v.cursor, 1);
        EXPECT_EQ(v.text, "abc");
    }
}

// A press and its outcome. The result also stands for focus and cursor visibility, which must
// follow it; refused presses leave the cursor at its initial 0.
struct ViewPressCase {
    const char* name;
    int x, y, button, scroll_line;
    bool result;
    int cursor;
};

TEST_F(TextViewInputTest, PressTable) {
    // Rows start at y 6, 22, 38; text starts at x 6.
    const std::string text = "abc\ndefgh\nij";
    // Lines start at bytes 0, 4 and 10. At x 26 the press is 20 pixels into the text, midway
    // between columns 2 (16) and 3 (24); the lower wins, so the second row gives 4 + 2 = 6.
    // Scrolled by one, the top row shows the second line, and x 14 is column 1, giving 5.
    const ViewPressCase cases[] = {
        {"second row, tie goes to the first", 26, 25, 1, 0, true, 6},
        {"first row, on a boundary", 22, 8, 1, 0, true, 2},
        {"left of the text", 1, 25, 1, 0, true, 4},
        {"right of the text", 110, 8, 1, 0, true, 3},
        {"below the last line", 110, 90, 1, 0, true, 12},
        {"in the top margin", 14, 2, 1, 0, true, 1},
        {"scrolled by one", 14, 8, 1, 1, true, 5},
        {"button 3", 26, 25, 3, 0, false, 0},
        {"outside", 117, 25, 1, 0, false, 0},
    };
    for (const ViewPressCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextView v = make_view(text, 0);
        // Both flags start off, so an accepted press has to turn them on and a refused one has to
        // leave them off.
        v.focused = false;
        v.cursor_shown = false;
        v.scroll_line = c.scroll_line;
        EXPECT_EQ(v.press(c.x, c.y, c.button), c.result);
        EXPECT_EQ(v.cursor, c.cursor);
        EXPECT_EQ(v.focused, c.result);
        EXPECT_EQ(v.cursor_shown, c.result);
        EXPECT_EQ(v.scroll_line, c.scroll_line);  // a press never scrolls
    }
}

// Here scroll_line is the position before the wheel turns and scrolled the one after it.
struct ViewWheelCase {
    const char* name;
    std::string text;
    int x, y, button, scroll_line;
    bool result;
    int scrolled;
};

TEST_F(TextViewInputTest, WheelScrollsThreeLinesANotch) {
    // 40 lines in 5 rows: the last page starts at line 35.
    const std::string tall = numbered_lines(40);
    // Button 4 scrolls up and 5 down. From 33 a notch would reach 36 and is clamped to 35, which
    // still counts as handled; from 35 nothing moves, so press() returns false. The far corner
    // (116, 92) belongs to the view, x 117 does not.
    const ViewWheelCase cases[] = {
        {"down a notch", tall, 50, 40, 5, 0, true, 3},
        {"up a notch", tall, 50, 40, 4, 7, true, 4},
        {"up stops at the top", tall, 50, 40, 4, 2, true, 0},
        {"up at the top", tall, 50, 40, 4, 0, false, 0},
        {"down stops at the last page", tall, 50, 40, 5, 33, true, 35},
        {"down on the last page", tall, 50, 40, 5, 35, false, 35},
        {"down on a text that fits", "ab\ncd", 50, 40, 5, 0, false, 0},
        {"on the view's edge", tall, 116, 92, 5, 0, true, 3},
        {"outside the view", tall, 117, 40, 5, 0, false, 0},
        {"another button", tall, 50, 40, 6, 0, false, 0},
    };
    for (const ViewWheelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextView v = make_view(c.text, 1);
        v.focused = false;
        v.cursor_shown = false;
        v.scroll_line = c.scroll_line;
        EXPECT_EQ(v.press(c.x, c.y, c.button), c.result);
        EXPECT_EQ(v.scroll_line, c.scrolled);
        // The wheel moves neither the cursor nor the keyboard.
        EXPECT_EQ(v.cursor, 1);
        EXPECT_FALSE(v.focused);
        EXPECT_FALSE(v.cursor_shown);
    }
}

TEST_F(TextViewInputTest, DisabledOrHiddenViewIgnoresPresses) {
    TextView disabled = make_view("abc", 0);
    disabled.enabled = false;
    EXPECT_FALSE(disabled.press(20, 8, 1));
    // With "abc" the wheel could not scroll in any case; 40 lines give it room, so a scroll_line
    // of 0 shows that the disabled view ignored it.
    disabled.text = numbered_lines(40);
    EXPECT_FALSE(disabled.press(20, 8, 5));
    EXPECT_EQ(disabled.scroll_line, 0);
    TextView hidden = make_view("abc", 0);
    hidden.visible = false;
    EXPECT_FALSE(hidden.press(20, 8, 1));
    // Both cursors started at 0. An accepted press at x 20 is 14 pixels into the text, nearest to
    // column 2, and would have moved them.
    EXPECT_EQ(disabled.cursor + hidden.cursor, 0);
}

TEST_F(TextViewInputTest, SetTextResetsCursorAndScrollAndCuts) {
    TextView v = make_view(numbered_lines(40), 30);
    v.scroll_line = 9;
    // The limit has to be in place before set_text(), which cuts by it: ten bytes become five.
    v.max_length = 5;
    CallCounter changes;
    v.on_change = changes.callback();
    v.set_text("0123456789");
    EXPECT_EQ(v.text, "01234");
    EXPECT_EQ(v.cursor, 0);
    EXPECT_EQ(v.scroll_line, 0);
    // Replacing the text from code does not call on_change, unlike an edit through key().
    EXPECT_EQ(changes.calls, 0);
}

}  // namespace
