// SPDX-License-Identifier: MIT
// The rounded look changes shapes and insets. apply_rounded_style cannot be
// undone in a process, so these cases live in their own program, where the
// look is on for every case unless QUARLE_ROUNDED switches it off.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/widgets/widget_fixture.h"
#include "tests/widgets/window_view.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

namespace {

// Checks that the rounded look cuts the corners out of the hit areas and widens the text insets of
// entries, text views and labels. The suite applies the style once; after that the environment
// variable decides, and it takes effect at calls such as hit_test and text_origin, so a test can
// switch the look off for widgets that already exist. SetUp and TearDown both unset the variable
// so that one test's choice does not reach the next.
const Theme kTheme{"cold", "Cold", "a dark test theme", 1,
                   {{46, 52, 64}, {216, 222, 233}, {59, 66, 82}, {136, 192, 208}, {67, 76, 94},
                    {76, 86, 106}, {129, 161, 193}}};

class RoundedTest : public WidgetTest {
protected:
    static void SetUpTestSuite() {
        unsetenv("QUARLE_ROUNDED");
        apply_rounded_style(&kTheme);
    }
    void SetUp() override {
        WidgetTest::SetUp();
        unsetenv("QUARLE_ROUNDED");
        // A fatal failure in SetUp keeps googletest from running the test body, so the cases are
        // not judged against the plain look by mistake.
        ASSERT_TRUE(rounded_active());
    }
    void TearDown() override {
        unsetenv("QUARLE_ROUNDED");
        WidgetTest::TearDown();
    }
};

// The expected values fit a distance test from the centre of the corner arc. For the button that
// is (28, 128): (22, 122) gives 36 + 36 = 72, beyond 8 squared, and (23, 123) gives 25 + 25 = 50,
// inside.
TEST_F(RoundedTest, HitTestFollowsCornerArcs) {
    const Button button("", 20, 140);  // 140 x 34: radius 8
    Entry entry("", 12);               // 595 x 32: radius 16
    const TextView view = window_view();  // 720 x 322: radius 18
    struct Case {
        const WidgetHeader* widget;
        int x, y;
        bool inside;
    };
    const Case cases[] = {
        {&button, 20, 120, false}, {&button, 21, 121, false}, {&button, 22, 122, false},
        {&button, 23, 123, true},  {&button, 28, 120, true},  {&button, 160, 154, false},
        {&button, 90, 154, true},  {&button, 20, 137, true},  {&entry, 149, 16, false},
        {&entry, 150, 17, true},   {&entry, 145, 28, true},   {&view, 25, 195, false},
        {&view, 26, 196, true},    {&view, 739, 511, false},  {&view, 380, 190, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hit_test(*c.widget, c.x, c.y), c.inside)
            << c.widget->class_name << " " << c.x << "," << c.y;
    }
    setenv("QUARLE_ROUNDED", "off", 1);
    EXPECT_TRUE(hit_test(button, 20, 120));
    EXPECT_TRUE(hit_test(view, 739, 511));
}

TEST_F(RoundedTest, ButtonPressNearCornerDependsOnLook) {
    Button rounded("", 20, 140);
    EXPECT_FALSE(rounded.press(21, 121, 1));
    EXPECT_FALSE(rounded.pressed);
    setenv("QUARLE_ROUNDED", "0", 1);
    Button plain("", 20, 140);
    EXPECT_TRUE(plain.press(21, 121, 1));
    EXPECT_TRUE(plain.pressed);
}

TEST_F(RoundedTest, EntryUsesRoundedInsets) {
    Entry e("", 12);
    EXPECT_EQ(e.text_origin(), 145 + 14);
    e.text = "abcd";
    e.alignment = 2;
    EXPECT_EQ(e.text_origin(), 145 + 14 + (595 - 28 - 32));
    e.alignment = 0;
    e.set_text(std::string(100, 'w'));  // 800 pixels, 595 - 28 of room
    // An inset of 14 on both sides leaves 567 pixels, so the scroll is 233 and the cursor ends at
    // 159 + 800 - 233 = 726, which is x1 - 14.
    EXPECT_EQ(e.scroll_x, 800 - 567);
    EXPECT_EQ(e.text_origin() + e.prefix_width(e.cursor) - e.scroll_x, e.x1 - 14);
    setenv("QUARLE_ROUNDED", "off", 1);
    EXPECT_EQ(e.text_origin(), 145 + 8);
}

TEST_F(RoundedTest, TextViewUsesRoundedInset) {
    TextView v = window_view();
    EXPECT_EQ(v.inner_inset(), 14);
    EXPECT_EQ(v.visible_lines(), (322 - 28) / 16);
    v.text = std::string(87, 'a');  // 688 pixels available: 86 bytes
    EXPECT_EQ(v.layout(), (std::vector<VisualLine>{{0, 86}, {86, 1}}));
    EXPECT_EQ(v.line_origin("x"), 20 + 14);
    // The larger of margin and rounded inset wins: the default margin of 6 gave way to 14 above,
    // but 20 exceeds it.
    v.text_margin = 20;
    EXPECT_EQ(v.inner_inset(), 20);
}

TEST_F(RoundedTest, LabelUsesRoundedInset) {
    Label l("abcd efgh", 17, 100);  // 100 - 28 = 72 pixels to a line
    l.wrap = true;
    EXPECT_EQ(l.wrap_lines(Style{}), std::vector<std::string>{"abcd efgh"});
    // One byte more makes 80 pixels, over the 72 that fit, so the line now breaks at the space.
    l.text = "abcd efghi";
    EXPECT_EQ(l.wrap_lines(Style{}), (std::vector<std::string>{"abcd", "efghi"}));
    Label right("abcd", 17, 115);
    right.xalign = 1.0;
    const std::vector<PlacedLine> lines = right.placed_lines(Style{}, right.wrap_lines(Style{}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x, 20 + 14 + (115 - 28 - 32));
}

}  // namespace
