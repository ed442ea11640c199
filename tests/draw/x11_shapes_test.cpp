// SPDX-License-Identifier: MIT
// Soft and core boxes drawn into a real window and read back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/draw/nord_look.h"
#include "tests/draw/x_fixture.h"
#include "toolkit/draw/rasterizer.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/draw/style.h"

namespace {

// The window's own background, unlike the theme's backdrop.
constexpr RGB kWindowBg{20, 120, 60};

class ShapesTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = test_display();
        ASSERT_NE(display_, nullptr);
        apply_nord_look();
        win_ = make_window(display_, 0, 0, 700, 200, kWindowBg);
        style_.bg = 0x3b4252;  // TrueColor 24: pixel = packed colour
        style_.border = 0xeceff4;
        style_.bg_rgb = kNordSurface;
        style_.border_rgb = kNordBorder;
        style_.rgb_known = true;
        style_.radius = 6;
        style_.border_width = 1;
    }
    void TearDown() override {
        unsetenv("QUARLE_ROUNDED");
        rounded_style() = RoundedStyle{};
        if (display_ != nullptr) {
            destroy_window(win_);
        }
    }
    std::vector<std::uint32_t> area(int x, int y, int w, int h) {
        return read_area(display_, win_.window, x, y, w, h);
    }
    std::uint32_t pixel(int x, int y) { return area(x, y, 1, 1).at(0); }

    // Every pixel of the image area against the raster laid over kWindowBg.
    void expect_blended(const ShapeKey& key, int x0, int y0) {
        const ShapeImage image = raster_argb(key);
        const int m = shape_margin(key);
        const auto got = area(x0 - m, y0 - m, image.width, image.height);
        ASSERT_EQ(got.size(), image.pixels.size());
        int wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            wrong += got[i] != blend_expected(image.pixels[i], packed(kWindowBg)) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << "pixels that differ from the raster over the window";
    }

    Display* display_ = nullptr;
    TestWindow win_;
    Style style_;
};

TEST_F(ShapesTest, ButtonFaceBandAndShadowOverTheWindow) {
    draw_button_body(display_, win_.window, win_.gc, style_, 100, 60, 240, 94);
    // 140 by 34 button: radius lround(16 * 0.5) = 8, shadow 1.0 * 0.45.
    expect_blended(nord_key(140, 34, 8, 0.45), 100, 60);
    // Top row, middle: d = -0.5, band half way: lround(73 + 163 / 2,
    // 79 + 160 / 2, 94 + 150 / 2) = (155, 159, 169), fully covered.
    EXPECT_EQ(pixel(170, 60), 0x9B9FA9u);
    // Gradient: row 1 has t = 1/33: lround(73 - 17/33, 79 - 16/33, 94 - 16/33)
    // = (72, 79, 94); row 32 has t = 32/33: lround(56.52, 63.48, 78.48).
    EXPECT_EQ(pixel(170, 61), 0x484F5Eu);
    EXPECT_EQ(pixel(170, 92), 0x393F4Eu);
    // Just below: shadow ay = |34 - 6 + 0.5 - 17| - 9 = 2.5, ds = -5.5,
    // a = 0.84375, s = 0.93439, S = 0.42047, alpha lround(107.2) = 107;
    // over (20, 120, 60): (20 * 148 / 255, 120 * 148 / 255, 60 * 148 / 255)
    // rounded down = (11, 69, 34).
    EXPECT_EQ(pixel(170, 94), 0x0B4522u);
    // The image's far corner and anything outside it keep the window colour.
    EXPECT_EQ(pixel(76, 36), packed(kWindowBg));
    EXPECT_EQ(pixel(300, 60), packed(kWindowBg));
}

TEST_F(ShapesTest, FillUsesTheLargeFactorAndHalfTheShadow) {
    // 595 wide: lround(16 * 1.1) = 18, limited by 32 / 2 = 16; weight 0.5.
    fill_rounded_box(display_, win_.window, win_.gc, style_, 40, 40, 635, 72);
    expect_blended(nord_key(595, 32, 16, 0.225), 40, 40);
}

TEST_F(ShapesTest, SameButtonTwiceIsRasterisedOnce) {
    // A size no other case draws, so the first draw is a miss.
    const std::size_t before = shape_raster_count();
    draw_button_body(display_, win_.window, win_.gc, style_, 100, 60, 243, 94);
    draw_button_body(display_, win_.window, win_.gc, style_, 100, 60, 243, 94);
    EXPECT_EQ(shape_raster_count(), before + 1);
    style_.bg_rgb = RGB{60, 66, 82};  // another colour is another key
    draw_button_body(display_, win_.window, win_.gc, style_, 100, 60, 243, 94);
    EXPECT_EQ(shape_raster_count(), before + 2);
}

TEST_F(ShapesTest, OutsideCountsAsDrawnAndSmallBoxesDecline) {
    const auto before = area(0, 0, 700, 200);
    EXPECT_TRUE(draw_soft_box(display_, win_.window, win_.gc, 800, 20, 900, 60, 8, kNordTop,
                              kNordBottom, kNordBorder, 1.0, nullptr));
    EXPECT_TRUE(draw_soft_box(display_, win_.window, win_.gc, -300, -200, -60, -40, 8, kNordTop,
                              kNordBottom, kNordBorder, 1.0, nullptr));
    EXPECT_EQ(area(0, 0, 700, 200), before);
    const int small[][4] = {{10, 10, 12, 40}, {10, 10, 40, 12}, {10, 10, 10, 40}, {40, 10, 10, 40}};
    for (const auto& b : small) {
        EXPECT_FALSE(draw_soft_box(display_, win_.window, win_.gc, b[0], b[1], b[2], b[3], 8,
                                   kNordTop, kNordBottom, kNordBorder, 1.0, nullptr));
    }
    // A 3 by 3 box is big enough.
    EXPECT_TRUE(draw_soft_box(display_, win_.window, win_.gc, 10, 10, 13, 13, 8, kNordTop,
                              kNordBottom, kNordBorder, 1.0, nullptr));
}

int line_width(Display* display, GC gc) {
    XGCValues values{};
    XGetGCValues(display, gc, GCLineWidth, &values);
    return values.line_width;
}

TEST_F(ShapesTest, StrokeAfterSoftFillOnlyForWideBorders) {
    fill_rounded_box(display_, win_.window, win_.gc, style_, 100, 60, 240, 94);
    const auto filled = area(0, 0, 700, 200);
    stroke_rounded_box(display_, win_.window, win_.gc, style_, 100, 60, 240, 94);
    EXPECT_EQ(area(0, 0, 700, 200), filled) << "border band drawn already";
    // Focused: border width 2 in another colour goes on top of the soft fill.
    fill_rounded_box(display_, win_.window, win_.gc, style_, 100, 60, 240, 94);
    Style focus = style_;
    focus.border = 0x88c0d0;
    focus.border_width = 2;
    stroke_rounded_box(display_, win_.window, win_.gc, focus, 100, 60, 240, 94);
    EXPECT_EQ(pixel(100, 77), 0x88c0d0u);  // left line at x0
    EXPECT_EQ(line_width(display_, win_.gc), 2);
    // The memo was used up: the next stroke of that rectangle draws too.
    focus.border = 0xbf616a;
    focus.border_width = 1;
    stroke_rounded_box(display_, win_.window, win_.gc, focus, 100, 60, 240, 94);
    EXPECT_EQ(pixel(100, 77), 0xbf616au);
    EXPECT_EQ(line_width(display_, win_.gc), 1);
    // A stroke of another rectangle than the last fill always draws.
    fill_rounded_box(display_, win_.window, win_.gc, style_, 300, 60, 440, 94);
    stroke_rounded_box(display_, win_.window, win_.gc, focus, 100, 100, 240, 134);
    EXPECT_EQ(pixel(100, 117), 0xbf616au);
}

TEST_F(ShapesTest, CoreWayWhenTheLookIsOff) {
    setenv("QUARLE_ROUNDED", "off", 1);
    const std::size_t rasters = shape_raster_count();
    draw_button_body(display_, win_.window, win_.gc, style_, 100, 60, 240, 94);
    // Radius 6 arcs: the very corner stays window colour; the outline runs
    // along x0 and y0; no shadow below.
    EXPECT_EQ(pixel(100, 60), packed(kWindowBg));
    EXPECT_EQ(pixel(170, 60), 0xeceff4u);
    EXPECT_EQ(pixel(100, 77), 0xeceff4u);
    EXPECT_EQ(pixel(170, 77), 0x3b4252u);
    EXPECT_EQ(pixel(170, 97), packed(kWindowBg));
    // A stroke after a core fill of the same rectangle always draws.
    fill_rounded_box(display_, win_.window, win_.gc, style_, 300, 60, 440, 94);
    EXPECT_EQ(pixel(370, 60), 0x3b4252u);
    stroke_rounded_box(display_, win_.window, win_.gc, style_, 300, 60, 440, 94);
    EXPECT_EQ(pixel(370, 60), 0xeceff4u);
    EXPECT_EQ(shape_raster_count(), rasters);
}

TEST_F(ShapesTest, CoreFillShapes) {
    setenv("QUARLE_ROUNDED", "0", 1);
    // 10 by 10 with radius 6: 2 * 6 is not below 10, a plain rectangle.
    fill_rounded_box(display_, win_.window, win_.gc, style_, 20, 20, 30, 30);
    EXPECT_EQ(pixel(20, 20), 0x3b4252u);
    EXPECT_EQ(pixel(29, 29), 0x3b4252u);
    EXPECT_EQ(pixel(30, 30), packed(kWindowBg));
    // Without RGB components the soft way is not tried even when the look is on.
    unsetenv("QUARLE_ROUNDED");
    Style plain = style_;
    plain.rgb_known = false;
    fill_rounded_box(display_, win_.window, win_.gc, plain, 100, 60, 240, 94);
    EXPECT_EQ(pixel(100, 60), packed(kWindowBg));
    EXPECT_EQ(pixel(106, 60), 0x3b4252u);
    EXPECT_EQ(pixel(170, 96), packed(kWindowBg));
}

TEST_F(ShapesTest, SoftButtonOnAPixmap) {
    // Pixmaps read back like windows, whatever lies over them.
    const Pixmap pm = XCreatePixmap(display_, win_.window, 300, 150,
                                    static_cast<unsigned>(DefaultDepth(display_, 0)));
    XSetForeground(display_, win_.gc, packed(kWindowBg));
    XFillRectangle(display_, pm, win_.gc, 0, 0, 300, 150);
    draw_button_body(display_, pm, win_.gc, style_, 100, 60, 240, 94);
    const ShapeImage image = raster_argb(nord_key(140, 34, 8, 0.45));
    const auto got = read_area(display_, pm, 76, 36, image.width, image.height);
    ASSERT_EQ(got.size(), image.pixels.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], blend_expected(image.pixels[i], packed(kWindowBg))) << i;
    }
    XFreePixmap(display_, pm);
}

}  // namespace
