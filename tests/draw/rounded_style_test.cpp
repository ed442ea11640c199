// SPDX-License-Identifier: MIT

// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "toolkit/draw/rounded_style.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The two palettes whose slot 0 and dark flag the metrics read.
Theme make_theme(const char* name, std::uint8_t dark, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b) {
    // The name goes into the first two fields, and the empty braces zero the whole colour table,
    // so slot 0 is the one entry with a value.
    Theme theme{name, name, "", dark, {}};
    theme.colours[0][0] = r;
    theme.colours[0][1] = g;
    theme.colours[0][2] = b;
    return theme;
}

const Theme github_light = make_theme("github-light", 0, 0xff, 0xff, 0xff);
const Theme nord = make_theme("nord", 1, 0x2e, 0x34, 0x40);

// Every case starts from the initial record and an unset variable.
class RoundedStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // rounded_style() hands out a reference to one record shared by the whole program, so
        // assigning through it resets what the next calls read. The variable is cleared too,
        // because a value inherited from the calling shell would otherwise decide the first case.
        rounded_style() = RoundedStyle{};
        unsetenv("QUARLE_ROUNDED");
    }
    // Repeats the reset so that no later test in the same program inherits an applied look or a
    // changed variable.
    void TearDown() override {
        rounded_style() = RoundedStyle{};
        unsetenv("QUARLE_ROUNDED");
    }
    // Keeps two states apart: nullopt removes the variable, while an empty string leaves it set
    // with no text.
    static void set_rounded(std::optional<std::string> value) {
        if (value) {
            // The last argument 1 lets setenv replace an existing value; with 0 the second call in
            // a test would change nothing.
            setenv("QUARLE_ROUNDED", value->c_str(), 1);
        } else {
            unsetenv("QUARLE_ROUNDED");
        }
    }
};

TEST_F(RoundedStyleTest, ThemeSetsShadowAndBackdrop) {
    struct Case {
        const Theme* theme;
        double shadow_alpha;
        RGB window_bg;
    };
    // The dark flag picks the shadow strength, 0 giving 0.18 and 1 giving 0.45. The backdrop is
    // slot 0 of the palette: 0x2e, 0x34, 0x40 is 46, 52, 64.
    const Case cases[] = {
        {&github_light, 0.18, RGB{255, 255, 255}},
        {&nord, 0.45, RGB{46, 52, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme->name);
        rounded_style() = RoundedStyle{};
        rounded_style().shadow_blur = 99;  // every field is set, not only two
        apply_rounded_style(c.theme);
        const RoundedStyle& s = rounded_style();
        EXPECT_TRUE(s.applied);
        EXPECT_TRUE(rounded_active());
        EXPECT_EQ(s.shadow_alpha, c.shadow_alpha);
        EXPECT_EQ(s.window_bg, c.window_bg);
        EXPECT_EQ(s.shadow_blur, 16);
        EXPECT_EQ(s.shadow_offset, 6);
        EXPECT_EQ(s.border_thickness, 1);
        EXPECT_EQ(s.base_radius, 16);
    }
}

TEST_F(RoundedStyleTest, NoThemeKeepsTheLookOff) {
    // Unset, "1" and empty would each allow the look with a theme, so the null theme alone is what
    // keeps it off here.
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"1"},
                                             std::optional<std::string>{""}}) {
        set_rounded(value);
        apply_rounded_style(nullptr);
        EXPECT_FALSE(rounded_style().applied);
        EXPECT_FALSE(rounded_active());
        // The backdrop is still that of the initial record. The parentheses around RGB are needed
        // because the macro would take the commas inside the braces as argument separators.
        EXPECT_EQ(rounded_style().window_bg, (RGB{13, 17, 23}));
    }
}

TEST_F(RoundedStyleTest, VariableAtApplyTime) {
    struct Case {
        std::optional<std::string> value;
        bool applied;
    };
    // Just the exact texts "0" and "off" switch the look off. Case, a trailing space or another
    // spelling of zero makes a different text, which leaves it on.
    const Case cases[] = {
        {std::nullopt, true}, {"", true},     {"0", false},  {"off", false}, {"OFF", true},
        {"false", true},      {"0.0", true},  {"1", true},   {"off ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // Without this reset the row for "0" would start with applied still true from the row
        // before it.
        rounded_style() = RoundedStyle{};
        set_rounded(c.value);
        apply_rounded_style(&nord);
        EXPECT_EQ(rounded_style().applied, c.applied);
        EXPECT_EQ(rounded_active(), c.applied);
    }
}

TEST_F(RoundedStyleTest, OffWhileParsingStaysOffForTheRun) {
    // Applying while the variable says off leaves the record as it was, applied included. Removing
    // the variable afterwards therefore cannot bring the look back without another apply.
    set_rounded("off");
    apply_rounded_style(&nord);
    set_rounded(std::nullopt);
    EXPECT_FALSE(rounded_active());
    EXPECT_EQ(rounded_style().shadow_alpha, 0.45);  // initial value kept
    EXPECT_EQ(rounded_style().window_bg, (RGB{13, 17, 23}));
}

TEST_F(RoundedStyleTest, OffLaterTurnsTheLookOffFromTheNextCall) {
    apply_rounded_style(&github_light);
    EXPECT_TRUE(rounded_active());
    // rounded_active() needs the applied flag and also looks at the variable on each call. The
    // look thus goes off and comes back here with no second apply_rounded_style().
    set_rounded("0");
    EXPECT_FALSE(rounded_active());
    set_rounded("off");
    EXPECT_FALSE(rounded_active());
    set_rounded("OFF");
    EXPECT_TRUE(rounded_active());
    set_rounded(std::nullopt);
    EXPECT_TRUE(rounded_active());
}

TEST_F(RoundedStyleTest, InsetFromFontHeight) {
    apply_rounded_style(&nord);
    struct Case {
        int height;
        int inset;
    };
    // The height is held between 16 and 40 before it is multiplied by 0.9, so 0 and 16 share one
    // inset, as do 40 and 50.
    const Case cases[] = {
        {0, 14},   // max(16, 0) = 16, 16 * 0.9 = 14.4 -> 14
        {16, 14},  // 14.4 -> 14
        {17, 15},  // 15.3 -> 15
        {30, 27},  // 27.0
        {40, 36},  // 36.0
        {50, 36},  // limited to 40, 36.0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rounded_inset(c.height), c.inset) << "height " << c.height;
    }
}

TEST_F(RoundedStyleTest, BaseSizeFromFont) {
    apply_rounded_style(&nord);
    struct Case {
        int ascent;
        int descent;
        int size;
    };
    // The size is ascent plus descent held to the range 16 to 40: 10 + 2 = 12 is raised to 16, 16
    // + 4 stays 20, and 40 + 10 = 50 is cut to 40.
    const Case cases[] = {{10, 2, 16}, {16, 4, 20}, {40, 10, 40}, {39, 1, 40}};
    EXPECT_EQ(base_size(nullptr), 16);
    EXPECT_EQ(font_height(nullptr), 0);
    for (const Case& c : cases) {
        // A zeroed local struct will do, since these helpers work from the ascent and descent and
        // need no display.
        XFontStruct font{};
        font.ascent = c.ascent;
        font.descent = c.descent;
        EXPECT_EQ(font_height(&font), c.ascent + c.descent);
        EXPECT_EQ(base_size(&font), c.size) << c.ascent << "+" << c.descent;
    }
}

TEST_F(RoundedStyleTest, BoxRadiusFromSizeAndFont) {
    apply_rounded_style(&nord);
    struct Case {
        int width;
        int height;
        int factor_radius;  // with box_factor
        int small_radius;   // with small_factor
    };
    // The radius is the base size times the factor, rounded, then capped at half the shorter side.
    // Either a large width or a large height selects the 1.1 factor; 299 by 89 still gets the
    // small one.
    const Case cases[] = {
        {140, 34, 8, 8},     // lround(16 * 0.5) = 8
        {595, 32, 16, 8},    // wide: lround(16 * 1.1) = 18, limited by 32 / 2
        {720, 322, 18, 8},   // lround(17.6) = 18
        {100, 90, 18, 8},    // 90 high counts as large
        {299, 89, 8, 8},
        {10, 7, 3, 3},       // half of 7, truncated
        {0, 40, 0, 0},
        {-4, 40, 0, 0},      // never negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The factor depends on the box alone, while the null font in the calls below fixes the
        // base size at 16.
        const double f = box_factor(c.width, c.height);
        EXPECT_EQ(box_radius(nullptr, f, c.width, c.height), c.factor_radius);
        EXPECT_EQ(box_radius(nullptr, rounded_style().small_factor, c.width, c.height),
                  c.small_radius);
    }
    // A font 30 high: lround(30 * 0.5) = 15.
    XFontStruct font{};
    // Half the box height is 34 / 2 = 17, so the cap does not hide the 15 that comes from the
    // font.
    font.ascent = 24;
    font.descent = 6;
    EXPECT_EQ(box_radius(&font, rounded_style().small_factor, 140, 34), 15);
}

}  // namespace
