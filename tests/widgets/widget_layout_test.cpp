// SPDX-License-Identifier: MIT
// Layout without a display: label wrapping and placement, entry scrolling
// and origins, text view wrapping, rows and scrolling. Positions are worked
// out by hand from 8 pixels per byte and the plain insets.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/widgets/widget_fixture.h"
#include "tests/widgets/window_view.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

// Readable failure messages for layouts.
void PrintTo(const VisualLine& line, std::ostream* os) {
    *os << "{" << line.start << ", " << line.length << "}";
}

namespace {

using LabelLayoutTest = WidgetTest;

// Markers are read left to right: && becomes one literal &, and a single & is dropped, also at the
// end of the text. So &&& is a pair plus a lone marker and leaves one &. With use_underline off
// the text stays as it is.
TEST_F(LabelLayoutTest, MnemonicMarkers) {
    struct Case {
        const char* text;
        bool use_underline;
        const char* caption;
    };
    const Case cases[] = {{"A&&B&C", true, "A&BC"}, {"A&&B&C", false, "A&&B&C"},
                          {"abc&", true, "abc"},    {"&", true, ""},
                          {"&&&", true, "&"},       {"a&&&b", true, "a&b"},
                          {"&Sample", true, "Sample"}};
    for (const Case& c : cases) {
        Label l(c.text, 0, 100);
        l.use_underline = c.use_underline;
        EXPECT_EQ(l.wrap_lines(Style{}), std::vector<std::string>{c.caption}) << c.text;
    }
}

// A line that would pass 12 bytes breaks at a space, and that space is lost: "abcdefghijk l" has
// 13 bytes and splits, "abcdefghij l" has 12 and stays. A word longer than a line is kept whole
// and overflows. Leading spaces are dropped, inner ones kept, and a newline does not break a
// label.
TEST_F(LabelLayoutTest, WrapsAtSpacesWithinWidth) {
    // A 100-pixel label leaves 96 pixels, 12 bytes, to a line.
    struct Case {
        const char* text;
        bool wrap;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"abcd efgh", true, {"abcd efgh"}},
        {"abcd efgh ijk", true, {"abcd efgh", "ijk"}},
        {"abcd efgh ijk", false, {"abcd efgh ijk"}},
        {"abcdefghijklmnopqrstuvwxy", true, {"abcdefghijklmnopqrstuvwxy"}},
        {"aaaaaaaaaa bbbbbbbbbb", true, {"aaaaaaaaaa", "bbbbbbbbbb"}},
        {"ab abcdefghijklmno cd", true, {"ab", "abcdefghijklmno", "cd"}},
        {"  lead", true, {"lead"}},
        {"a  b", true, {"a  b"}},
        {"ab\ncd ef", true, {"ab\ncd ef"}},
        {"abcdefghijk l", true, {"abcdefghijk", "l"}},
        {"abcdefghij l", true, {"abcdefghij l"}},
        {"", true, {""}},
        {"A&&B w&ord", true, {"A&B word"}},
    };
    for (const Case& c : cases) {
        Label l(c.text, 0, 100);
        l.wrap = c.wrap;
        EXPECT_EQ(l.wrap_lines(Style{}), c.lines) << c.text;
    }
}

struct PlaceCase {
    const char* name;
    const char* text;
    double xalign, yalign;
    bool wrap;
    std::vector<int> xs, ys;  // of the lines drawn
};

// For abcd the free width is 115 - 4 - 32 = 79: right alignment gives 22 + 79 = 101, the centre 22
// + 39 = 61 with the half cut off. A line wider than the label has its free width held at zero and
// starts at the left inset. Free height may go negative: (22 - 28) / 2 = -3 puts the block at 14.
TEST_F(LabelLayoutTest, PlacesLinesByAlignment) {
    // Label (20, 17)-(135, 39): 115 wide, 22 high; inset 2, line height 14.
    const PlaceCase cases[] = {
        {"default", "abcd", 0.0, 0.5, false, {22}, {21}},
        {"right", "abcd", 1.0, 0.5, false, {101}, {21}},
        {"centre", "abcd", 0.5, 0.5, false, {61}, {21}},
        {"too wide for right", "abcdefghijklmnopqrst", 1.0, 0.5, false, {22}, {21}},
        {"top", "abcd", 0.0, 0.0, false, {22}, {17}},
        {"bottom", "abcd", 0.0, 1.0, false, {22}, {25}},
        // Two lines of 14 in 22 pixels: the block starts 3 above the label
        // and the second line, ending below it, is not drawn.
        {"taller block", "abcdefghij klmnop", 0.0, 0.5, true, {22}, {14}},
        {"taller block from the top", "abcdefghij klmnop", 0.0, 0.0, true, {22}, {17}},
        {"empty", "", 0.0, 0.5, false, {22}, {21}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Label l(c.text, 17, 115);
        l.xalign = c.xalign;
        l.yalign = c.yalign;
        l.wrap = c.wrap;
        std::vector<int> xs, ys;
        for (const PlacedLine& line : l.placed_lines(Style{}, l.wrap_lines(Style{}))) {
            xs.push_back(line.x);
            ys.push_back(line.y);
        }
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(ys, c.ys);
    }
}

// Selection offsets refer to the old text, so set_text drops them even when, as here, the new text
// has the same length. -1 in both fields stands for no selection.
TEST_F(LabelLayoutTest, SetTextClearsSelection) {
    Label l("abc", 0, 100);
    l.sel_start = 1;
    l.sel_end = 2;
    l.set_text("xyz");
    EXPECT_EQ(l.text, "xyz");
    EXPECT_EQ(l.sel_start, -1);
    EXPECT_EQ(l.sel_end, -1);
}

using EntryLayoutTest = WidgetTest;

// For abcd the free width is 595 - 16 - 32 = 547. Alignment 1 takes half of it and 2 takes it
// whole, while -1 stays left like 0. Text that is empty, or too wide like 80 bytes at 640 pixels,
// also starts at the left inset.
TEST_F(EntryLayoutTest, TextOriginByAlignment) {
    // x0 145, 595 wide; inset 8, margin 16.
    struct Case {
        std::string text;
        int alignment;
        int origin;
    };
    const Case cases[] = {
        {"abcd", 0, 153},  {"abcd", -1, 153}, {"abcd", 1, 153 + 547 / 2}, {"abcd", 2, 153 + 547},
        {"", 2, 153},      {"", 1, 153},      {std::string(80, 'x'), 2, 153},
    };
    for (const Case& c : cases) {
        Entry e("", 12);
        e.text = c.text;
        e.alignment = c.alignment;
        EXPECT_EQ(e.text_origin(), c.origin) << c.text << " " << c.alignment;
    }
}

// Masking changes nothing here: the width is 8 pixels for each byte of the text, with the count
// held between 0 and its 6 bytes.
TEST_F(EntryLayoutTest, PrefixWidthMeasuresRealBytes) {
    Entry e("", 12);
    e.text = "secret";
    e.masked = true;
    const int ns[] = {-3, 0, 1, 6, 50};
    const int widths[] = {0, 0, 8, 48, 48};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(e.prefix_width(ns[i]), widths[i]) << ns[i];
    }
}

// 100 bytes are 800 pixels; the field keeps the cursor within 595 - 16.
TEST_F(EntryLayoutTest, ScrollKeepsCursorInView) {
    Entry e("", 12);
    e.focused = true;
    // set_text leaves the cursor behind the last byte and scrolls until it sits on the right
    // inset: 153 + 800 - 221 = 732, which is x1 - 8.
    e.set_text(std::string(100, 'w'));
    EXPECT_EQ(e.scroll_x, 800 - 579);
    EXPECT_EQ(e.text_origin() + e.prefix_width(e.cursor) - e.scroll_x, e.x1 - 8);
    for (int i = 0; i < 30; ++i) {
        e.key(XK_Left, nullptr);
    }
    EXPECT_EQ(e.cursor, 70);
    EXPECT_EQ(e.scroll_x, 221);  // 560 - 221 is still on screen
    for (int i = 0; i < 42; ++i) {
        e.key(XK_Left, nullptr);
    }
    EXPECT_EQ(e.cursor, 28);
    EXPECT_EQ(e.scroll_x, 221);  // 224 is still right of the left edge
    // Byte 27 lies at 216, left of the visible start at 221, so the field scrolls just far enough
    // to show it.
    e.key(XK_Left, nullptr);
    EXPECT_EQ(e.scroll_x, 216);  // followed the cursor one byte
    e.key(XK_Home, nullptr);
    EXPECT_EQ(e.scroll_x, 0);
    e.key(XK_End, nullptr);
    EXPECT_EQ(e.scroll_x, 221);
    e.key(XK_x, "x");
    EXPECT_EQ(e.scroll_x, 229);
}

TEST_F(EntryLayoutTest, SetTextScrollsFromZero) {
    Entry e("", 12);
    // A stale offset far past the new text. If set_text started from it, following the cursor back
    // would stop at 640 and leave the whole text out of view.
    e.scroll_x = 5000;
    e.set_text(std::string(80, 'w'));  // 640 pixels
    EXPECT_EQ(e.scroll_x, 640 - 579);
    e.set_text("short");
    EXPECT_EQ(e.scroll_x, 0);
}

// Positions are worked out in text coordinates, so x may lie outside the field: x 0 gives r = 68,
// which is 8.5 bytes and goes down to 8, while x 1 gives 69 and goes to 9.
TEST_F(EntryLayoutTest, NearestPositionCountsScroll) {
    Entry e("", 12);
    e.text = std::string(100, 'w');
    e.scroll_x = 221;
    struct Case {
        int x, position;
    };
    // r = x - 153 + 221; a tie between two boundaries goes to the lower.
    const Case cases[] = {{153, 28}, {149, 27}, {152, 27}, {731, 100}, {0, 8}, {1, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(e.nearest_position(c.x), c.position) << c.x;
    }
}

using TextViewLayoutTest = WidgetTest;

// The left and top edges stay as constructed, so width and height are right only while a new view
// starts at (0, 0). The text is assigned directly, without going through key handling or
// scrolling.
TextView sized_view(int width, int height, const std::string& text) {
    TextView v;
    v.x1 = width;
    v.y1 = height;
    v.text = text;
    return v;
}

TEST_F(TextViewLayoutTest, WrapsAtSpacesAndInsideWords) {
    // 116 pixels: 116 - 12 - 4 = 100 available, 12 bytes.
    struct Case {
        const char* name;
        std::string text;
        int width;
        bool wrap;
        // A newline belongs to no line, so the next start skips a byte: "a\n" gives {0, 1} and {2,
        // 0}. A soft break skips nothing: the space stays at the end of the upper line, or opens
        // the next one when it no longer fits.
        std::vector<VisualLine> lines;
    };
    const Case cases[] = {
        {"empty", "", 116, true, {{0, 0}}},
        {"fits", "hello world!", 116, true, {{0, 12}}},
        {"space break keeps the space above", "hello world foo", 116, true, {{0, 12}, {12, 3}}},
        {"last space that fits", "ab cd ef ghijk", 116, true, {{0, 9}, {9, 5}}},
        {"long word", "abcdefghijklmnopqrstuvwxyz", 116, true, {{0, 12}, {12, 12}, {24, 2}}},
        {"space just past the width", "abcdefghijkl mno", 116, true, {{0, 12}, {12, 4}}},
        {"trailing newline", "a\n", 116, true, {{0, 1}, {2, 0}}},
        {"blank line", "a\n\nb", 116, true, {{0, 1}, {2, 0}, {3, 1}}},
        {"only newlines", "\n\n", 116, true, {{0, 0}, {1, 0}, {2, 0}}},
        {"wrap off", "abcdefghijklmnopqrstuvwxyz\nab", 116, false, {{0, 26}, {27, 2}}},
        {"blank line, wrap off", "a\n\nb", 116, false, {{0, 1}, {2, 0}, {3, 1}}},
        // 26 - 16 = 10 pixels is too narrow to break; 11 breaks every byte.
        {"too narrow", "abc\nde", 26, true, {{0, 3}, {4, 2}}},
        {"one byte per line", "abc", 27, true, {{0, 1}, {1, 1}, {2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextView v = sized_view(c.width, 100, c.text);
        v.wrap = c.wrap;
        EXPECT_EQ(v.layout(), c.lines);
    }
}

// The view remembers its last layout; every input of it must count.
TEST_F(TextViewLayoutTest, LayoutFollowsChangesOfItsInputs) {
    TextView v = sized_view(116, 100, "hello world foo");
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 12}, {12, 3}}));
    v.text = "hello world fo";  // same length prefix, shorter
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 12}, {12, 2}}));
    v.text = "hello world foo";
    v.x1 = 140;  // 124 pixels: 15 bytes fit
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 15}}));
    v.x1 = 116;
    v.wrap = false;
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 15}}));
    v.wrap = true;
    v.x1 = 128;  // 128 - 12 - 4 = 112 pixels: 14 bytes
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 12}, {12, 3}}));
    v.text_margin = 2;  // 128 - 4 - 4 = 120 pixels: 15 bytes
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 15}}));
    v.focused = true;
    v.cursor = 15;
    // An edit through key() must renew the layout just like a direct assignment: removing the byte
    // before cursor 15 leaves 14.
    v.key(XK_BackSpace, nullptr);
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 14}}));
}

TEST_F(TextViewLayoutTest, WindowViewRowsAndWidth) {
    TextView v = window_view();
    EXPECT_EQ(v.inner_inset(), 6);
    EXPECT_EQ(v.visible_lines(), (322 - 12) / 16);
    v.text = std::string(88, 'a') + std::string(3, 'b');  // 704 pixels fit
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 88}, {88, 3}}));
    // 20 - 12 = 8 pixels hold no full row of 16, yet the count does not fall below 1.
    v.y1 = v.y0 + 20;  // shorter than a line: still one row
    EXPECT_EQ(v.visible_lines(), 1);
}

// Text views treat -1 as right alignment, where an entry treats it as left. The free width does
// not subtract the extra 4 pixels that wrapping holds back; 14 bytes, 112 pixels, still exceed the
// 104 available and start at the inset.
TEST_F(TextViewLayoutTest, LineOriginByAlignment) {
    TextView v = sized_view(116, 100, "");
    struct Case {
        int alignment;
        const char* line;
        int origin;
    };
    // free = 116 - 12 - width
    const Case cases[] = {{0, "abcd", 6}, {1, "abcd", 6 + 36}, {2, "abcd", 6 + 72},
                          {-1, "abcd", 6 + 72}, {2, "abcdefghijklmn", 6}, {1, "", 6 + 52}};
    for (const Case& c : cases) {
        v.alignment = c.alignment;
        EXPECT_EQ(v.line_origin(c.line), c.origin) << c.alignment << " " << c.line;
    }
}

// Cursor 12 is both the end of {0, 12} and the start of {12, 3}, and the upper line wins. A cursor
// past the text, 99, counts as being on the last line.
TEST_F(TextViewLayoutTest, CursorLineAtSoftBreakIsUpper) {
    TextView v = sized_view(116, 100, "hello world foo");
    const std::vector<VisualLine> lines = v.layout();
    const int cursors[] = {0, 12, 13, 15, 99};
    const int rows[] = {0, 0, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        v.cursor = cursors[i];
        EXPECT_EQ(v.cursor_line(lines), rows[i]) << cursors[i];
    }
}

TEST_F(TextViewLayoutTest, ScrollToCursorKeepsItInView) {
    // 92 high: 5 rows. 30 lines of "ab" and an empty last one; line i starts
    // at byte 3 i.
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += "ab\n";
    }
    TextView v = sized_view(116, 92, text);
    struct Step {
        int cursor, scroll_before, scroll_after;
    };
    const Step steps[] = {{30, 0, 6}, {6, 6, 2}, {12, 2, 2}, {18, 2, 2}, {90, 0, 26}};
    for (const Step& s : steps) {
        v.cursor = s.cursor;
        v.scroll_line = s.scroll_before;
        v.scroll_to_cursor();
        EXPECT_EQ(v.scroll_line, s.scroll_after) << s.cursor;
    }
}

TEST_F(TextViewLayoutTest, ScrollFollowsWrappedLines) {
    // One 60-byte line wraps into 5 visual lines of 12; the cursor at its
    // end is on the fifth.
    TextView v = sized_view(116, 60, std::string(60, 'x'));  // (60 - 12) / 16 = 3 rows
    v.focused = true;
    // End goes to the end of the whole line, not of the wrapped row, where it would stop at 12.
    v.key(XK_End, nullptr);
    EXPECT_EQ(v.cursor, 60);
    // scroll_line counts wrapped rows: the cursor is on row 4 and 3 rows show, so row 2 comes
    // first.
    EXPECT_EQ(v.scroll_line, 4 - 3 + 1);
}

}  // namespace
