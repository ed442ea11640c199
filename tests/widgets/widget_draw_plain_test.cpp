// SPDX-License-Identifier: MIT
// Drawing without a theme, the core way, read back from the X server. Each
// case draws into a cleared window and checks the pixels that prove a state.

#include <gtest/gtest.h>

#include <string>

#include "tests/widgets/draw_fixture.h"
#include "tests/widgets/gallery.h"
#include "tests/widgets/window_view.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

namespace {

// The background of the cleared window. A pixel that still has this colour was not painted by a
// widget.
constexpr RGB kWhite{255, 255, 255};

class PlainDrawTest : public WindowDrawTest {
protected:
    // gtest runs this once, before the suite's first test. With both theme pointers null the
    // widgets draw without a theme, and the tests share the window opened here.
    static void SetUpTestSuite() {
        current_theme = nullptr;
        window_theme = nullptr;
        open_window(kWhite, kPlainStyle);
    }
};

// Later pixel rows depend on these numbers. The label's baseline at 31, for example, puts its text
// between 31 - 11 = 20 and 31 + 2 = 33. The assertion on the pointer ends the test before a null
// font is dereferenced.
TEST_F(PlainDrawTest, FontHasTheExpectedMetrics) {
    ASSERT_NE(font(), nullptr);
    EXPECT_EQ(font()->ascent, 11);
    EXPECT_EQ(font()->descent, 2);
}

// Each look after "normal" changes one flag, so a wrong pixel points to the state that caused it.
struct ButtonLook {
    const char* name;
    bool pressed, enabled, focused, outlined;
};

TEST_F(PlainDrawTest, ButtonStates) {
    const ButtonLook looks[] = {{"normal", false, true, false, false},
                                {"pressed", true, true, false, false},
                                {"disabled", false, false, false, false},
                                {"focused", false, true, true, false},
                                {"outlined", false, true, false, true}};
    for (const ButtonLook& look : looks) {
        SCOPED_TRACE(look.name);
        window->clear();
        Button b("Sample", 20, 140);
        b.pressed = look.pressed;
        b.enabled = look.enabled;
        b.focused = look.focused;
        b.outlined = look.outlined;
        b.draw();
        const Snapshot s = window->snapshot();
        // Pressing is the one state that changes the face colour; a disabled button keeps the
        // normal background.
        const RGB face = look.pressed ? kPlainStyle.pressed_bg : kPlainStyle.bg;
        EXPECT_EQ(s.at(30, 128), face);
        EXPECT_EQ(s.at(80, 120), kPlainStyle.border);  // core outline, top edge
        // The focus frame and the extra outline are told apart by depth: x 23 is three pixels
        // inside the left edge at 20, x 21 is one. A focused button paints the first and leaves
        // the second in the face colour.
        EXPECT_EQ(s.at(23, 137), look.focused ? kPlainStyle.border : face);
        EXPECT_EQ(s.at(21, 137), look.outlined ? kPlainStyle.border : face);
        // The counted area stays inside the frames, so border pixels do not pass for caption ink.
        // Comparing both counts with the enabled flag demands one colour and rules out the other.
        const int ink = s.count(kPlainStyle.fg, 30, 124, 150, 150);
        const int grey = s.count(RGB{140, 140, 140}, 30, 124, 150, 150);
        EXPECT_EQ(ink > 0, look.enabled);
        EXPECT_EQ(grey > 0, !look.enabled);
    }
}

TEST_F(PlainDrawTest, ButtonCaptionIsCentred) {
    Button b("Sample", 20, 140);
    b.draw();
    const Snapshot s = window->snapshot();
    int left = 1000;
    int right = -1;
    // Scans one pixel column at a time; the right bound of count() is exclusive, hence x + 1. The
    // rows from 124 to 149 keep clear of the button's top edge.
    for (int x = 20; x <= 160; ++x) {
        if (s.count(kPlainStyle.fg, x, 124, x + 1, 150) > 0) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // The caption's box starts at 20 + (140 - w) / 2; its ink lies inside.
    const int start = 20 + (140 - width("Sample")) / 2;
    EXPECT_GE(left, start);
    EXPECT_LT(right, start + width("Sample"));
}

struct EntryLook {
    const char* name;
    std::string text;
    bool focused, enabled;
};

TEST_F(PlainDrawTest, EntryBorderFillAndHint) {
    const EntryLook looks[] = {{"empty", "", false, true},
                               {"focused", "", true, true},
                               {"text", "abc", false, true},
                               {"disabled", "abc", false, false}};
    for (const EntryLook& look : looks) {
        SCOPED_TRACE(look.name);
        window->clear();
        Entry e("hint text", 50);  // (145, 50) to (740, 82)
        e.set_text(look.text);
        e.focused = look.focused;
        e.enabled = look.enabled;
        e.draw();
        const Snapshot s = window->snapshot();
        const RGB border = look.focused ? e.focus_color : kPlainStyle.border;
        EXPECT_EQ(s.at(145, 70), border);
        // The focus outline is a two-pixel line along x 145 that also covers column 144, outside
        // the field. Without focus that column stays white.
        EXPECT_EQ(s.at(144, 70), look.focused ? e.focus_color : kWhite);  // two pixels wide
        EXPECT_EQ(s.at(400, 50), border);
        // This point lies well to the right of the short text and the hint, so it shows the fill
        // alone.
        EXPECT_EQ(s.at(600, 60), look.enabled ? e.bg_color : e.disabled_bg_color);
        const int hint = s.count(e.hint_color, 145, 50, 740, 82);
        // The hint depends on the text alone: a focused empty entry still shows it.
        EXPECT_EQ(hint > 0, look.text.empty());
        if (look.text.empty()) {
            // The hint starts at the text origin, x0 + 8.
            const int left = s.first_column(e.hint_color, 145, 50, 300, 82);
            EXPECT_GE(left, 153);
            // The first glyph may begin with blank columns, so its ink may start anywhere within
            // the width of "h".
            EXPECT_LT(left, 153 + width("h"));
        } else {
            const RGB ink = look.enabled ? kPlainStyle.fg : e.disabled_text_color;
            EXPECT_GT(s.count(ink, 153, 50, 153 + width("abc"), 82), 0);
        }
    }
}

TEST_F(PlainDrawTest, EntryCursorAndSelection) {
    // The text is "abc" with the cursor at 3. An anchor of 3 therefore means no selection, and an
    // anchor of 1 selects "bc".
    struct Case {
        const char* name;
        bool focused, enabled, hide_selection;
        int anchor;
        bool cursor_drawn, selection_drawn;
    };
    // hide_selection takes effect only without focus, which is why the focused row with the flag
    // set still expects its selection. The last row keeps focus on to show that a disabled entry
    // draws no cursor regardless.
    const Case cases[] = {
        {"focused", true, true, false, 3, true, false},
        {"focused selection", true, true, true, 1, true, true},
        {"unfocused selection", false, true, false, 1, false, true},
        {"hidden unfocused selection", false, true, true, 1, false, false},
        {"disabled", true, false, false, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->clear();
        Entry e("", 50);
        e.set_text("abc");  // cursor 3
        // Assigned after set_text() so that the selection runs from this anchor to the cursor at
        // the end of the text.
        e.anchor = c.anchor;
        e.focused = c.focused;
        e.enabled = c.enabled;
        e.hide_selection_unfocused = c.hide_selection;
        e.draw();
        const Snapshot s = window->snapshot();
        const int x = 153 + width("abc");
        // y0 + 5 to y1 - 5; a two-pixel line left in the GC by an outline
        // has butt ends, so the rows just inside are checked.
        EXPECT_EQ(s.at(x, 56) == e.cursor_color && s.at(x, 76) == e.cursor_color, c.cursor_drawn);
        // Selection band from y0 + 4, above the glyphs; bytes 1 to 3.
        const int xl = 153 + width("a");
        // Row 55 is inside the band but above the glyphs, so no ink hides the colour. The next
        // check looks just left of byte 1, where the selection must not reach.
        EXPECT_EQ(s.at(xl + 1, 55) == e.selection_color, c.selection_drawn);
        EXPECT_NE(s.at(xl - 2, 55), e.selection_color);
    }
}

// Three entries at different heights share one snapshot and are compared pixel by pixel at equal
// offsets: the masked one must equal a field holding real stars, and the revealed one must differ.
TEST_F(PlainDrawTest, MaskedEntryDrawsStarsWhereTheBytesAre) {
    Entry masked("", 50);
    masked.set_text("abc");
    masked.masked = true;
    masked.draw();
    Entry stars("", 100);
    stars.set_text("***");
    stars.draw();
    Entry revealed("", 150);
    revealed.set_text("abc");
    revealed.masked = true;
    revealed.reveal = true;
    revealed.draw();
    const Snapshot s = window->snapshot();
    int same = 0;
    int differ = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 145; x <= 740; ++x) {
            same += s.at(x, 50 + y) == s.at(x, 100 + y) ? 1 : 0;
            differ += s.at(x, 50 + y) != s.at(x, 150 + y) ? 1 : 0;
        }
    }
    // 32 rows times the 596 columns from 145 to 740 inclusive, so a single differing pixel fails
    // the test.
    EXPECT_EQ(same, 32 * 596);
    EXPECT_GT(differ, 0);
}

TEST_F(PlainDrawTest, ScrolledEntryDrawsNoGlyphOutsideTheField) {
    Entry e("", 50);
    e.focused = true;
    e.set_text(std::string(200, 'W'));
    // The text must really be scrolled, or the check at the left edge would prove nothing; the
    // assertion ends the test if it is not.
    ASSERT_GT(e.scroll_x, 0);
    e.draw();
    const Snapshot s = window->snapshot();
    const int w = width("W");
    // A glyph cut by the inner limits is drawn whole, so ink may reach one
    // glyph beyond x0 + 3, never further.
    EXPECT_EQ(s.count(kPlainStyle.fg, 0, 50, 145 + 3 - w, 83), 0);
    EXPECT_GT(s.count(kPlainStyle.fg, 153, 50, 300, 83), 0);
    // The right side mirrors the left: the inner limit is 740 - 3, and one glyph width beyond it
    // no ink is allowed.
    EXPECT_EQ(s.count(kPlainStyle.fg, 740 - 3 + w, 50, 760, 83), 0);
}

TEST_F(PlainDrawTest, LabelTextSitsOnItsBaseline) {
    Label l("Top (-n):", 17, 115);  // L = 15, top 17 + 3, baseline 31
    l.draw();
    const Snapshot s = window->snapshot();
    // First there must be ink in the expected box, then none above, below or to the left of it.
    // Without this first check a label that drew nothing would pass.
    EXPECT_GT(s.count(kPlainStyle.fg, 22, 20, 135, 34), 0);
    EXPECT_EQ(s.count(kPlainStyle.fg, 0, 0, 760, 20), 0);
    EXPECT_EQ(s.count(kPlainStyle.fg, 0, 34, 760, 560), 0);
    EXPECT_EQ(s.count(kPlainStyle.fg, 0, 0, 22, 560), 0);
}

struct LabelCase {
    const char* name;
    std::string text;
    bool wrap, enabled;
    int sel_start, sel_end;
    int selection_right;  // one past the last selected column, or 0 for none
};

TEST_F(PlainDrawTest, LabelSelectionAndDisabledColour) {
    // The text starts at x 22, so this is one past the last column of the first three characters.
    const int abc = 22 + width("abc");
    // A range is clamped to the text: 1 to 50 in "abc" ends at 3, and 10 to 12 leaves nothing. A
    // wrapped caption shows no selection even for a valid range, while a disabled label still
    // does.
    const LabelCase cases[] = {
        {"selection", "abcdef", false, true, 0, 3, abc},
        {"selection past the end stops at it", "abc", false, true, 1, 50, abc},
        {"selection starting past the end", "abc", false, true, 10, 12, 0},
        {"empty selection", "abc", false, true, 2, 2, 0},
        {"wrapped caption", "abcdefghij klmnopqrs tuvwxyz", true, true, 0, 3, 0},
        {"disabled", "abcdef", false, false, 0, 3, abc},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        window->clear();
        Label l(c.text, 17, 115);
        l.wrap = c.wrap;
        l.enabled = c.enabled;
        l.selectable = true;
        l.sel_start = c.sel_start;
        l.sel_end = c.sel_end;
        l.draw();
        const Snapshot s = window->snapshot();
        int right = 0;
        for (int x = 0; x < 760; ++x) {
            // Going left to right, this keeps the last column that holds the selection colour,
            // plus one. It stays 0 when there is none, matching the table.
            right = s.count(l.selection_color, x, 0, x + 1, 560) > 0 ? x + 1 : right;
        }
        EXPECT_EQ(right, c.selection_right);
        const RGB ink = c.enabled ? kPlainStyle.fg : l.disabled_text_color;
        // Checked for every case, so a missing selection cannot be explained by a label that was
        // not drawn at all.
        EXPECT_GT(s.count(ink, 0, 0, 760, 560), 0);
    }
}

TEST_F(PlainDrawTest, TextViewFocusCursorAndText) {
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "unfocused");
        window->clear();
        TextView v = window_view();
        v.text = "abc\ndef";
        v.cursor = 5;  // row 1, after "d"
        v.focused = focused;
        v.draw();
        const Snapshot s = window->snapshot();
        // The left edge is x 20. Focus thickens the outline to two pixels, which also colours
        // column 19; otherwise that column stays white.
        EXPECT_EQ(s.at(20, 300), focused ? v.focus_color : kPlainStyle.border);
        EXPECT_EQ(s.at(19, 300), focused ? v.focus_color : kWhite);
        // Rows are 17 high from 196; the cursor spans row top + 1 to + 14.
        const int x = 26 + width("d");
        // The second row starts at 196 + 17 = 213, so the cursor covers 214 to 227. Rows 215 and
        // 226 are just inside both ends, and both must have the cursor colour.
        const bool cursor = s.at(x, 196 + 17 + 2) == v.cursor_color &&
                            s.at(x, 196 + 17 + 13) == v.cursor_color;
        EXPECT_EQ(cursor, focused);
        EXPECT_GT(s.count(kPlainStyle.fg, 26, 196, 26 + width("abc"), 196 + 17), 0);
        EXPECT_GT(s.count(kPlainStyle.fg, 26, 213, 26 + width("def"), 213 + 17), 0);
    }
}

TEST_F(PlainDrawTest, TextViewScrolledAndDisabled) {
    TextView v = window_view();
    v.text = "a\nbbbbbbbbbb";
    v.scroll_line = 1;
    v.enabled = false;
    // Focus stays on so that the missing cursor is due to the view being disabled.
    v.focused = true;
    v.draw();
    const Snapshot s = window->snapshot();
    EXPECT_EQ(s.at(600, 400), v.disabled_bg_color);
    // The first row shows the long second line in the disabled colour.
    EXPECT_GT(s.count(v.disabled_text_color, 26 + width("bbbbbbbbb"), 196, 26 + width("bbbbbbbbbb"),
                      213),
              0);
    // Scrolling past the first line leaves one line to show, so nothing may be drawn from the
    // second row on.
    EXPECT_EQ(s.count(v.disabled_text_color, 0, 213, 760, 512), 0);
    EXPECT_EQ(s.count(v.cursor_color, 0, 0, 760, 560), 0);  // disabled: no cursor
}

TEST_F(PlainDrawTest, EmptyCaptionDrawsNothing) {
    Label l("", 17, 115);
    l.selectable = true;
    l.sel_start = 0;
    l.sel_end = 4;
    l.draw();
    const Snapshot s = window->snapshot();
    // The selection range 0 to 4 has no text to cover, so the whole window must still be white.
    EXPECT_EQ(s.count(kWhite, 0, 0, 760, 560), 760 * 560);
}

TEST_F(PlainDrawTest, EmptyFocusedTextViewShowsCursorAtInset) {
    TextView v = window_view();
    v.focused = true;
    v.draw();
    const Snapshot s = window->snapshot();
    // The first row starts at 196 and the cursor covers 197 to 210; 198 and 209 are just inside
    // its ends. The count after them finds no cursor colour elsewhere in the interior.
    EXPECT_EQ(s.at(26, 198), v.cursor_color);
    EXPECT_EQ(s.at(26, 209), v.cursor_color);
    EXPECT_EQ(s.count(v.cursor_color, 30, 191, 739, 511), 0);
}

TEST_F(PlainDrawTest, DrawCountCountsVisibleWidgetsOnly) {
    Label label("x", 17, 115);
    Button button("x", 20, 140);
    Entry entry("", 50);
    TextView view;
    view.x1 = 100;
    view.y1 = 100;
    // The counter is shared and other tests draw too, so only the difference from here on means
    // anything.
    const long before = widget_draw_count;
    label.draw();
    button.draw();
    entry.draw();
    view.draw();
    EXPECT_EQ(widget_draw_count, before + 4);
    label.visible = button.visible = entry.visible = view.visible = false;
    label.draw();
    button.draw();
    entry.draw();
    view.draw();
    // Calling draw() on a hidden widget must leave the count as it was after the first round.
    EXPECT_EQ(widget_draw_count, before + 4);
}

TEST_F(PlainDrawTest, GalleryScreenshot) {
    draw_gallery(*window);
    // Saved after drawing, as the snapshot is taken from the window. The size is read back from
    // the PNG header and must equal the window's; a failed save would give 0 x 0.
    const SavedShot shot = save_gallery(*window, "widgets-plain");
    EXPECT_EQ(shot.error, "");
    EXPECT_EQ(shot.width, 760);
    EXPECT_EQ(shot.height, 560);
}

}  // namespace
