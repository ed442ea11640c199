// SPDX-License-Identifier: MIT
// Read-backs the server refuses: they must not end the process, and errors
// of other requests must still reach the handler installed before ours.
#include <gtest/gtest.h>

#include <X11/Xproto.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "tests/draw/nord_look.h"
#include "tests/draw/x_fixture.h"
#include "tests/support/process_runner.h"
#include "toolkit/draw/rasterizer.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/screenshot.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/draw/x_error_trap.h"

namespace {

std::atomic<int> forwarded{0};
std::atomic<int> forwarded_code{0};

int counting_handler(Display*, XErrorEvent* event) {
    ++forwarded;
    forwarded_code = event->error_code;
    return 0;
}

// Before any connection: threads on, and a handler ours must forward to.
const bool installed = [] {
    XInitThreads();
    XSetErrorHandler(counting_handler);
    return true;
}();

constexpr Window kNoSuchWindow = 0x3fffff0;

class TrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(installed);
        display_ = test_display();
        ASSERT_NE(display_, nullptr);
        apply_nord_look();
        forwarded = 0;
        screen_width_ = DisplayWidth(display_, DefaultScreen(display_));
    }
    void TearDown() override {
        destroy_window(win_);
        rounded_style() = RoundedStyle{};
    }
    // A 200 by 100 window whose right half lies beyond the screen's edge.
    void make_half_off_screen() {
        win_ = make_window(display_, screen_width_ - 100, 100, 200, 100, RGB{20, 120, 60});
    }
    const std::string& dir() {
        if (!dir_) dir_.emplace("iotally-trap");
        return dir_->path;
    }
    Display* display_ = nullptr;
    TestWindow win_;
    int screen_width_ = 0;
    std::optional<TempDir> dir_;
};

TEST_F(TrapTest, SoftBoxPartlyOffScreenFallsBackToTheOpaqueImage) {
    make_half_off_screen();
    ASSERT_TRUE(draw_soft_box(display_, win_.window, win_.gc, 30, 30, 170, 64, 8, kNordTop,
                              kNordBottom, kNordBorder, 1.0, nullptr));
    XSync(display_, False);
    EXPECT_EQ(forwarded, 0);
    // The visible part shows the shape over the theme backdrop, not over the
    // window's own colour, which could not be read.
    const ShapeImage opaque = raster_opaque(nord_key(140, 34, 8, 0.45));
    // Image placed at (30 - 24, 30 - 24); read the on-screen columns 6 to 99.
    const auto got = read_area(display_, win_.window, 6, 6, 94, opaque.height);
    ASSERT_EQ(got.size(), 94u * opaque.height);
    int wrong = 0;
    for (int row = 0; row < opaque.height; ++row) {
        for (int col = 0; col < 94; ++col) {
            wrong += got[static_cast<std::size_t>(row) * 94 + col] !=
                             opaque.pixels[static_cast<std::size_t>(row) * opaque.width + col]
                         ? 1
                         : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The window's own colour is left beside the image.
    EXPECT_EQ(read_area(display_, win_.window, 2, 2, 1, 1).at(0), packed(RGB{20, 120, 60}));
}

TEST_F(TrapTest, SoftBoxOnAnUnmappedWindowCountsAsDrawn) {
    win_ = make_window(display_, 0, 0, 200, 100, RGB{20, 120, 60}, false);
    EXPECT_TRUE(draw_soft_box(display_, win_.window, win_.gc, 30, 30, 170, 64, 8, kNordTop,
                              kNordBottom, kNordBorder, 1.0, nullptr));
    XSync(display_, False);
    EXPECT_EQ(forwarded, 0);
}

TEST_F(TrapTest, CaptureOfARefusedReadReportsTheFailure) {
    make_half_off_screen();
    std::string error;
    EXPECT_FALSE(capture_window(display_, win_.window, 0, 0, dir() + "/a.png", error));
    EXPECT_EQ(error, "XGetImage failed");
    destroy_window(win_);
    win_ = make_window(display_, 0, 0, 50, 50, RGB{20, 120, 60}, false);
    error.clear();
    EXPECT_FALSE(capture_window(display_, win_.window, 0, 0, dir() + "/b.png", error));
    EXPECT_EQ(error, "XGetImage failed");
    // A window id that does not exist: the fallback size 0 by 0 is read.
    error.clear();
    EXPECT_FALSE(capture_window(display_, kNoSuchWindow, 0, 0, dir() + "/c.png", error));
    EXPECT_EQ(error, "XGetImage failed");
    EXPECT_EQ(forwarded, 0);
}

TEST_F(TrapTest, OnlyErrorsOfTheTrappedRequestsAreCaught) {
    // An error of a request sent before the trap goes to the old handler,
    // even when it arrives while the trap is armed.
    XMapWindow(display_, kNoSuchWindow);
    XErrorTrap trap;
    x_error_trap_begin(trap, display_);
    XSync(display_, False);
    EXPECT_FALSE(x_error_trap_end(trap));
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(forwarded_code, BadWindow);
    // A request without a reply inside the trap: the end waits for it.
    x_error_trap_begin(trap, display_);
    XMapWindow(display_, kNoSuchWindow);
    EXPECT_TRUE(x_error_trap_end(trap));
    EXPECT_EQ(trap.error_code, BadWindow);
    EXPECT_EQ(trap.request_code, X_MapWindow);
    EXPECT_EQ(forwarded, 1);
    // Nested traps: the inner one takes its own error, the outer stays clean.
    XErrorTrap outer, inner;
    x_error_trap_begin(outer, display_);
    x_error_trap_begin(inner, display_);
    XUnmapWindow(display_, kNoSuchWindow);
    EXPECT_TRUE(x_error_trap_end(inner));
    EXPECT_FALSE(x_error_trap_end(outer));
    EXPECT_EQ(inner.request_code, X_UnmapWindow);
    // Disarmed: errors go to the old handler again.
    XMapWindow(display_, kNoSuchWindow);
    XSync(display_, False);
    EXPECT_EQ(forwarded, 2);
}

// The monitor captures under the display lock while the main thread draws
// on the same connection.
TEST_F(TrapTest, CaptureOnAnotherThreadWhileDrawing) {
    make_half_off_screen();
    TestWindow shown = make_window(display_, 0, 0, 300, 150, RGB{20, 120, 60});
    std::atomic<bool> done{false};
    int failures = 0;
    std::thread monitor([&] {
        for (int i = 0; i < 3; ++i) {
            std::string error;
            XLockDisplay(display_);
            const bool ok = capture_window(display_, win_.window, 0, 0, dir() + "/t.png", error);
            XUnlockDisplay(display_);
            failures += !ok && error == "XGetImage failed" ? 1 : 0;
        }
        done = true;
    });
    int draws = 0;
    while (!done) {
        const int shift = draws % 7;
        EXPECT_TRUE(draw_soft_box(display_, shown.window, shown.gc, 40 + shift, 40, 180 + shift, 74, 8,
                                  kNordTop, kNordBottom, kNordBorder, 1.0, nullptr));
        EXPECT_TRUE(draw_soft_box(display_, win_.window, win_.gc, 30, 30, 170, 64, 8, kNordTop,
                                  kNordBottom, kNordBorder, 1.0, nullptr));
        ++draws;
    }
    monitor.join();
    XSync(display_, False);
    EXPECT_EQ(failures, 3);
    EXPECT_GT(draws, 0);
    EXPECT_EQ(forwarded, 0);
    destroy_window(shown);
}

}  // namespace
