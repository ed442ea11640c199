// SPDX-License-Identifier: MIT
// Entry keys, presses, drags and set_text as tables of cases. Without a
// font every byte is 8 pixels wide; the text starts at x0 + 8 = 153.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/widgets/widget_fixture.h"
#include "toolkit/widgets/entry.h"

namespace {

// Runs an Entry through keys, presses, drags and set_text by calling its methods directly, mostly
// from tables. A table row holds a starting state, one input and the expected outcome; make_entry
// turns the state into a fresh widget, so no case depends on the one before. The checks then
// compare the text, the byte positions of cursor and anchor, and how often the callbacks ran. The
// tables fill these structs by position, so the order of their fields must match the rows.
struct EntryState {
    std::string text;
    int cursor = 0;
    // The other end of the selection; equal to cursor when nothing is selected. It may lie on
    // either side of the cursor.
    int anchor = 0;
    bool editable = true;
    bool digits_only = false;
    // 0 keeps letters as typed, 1 folds them to upper case and 2 to lower case.
    int case_mode = 0;
    // Counted in bytes; 0 means no limit.
    int max_length = 0;
    bool focused = true;
    bool enabled = true;
};

// The fields are assigned directly, not through set_text, which would filter the text and move
// cursor and anchor to its end. A case can thus start from any position, even one outside the
// text.
Entry make_entry(const EntryState& s) {
    Entry e("hint", 12);
    e.text = s.text;
    e.cursor = s.cursor;
    e.anchor = s.anchor;
    e.focused = s.focused;
    e.enabled = s.enabled;
    e.editable = s.editable;
    e.digits_only = s.digits_only;
    e.case_mode = s.case_mode;
    e.max_length = s.max_length;
    return e;
}

// One key press and what it must leave behind. The fields from result on are expectations, and the
// ones before are input.
struct EntryKeyCase {
    const char* name;
    EntryState state;
    KeySym keysym;
    // The bytes that come with the key; null when it brings none.
    const char* typed;
    // Whether the entry consumed the key. That can be true with nothing changed, as for Left at
    // the start of the text.
    bool result;
    std::string text;
    int cursor, anchor;
    int changes, activations;
};

using EntryInputTest = WidgetTest;

TEST_F(EntryInputTest, KeyTable) {
    // {text, cursor, anchor, editable, digits_only, case_mode, max_length, focused, enabled}
    const EntryState abc{"abc", 1, 1};
    const EntryState sel{"abcdef", 5, 2};      // bytes 2 to 5 selected, cursor at the right end
    const EntryState sel_rev{"abcdef", 2, 5};  // the same range, cursor at the left end
    const EntryState readonly{"abc", 1, 1, false};
    const EntryState digits{"12", 2, 2, true, true};
    const EntryState upper{"", 0, 0, true, false, 1};
    const EntryState lower{"", 0, 0, true, false, 2};
    // The text already has its 3 bytes, so a typed byte finds no room.
    const EntryState full{"abc", 3, 3, true, false, 0, 3};
    // As long as full, but byte 1 is selected. Typing removes it first, which makes room: "abc"
    // loses "b", takes "x" and becomes "axc".
    const EntryState full_sel{"abc", 2, 1, true, false, 0, 3};
    // Room for two more bytes: typing "xyz" gives "abxy".
    const EntryState limit4{"ab", 2, 2, true, false, 0, 4};
    const EntryState unfocused{"abc", 1, 1, true, false, 0, 0, false};
    const EntryState disabled{"abc", 1, 1, true, false, 0, 0, true, false};
    // Accepted typing counts as one change even when the filter or the limit leaves the text as it
    // was: a letter in a digits-only entry expects 1, while BackSpace at the start expects 0. The
    // first byte decides whether typing is accepted: "\x1b" is refused, but "x\x01y" is taken and
    // only loses its middle byte. For the Delete key the keysym decides, so the 0x7f byte with it
    // still deletes forward.
    const EntryKeyCase cases[] = {
        {"Return activates", abc, XK_Return, "\r", true, "abc", 1, 1, 0, 1},
        {"keypad Enter activates", abc, XK_KP_Enter, "\r", true, "abc", 1, 1, 0, 1},
        {"Return in read-only", readonly, XK_Return, nullptr, true, "abc", 1, 1, 0, 1},
        {"Left", abc, XK_Left, nullptr, true, "abc", 0, 0, 0, 0},
        {"Left at start", EntryState{"abc", 0, 0}, XK_Left, nullptr, true, "abc", 0, 0, 0, 0},
        {"Left collapses to left end", sel, XK_Left, nullptr, true, "abcdef", 2, 2, 0, 0},
        {"Left collapses reversed", sel_rev, XK_Left, nullptr, true, "abcdef", 2, 2, 0, 0},
        {"Right", abc, XK_Right, nullptr, true, "abc", 2, 2, 0, 0},
        {"Right at end", EntryState{"abc", 3, 3}, XK_Right, nullptr, true, "abc", 3, 3, 0, 0},
        {"Right collapses to right end", sel_rev, XK_Right, nullptr, true, "abcdef", 5, 5, 0, 0},
        {"Home drops selection", sel, XK_Home, nullptr, true, "abcdef", 0, 0, 0, 0},
        {"End drops selection", sel_rev, XK_End, nullptr, true, "abcdef", 6, 6, 0, 0},
        {"read-only moves", readonly, XK_Right, nullptr, true, "abc", 2, 2, 0, 0},
        {"Up not consumed", abc, XK_Up, nullptr, false, "abc", 1, 1, 0, 0},
        {"Down not consumed", abc, XK_Down, nullptr, false, "abc", 1, 1, 0, 0},
        {"Tab not consumed", abc, XK_Tab, "\t", false, "abc", 1, 1, 0, 0},
        {"Page Up not consumed", abc, XK_Page_Up, nullptr, false, "abc", 1, 1, 0, 0},
        {"unfocused", unfocused, XK_a, "a", false, "abc", 1, 1, 0, 0},
        {"disabled", disabled, XK_Return, "\r", false, "abc", 1, 1, 0, 0},
        {"BackSpace", abc, XK_BackSpace, "\b", true, "bc", 0, 0, 1, 0},
        {"BackSpace at start", EntryState{"abc", 0, 0}, XK_BackSpace, "\b", true, "abc", 0, 0, 0, 0},
        {"BackSpace selection", sel, XK_BackSpace, "\b", true, "abf", 2, 2, 1, 0},
        {"BackSpace read-only", readonly, XK_BackSpace, "\b", false, "abc", 1, 1, 0, 0},
        {"Delete", abc, XK_Delete, nullptr, true, "ac", 1, 1, 1, 0},
        {"Delete at end", EntryState{"abc", 3, 3}, XK_Delete, nullptr, true, "abc", 3, 3, 0, 0},
        {"Delete selection", sel_rev, XK_Delete, nullptr, true, "abf", 2, 2, 1, 0},
        {"type", abc, XK_x, "x", true, "axbc", 2, 2, 1, 0},
        {"type replaces selection", sel, XK_x, "x", true, "abxf", 3, 3, 1, 0},
        {"type several bytes", abc, XK_x, "xyz", true, "axyzbc", 4, 4, 1, 0},
        {"later unprintable bytes skipped", abc, XK_x, "x\x01y", true, "axybc", 3, 3, 1, 0},
        {"no typed bytes", abc, XK_x, nullptr, false, "abc", 1, 1, 0, 0},
        {"unprintable first byte", abc, XK_Escape, "\x1b", false, "abc", 1, 1, 0, 0},
        {"DEL byte", abc, XK_Delete, "\x7f", true, "ac", 1, 1, 1, 0},
        {"read-only typing", readonly, XK_x, "x", false, "abc", 1, 1, 0, 0},
        {"digits-only letter", digits, XK_a, "a", true, "12", 2, 2, 1, 0},
        {"digits-only mixed", digits, XK_3, "3a4", true, "1234", 4, 4, 1, 0},
        {"upper case fold", upper, XK_a, "aZ1", true, "AZ1", 3, 3, 1, 0},
        {"lower case fold", lower, XK_Q, "Qa1", true, "qa1", 3, 3, 1, 0},
        {"limit reached", full, XK_x, "x", true, "abc", 3, 3, 1, 0},
        {"limit with selection", full_sel, XK_x, "x", true, "axc", 2, 2, 1, 0},
        {"limit cuts typed bytes", limit4, XK_x, "xyz", true, "abxy", 4, 4, 1, 0},
    };
    for (const EntryKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e = make_entry(c.state);
        // Starts hidden, so that a cursor shown afterwards must come from the key.
        e.cursor_shown = false;
        CallCounter changes;
        CallCounter activations;
        e.on_change = changes.callback();
        e.on_activate = activations.callback();
        EXPECT_EQ(e.key(c.keysym, c.typed), c.result);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.cursor, c.cursor);
        EXPECT_EQ(e.anchor, c.anchor);
        EXPECT_EQ(changes.calls, c.changes);
        EXPECT_EQ(activations.calls, c.activations);
        // Every key offered to a focused, enabled entry shows the cursor.
        EXPECT_EQ(e.cursor_shown, c.state.focused && c.state.enabled);
    }
}

TEST_F(EntryInputTest, ReturnWithoutCallbackIsConsumed) {
    // on_activate is left unset, so Return has nothing to call; it must still be consumed and
    // leave the text alone.
    Entry e = make_entry(EntryState{"abc", 1, 1});
    EXPECT_TRUE(e.key(XK_Return, "\r"));
    EXPECT_EQ(e.text, "abc");
}

// Only the resulting text is listed: cursor and anchor are expected at its end in every case.
struct SetTextCase {
    const char* name;
    EntryState state;
    std::string input;
    std::string text;
};

TEST_F(EntryInputTest, SetTextFiltersFoldsAndCuts) {
    // "filter before cut" fixes the order: "a1b2c3" filters to "123" and is cut to "12", whereas
    // cutting first would leave "a1" and then "1". The plain case keeps its tab, although typing
    // skips unprintable bytes.
    const SetTextCase cases[] = {
        {"plain", EntryState{}, "a\tb", "a\tb"},
        {"digits only", EntryState{"", 0, 0, true, true}, "x1y2", "12"},
        {"upper", EntryState{"", 0, 0, true, false, 1}, "abC1", "ABC1"},
        {"lower", EntryState{"", 0, 0, true, false, 2}, "AbC1", "abc1"},
        {"cut", EntryState{"", 0, 0, true, false, 0, 3}, "abcdef", "abc"},
        {"filter before cut", EntryState{"", 0, 0, true, true, 0, 2}, "a1b2c3", "12"},
        {"empty", EntryState{"old", 1, 2}, "", ""},
    };
    for (const SetTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e = make_entry(c.state);
        CallCounter changes;
        e.on_change = changes.callback();
        // Any value but 0 will do here; it shows that set_text resets the scroll.
        e.scroll_x = 50;
        e.set_text(c.input);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.cursor, static_cast<int>(c.text.size()));
        EXPECT_EQ(e.anchor, static_cast<int>(c.text.size()));
        EXPECT_EQ(e.scroll_x, 0);  // short texts need no scrolling
        // Text set by the program is not reported through on_change, unlike text changed by keys.
        EXPECT_EQ(changes.calls, 0);
    }
}

struct PressCase {
    const char* name;
    // A press goes to the nearest byte boundary, and the lower one wins a tie: 165 lies midway
    // between 161 and 169 and gives 1, while 166 gives 2. The edges belong to the entry, so y 44
    // hits and y 45 misses.
    int x, y, button;
    bool enabled, visible, select_all;
    bool result;
    int cursor, anchor;
};

TEST_F(EntryInputTest, PressTable) {
    // "abcdef" from x 153: byte i starts at 153 + 8 i.
    const PressCase cases[] = {
        {"on a boundary", 169, 20, 1, true, true, false, true, 2, 2},
        {"between two boundaries goes low", 165, 20, 1, true, true, false, true, 1, 1},
        {"just past the middle", 166, 20, 1, true, true, false, true, 2, 2},
        {"left of the text", 146, 20, 1, true, true, false, true, 0, 0},
        {"right of the text", 700, 20, 1, true, true, false, true, 6, 6},
        {"select all", 169, 20, 1, true, true, true, true, 6, 0},
        {"right edge included", 740, 44, 1, true, true, false, true, 6, 6},
        {"below", 169, 45, 1, true, true, false, false, 3, 3},
        {"button 3", 169, 20, 3, true, true, false, false, 3, 3},
        {"disabled", 169, 20, 1, false, true, false, false, 3, 3},
        {"hidden", 169, 20, 1, true, false, false, false, 3, 3},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts unfocused with both positions at 3, so a refused press is seen to leave 3 and 3,
        // and focus can only come from the press.
        Entry e = make_entry(EntryState{"abcdef", 3, 3, true, false, 0, 0, false});
        e.cursor_shown = false;
        e.enabled = c.enabled;
        e.visible = c.visible;
        // When set, the press ignores where it landed: anchor goes to 0 and cursor to 6, the whole
        // text.
        e.select_all_on_click = c.select_all;
        EXPECT_EQ(e.press(c.x, c.y, c.button), c.result);
        EXPECT_EQ(e.cursor, c.cursor);
        EXPECT_EQ(e.anchor, c.anchor);
        // Focus, dragging and the shown cursor go together: an accepted press sets all three and a
        // refused one sets none.
        EXPECT_EQ(e.focused, c.result);
        EXPECT_EQ(e.dragging, c.result);
        EXPECT_EQ(e.cursor_shown, c.result);
    }
}

TEST_F(EntryInputTest, DragMovesCursorAndKeepsAnchor) {
    Entry e = make_entry(EntryState{"abcdef", 0, 0, true, false, 0, 0, false});
    // The press has to come before any drag, as it sets the anchor the drag keeps. 161 is 153 + 8,
    // hence position 1, and 185 is 153 + 32, hence position 4.
    ASSERT_TRUE(e.press(161, 20, 1));  // position 1
    EXPECT_TRUE(e.drag(185));          // position 4
    EXPECT_EQ(e.cursor, 4);
    EXPECT_EQ(e.anchor, 1);
    EXPECT_TRUE(e.drag(100));  // back past the start shrinks and flips it
    // x 100 is left of the text and gives 0. With the anchor still at 1, the selection is now byte
    // 0, and the cursor is its left end.
    EXPECT_EQ(e.cursor, 0);
    EXPECT_EQ(e.anchor, 1);
}

// A cursor beyond a text that was replaced directly is pulled back in
// before editing, so nothing outside the text is touched.
TEST_F(EntryInputTest, PositionsBeyondDirectlyReplacedTextAreClamped) {
    Entry e = make_entry(EntryState{"abcdef", 6, 4});
    // Both positions, 6 and 4, now lie past the end and are pulled back to 2. That leaves no
    // selection, so BackSpace takes just the "b" and ends at 1.
    e.text = "ab";
    EXPECT_TRUE(e.key(XK_BackSpace, "\b"));
    EXPECT_EQ(e.text, "a");
    EXPECT_EQ(e.cursor, 1);
    EXPECT_EQ(e.anchor, 1);
}


}  // namespace
