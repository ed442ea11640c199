// SPDX-License-Identifier: MIT
// On a 16-bit screen the soft way declines and every box is drawn with core
// requests in the style's pixels.
#include <gtest/gtest.h>

#include "tests/draw/nord_look.h"
#include "tests/draw/x_fixture.h"
#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/shapes.h"

namespace {

class Depth16Test : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = test_display();
        ASSERT_NE(display_, nullptr);
        // The expectations below hold only at this depth, so another screen fails here instead of
        // giving misleading pixel errors.
        ASSERT_EQ(DefaultDepth(display_, DefaultScreen(display_)), 16);
        apply_nord_look();
        // Proves the look is on, so that a declined soft box can be put down to the screen and not
        // to a switched-off look.
        ASSERT_TRUE(rounded_active());
        win_ = make_window(display_, 0, 0, 300, 150, RGB{20, 120, 60});
        // At 16 bits a pixel is not the packed 24-bit colour, so the background is read back from
        // the server, before anything is drawn over it.
        window_bg_ = read_area(display_, win_.window, 0, 0, 1, 1).at(0);
        const int screen = DefaultScreen(display_);
        style_.bg_rgb = kNordSurface;
        style_.border_rgb = kNordBorder;
        style_.bg = color_pixel(display_, screen, style_.bg_rgb);
        style_.border = color_pixel(display_, screen, style_.border_rgb);
        style_.rgb_known = true;
        style_.radius = 6;
        // Different RGB values could fall on the same 16-bit pixel; the checks below tell face,
        // outline and window apart by pixel alone.
        ASSERT_NE(style_.bg, style_.border);
        ASSERT_NE(style_.bg, window_bg_);
    }
    void TearDown() override {
        destroy_window(win_);
        rounded_style() = RoundedStyle{};
    }
    // Costs one server read per pixel; at(0) throws if the read gave nothing, which gtest reports
    // as a failure.
    std::uint32_t pixel(int x, int y) { return read_area(display_, win_.window, x, y, 1, 1).at(0); }
    Display* display_ = nullptr;
    TestWindow win_;
    Style style_;
    std::uint32_t window_bg_ = 0;
};

TEST_F(Depth16Test, SoftWayDeclines) {
    EXPECT_FALSE(draw_soft_box(display_, win_.window, win_.gc, 80, 50, 220, 84, 8, kNordTop,
                               kNordBottom, kNordBorder, 1.0, nullptr));
    // The count covers the whole process, so zero means the soft way gave up before rasterising
    // and no earlier test rasterised either.
    EXPECT_EQ(shape_raster_count(), 0u);
}

TEST_F(Depth16Test, ButtonAndBoxAreDrawnTheCoreWay) {
    draw_button_body(display_, win_.window, win_.gc, style_, 80, 50, 220, 84);
    EXPECT_EQ(pixel(80, 50), window_bg_);        // corner cut by the radius 6 arc
    EXPECT_EQ(pixel(150, 50), style_.border);    // outline along y0
    EXPECT_EQ(pixel(150, 84), style_.border);    // and along y1
    EXPECT_EQ(pixel(150, 67), style_.bg);
    // Four rows below y1, where the soft way would have laid its shadow.
    EXPECT_EQ(pixel(150, 88), window_bg_);       // no shadow
    fill_rounded_box(display_, win_.window, win_.gc, style_, 80, 100, 220, 134);
    stroke_rounded_box(display_, win_.window, win_.gc, style_, 80, 100, 220, 134);
    EXPECT_EQ(pixel(150, 100), style_.border);   // a core fill never skips the stroke
    EXPECT_EQ(pixel(150, 117), style_.bg);
    EXPECT_EQ(shape_raster_count(), 0u);
}

}  // namespace
