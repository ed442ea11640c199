// SPDX-License-Identifier: MIT
// Drawing with a dark theme and the rounded look: soft bodies read back and
// blended on the client, core outlines on top where the border is wider.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/widgets/draw_fixture.h"
#include "tests/widgets/gallery.h"
#include "tests/widgets/window_view.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

namespace {

// Cold blue-grey palette: background, foreground, surface, accent,
// selection, pressed surface, muted.
const Theme kTheme{"cold", "Cold", "a dark test theme", 1,
                   {{46, 52, 64}, {216, 222, 233}, {59, 66, 82}, {136, 192, 208}, {67, 76, 94},
                    {76, 86, 106}, {129, 161, 193}}};

RGB slot(int n) { return theme_slot(kTheme, n); }

int distance(RGB a, RGB b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

class ThemedDrawTest : public WindowDrawTest {
protected:
    static void SetUpTestSuite() {
        unsetenv("QUARLE_ROUNDED");
        current_theme = &kTheme;
        window_theme = &kTheme;
        apply_rounded_style(&kTheme);
        open_window(slot(0), StyleColours{slot(2), slot(5), slot(1), slot(1)});
    }
    void SetUp() override {
        ASSERT_TRUE(rounded_active());
        WindowDrawTest::SetUp();
    }
};

TEST_F(ThemedDrawTest, ButtonFacesAndFocus) {
    struct Case {
        const char* name;
        bool pressed, focused, enabled;
    };
    const Case cases[] = {{"normal", false, false, true},
                          {"pressed", true, false, true},
                          {"focused", false, true, true},
                          {"disabled", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->clear();
        Button b("Sample", 20, 140);
        b.pressed = c.pressed;
        b.focused = c.focused;
        b.enabled = c.enabled;
        b.draw();
        const Snapshot s = window->snapshot();
        const RGB face = s.at(40, 137);
        // The pressed face takes the pressed surface, the others the surface.
        EXPECT_EQ(distance(face, slot(5)) < distance(face, slot(2)), c.pressed);
        // Corners are cut by the 8-pixel radius, not the style's 6.
        EXPECT_GT(distance(s.at(22, 122), face), 10);
        EXPECT_EQ(s.at(23, 137) == slot(1), c.focused);
        const int ink = s.count(slot(1), 40, 124, 140, 150);
        const int grey = s.count(RGB{140, 140, 140}, 40, 124, 140, 150);
        EXPECT_EQ(grey > 0, !c.enabled);
        EXPECT_EQ(ink > 0, c.enabled);
    }
}

TEST_F(ThemedDrawTest, EntryFocusBorderHintAndCursor) {
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "unfocused");
        window->clear();
        Entry e("hint", 50);
        e.focused = focused;
        e.draw();
        Entry typed("", 100);
        typed.set_text("abc");
        typed.anchor = 1;
        typed.focused = focused;
        typed.draw();
        const Snapshot s = window->snapshot();
        EXPECT_EQ(e.bg_color, slot(2));
        EXPECT_LT(distance(s.at(600, 66), slot(2)), 24);
        // Only a focused entry gets the core two-pixel border on its soft body.
        EXPECT_EQ(s.at(145, 66) == slot(3) && s.at(144, 66) == slot(3), focused);
        EXPECT_EQ(s.count(slot(3), 0, 0, 760, 560) > 0, focused);
        // The hint starts at the rounded inset, x0 + 14.
        const int left = s.first_column(slot(6), 145, 50, 300, 82);
        EXPECT_GE(left, 159);
        EXPECT_LT(left, 159 + width("h"));
        const int x = 159 + width("abc");
        EXPECT_EQ(s.at(x, 107) == slot(1) && s.at(x, 125) == slot(1), focused);
        EXPECT_EQ(s.at(159 + width("a") + 1, 105), slot(4));  // selection band
    }
}

TEST_F(ThemedDrawTest, TextViewInsetCursorAndBorder) {
    TextView v = window_view();
    v.text = "abc\ndef";
    v.cursor = 5;
    v.focused = true;
    v.draw();
    const Snapshot s = window->snapshot();
    EXPECT_EQ(s.at(20, 350), slot(3));
    EXPECT_EQ(s.at(19, 350), slot(3));
    // Inset 14: rows of 17 from 204, text from x 34.
    EXPECT_EQ(s.count(slot(1), 0, 196, 34, 240), 0);
    EXPECT_GT(s.count(slot(1), 34, 204, 34 + width("abc"), 221), 0);
    const int x = 34 + width("d");
    EXPECT_EQ(s.at(x, 221 + 2), slot(1));
    EXPECT_EQ(s.at(x, 221 + 13), slot(1));
}

TEST_F(ThemedDrawTest, LabelTextAndSelection) {
    Label l("Selected caption", 17, 300);
    l.selectable = true;
    l.sel_start = 0;
    l.sel_end = 8;
    l.draw();
    const Snapshot s = window->snapshot();
    // Rounded labels are inset by 14: text and selection start at x 34.
    EXPECT_EQ(l.selection_color, slot(2));
    EXPECT_EQ(s.at(35, 21), slot(2));
    EXPECT_NE(s.at(33, 21), slot(2));
    EXPECT_GT(s.count(slot(1), 34, 17, 34 + width("Selected caption"), 39), 0);
    EXPECT_EQ(s.count(slot(1), 0, 0, 34, 560), 0);
}

TEST_F(ThemedDrawTest, RoundedOffAtRunTimeDrawsTheCoreWay) {
    setenv("QUARLE_ROUNDED", "off", 1);
    Button b("Sample", 20, 140);
    b.draw();
    unsetenv("QUARLE_ROUNDED");
    const Snapshot s = window->snapshot();
    EXPECT_EQ(s.at(40, 137), slot(2));  // flat face
    EXPECT_EQ(s.at(24, 124), slot(2));  // inside the 6-pixel core corner
    EXPECT_EQ(s.at(80, 120), slot(1));  // core outline
}

TEST_F(ThemedDrawTest, GalleryScreenshot) {
    draw_gallery(*window);
    const SavedShot shot = save_gallery(*window, "widgets-themed");
    EXPECT_EQ(shot.error, "");
    EXPECT_EQ(shot.width, 760);
    EXPECT_EQ(shot.height, 560);
}

}  // namespace
