// SPDX-License-Identifier: MIT
// Window capture into PNG files, checked with a standard reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/draw/nord_look.h"
#include "tests/draw/png_decode.h"
#include "tests/draw/x_fixture.h"
#include "tests/support/process_runner.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/screenshot.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/draw/style.h"
#include "toolkit/draw/text.h"

namespace {

// Unpacks each pixel as red, green, blue from the high byte down, the order the decoded PNG uses:
// 0xC86432 becomes 200, 100, 50. The casts keep the low 8 bits, so anything above bit 23 is
// dropped.
std::vector<std::uint8_t> as_rgb(const std::vector<std::uint32_t>& pixels) {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t p : pixels) {
        rgb.push_back(static_cast<std::uint8_t>(p >> 16));
        rgb.push_back(static_cast<std::uint8_t>(p >> 8));
        rgb.push_back(static_cast<std::uint8_t>(p));
    }
    return rgb;
}

// Tells presence by opening for reading, so a file that cannot be read counts as absent too.
bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) {
        std::fclose(f);
    }
    return f != nullptr;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body but still run TearDown, which then
        // gets the default win_.
        display_ = test_display();
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override { destroy_window(win_); }
    Display* display_ = nullptr;
    TestWindow win_;
    TempDir dir_{"iotally-capture"};
};

TEST_F(CaptureTest, WritesTheWindowContent) {
    win_ = make_window(display_, 0, 0, 160, 90, RGB{10, 20, 30});
    // The pixel is the packed colour (200, 100, 50), and the rectangle covers x 20 to 59 and y 10
    // to 39.
    XSetForeground(display_, win_.gc, 0xC86432);
    XFillRectangle(display_, win_.window, win_.gc, 20, 10, 40, 30);
    // Nothing in this case creates the shots directory, so the capture has to make it before
    // writing.
    const std::string path = dir_.path + "/shots/window.png";
    std::string error;
    // The size given is only a fallback: the window's own size wins.
    ASSERT_TRUE(capture_window(display_, win_.window, 5, 5, path, error)) << error;
    const DecodedPng png = decode_png(path);
    ASSERT_TRUE(png.ok) << png.message;
    ASSERT_EQ(png.width, 160);
    ASSERT_EQ(png.height, 90);
    EXPECT_EQ(png.rgb[0], 10);
    EXPECT_EQ(png.rgb[1], 20);
    EXPECT_EQ(png.rgb[2], 30);
    // Byte offset of the pixel at x 25, y 15, inside the rectangle: (15 * 160 + 25) * 3 = 7275.
    const std::size_t inside = (15 * 160 + 25) * 3;
    EXPECT_EQ(png.rgb[inside], 200);
    EXPECT_EQ(png.rgb[inside + 1], 100);
    EXPECT_EQ(png.rgb[inside + 2], 50);
    // Compares the whole image with the live window, which also catches errors in row order or
    // stride that the two sampled pixels could miss.
    EXPECT_TRUE(png.rgb == as_rgb(read_area(display_, win_.window, 0, 0, 160, 90)));
}

TEST_F(CaptureTest, SolidBlackIsRefusedAfterRetries) {
    win_ = make_window(display_, 0, 0, 40, 30, RGB{0, 0, 0});
    const std::string path = dir_.path + "/black.png";
    std::string error;
    EXPECT_FALSE(capture_window(display_, win_.window, 0, 0, path, error));
    EXPECT_EQ(error, "screenshot is solid black after retries");
    // The refusal must come without leaving a file behind, so a caller never finds a black picture
    // at the path.
    EXPECT_FALSE(exists(path));
}

TEST_F(CaptureTest, UnwritablePath) {
    // A background other than black is needed here; a black one would end in the solid black error
    // instead of the write error.
    win_ = make_window(display_, 0, 0, 40, 30, RGB{90, 0, 0});
    const std::string path = dir_.path;  // a directory cannot be opened for writing
    std::string error;
    EXPECT_FALSE(capture_window(display_, win_.window, 0, 0, path, error));
    EXPECT_EQ(error, "cannot write screenshot " + path);
}

// A soft button in the nord theme, kept as a file to look at.
TEST_F(CaptureTest, NordButtonPicture) {
    // The look has to be applied before drawing, because the draw calls read the shared record at
    // that time.
    apply_nord_look();
    win_ = make_window(display_, 0, 0, 300, 140, kNordBackdrop);
    Style style;
    style.bg = 0x3b4252;
    style.border = 0xeceff4;
    style.fg = 0xeceff4;
    // The style carries each colour twice: as a pixel for core requests and as components for the
    // soft way, which is tried only when rgb_known is set.
    style.bg_rgb = kNordSurface;
    style.border_rgb = kNordBorder;
    style.rgb_known = true;
    style.radius = 6;
    style.font = load_font(display_, "-misc-fixed-medium-r-normal--13-*");
    draw_button_body(display_, win_.window, win_.gc, style, 80, 50, 220, 84);
    draw_text_in_box(display_, win_.window, win_.gc, style, 80, 50, 220, 84, "Sample");
    // With the variable set, the picture goes into that directory and can outlive the test;
    // otherwise it goes into the temporary one.
    const char* keep = std::getenv("IOTALLY_KEEP_PICTURES");
    const std::string path = (keep != nullptr ? std::string(keep) : dir_.path) + "/nord-button.png";
    std::string error;
    ASSERT_TRUE(capture_window(display_, win_.window, 0, 0, path, error)) << error;
    std::printf("picture: %s\n", path.c_str());
    const DecodedPng png = decode_png(path);
    ASSERT_TRUE(png.ok) << png.message;
    EXPECT_TRUE(png.rgb == as_rgb(read_area(display_, win_.window, 0, 0, 300, 140)));
    // The fixture's TearDown only destroys the window, so the shared record is put back here for
    // the tests that follow.
    rounded_style() = RoundedStyle{};
}

}  // namespace
