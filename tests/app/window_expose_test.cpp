// SPDX-License-Identifier: MIT
// The window built in this process: expose events served from the back
// buffer in the retained and dirty modes without drawing a widget, full
// repaints in immediate mode, and the buffer following size changes, other
// window ids, unmapped windows and copies the server could not fill.

#include <gtest/gtest.h>

#include "app/common_options.h"
#include "app/main_window.h"
#include "app/repaint.h"
#include "app/window_state.h"
#include "tests/app/in_process_window.h"
#include "tests/app/window_test_support.h"
#include "toolkit/widgets/widget.h"

namespace {

constexpr int kImmediate = 0;
constexpr int kDirty = 1;
constexpr int kRetained = 2;

class WindowExposeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = open_window_in_process();
        ASSERT_NE(display, nullptr);
    }
    static void TearDownTestSuite() {
        close_main_window();
        display = nullptr;
    }
    void SetUp() override { ASSERT_NE(display, nullptr); }

    static void settle() { settle_window(display); }

    // A second client maps a window over part of ours, then takes it away.
    void cover(int x, int y, int w, int h, bool uncover = true) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = BlackPixel(other.display, 0);
        cover_window = XCreateWindow(other.display, DefaultRootWindow(other.display), x, y,
                                     static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(other.display, cover_window);
        XSync(other.display, False);
        settle();
        if (uncover) this->uncover();
    }
    void uncover() {
        XDestroyWindow(other.display, cover_window);
        XSync(other.display, False);
        settle();
    }

    // Starts a mode afresh: no buffer until the window is exposed again.
    void start_mode(int mode) {
        process_render_mode() = mode;
        release_back_buffer();
        repaint_all();
        settle();
        EXPECT_EQ(back_buffer().pixmap, 0u) << "a snapshot before any expose";
        cover(100, 100, 200, 200);
    }

    Pixels window_pixels() { return grab(display, window_state.main_window, 0, 0, 760, 560); }

    static Display* display;
    TestDisplay other;
    Window cover_window = 0;
};

Display* WindowExposeTest::display = nullptr;

TEST_F(WindowExposeTest, BufferedModesServeUncoveringWithoutDrawingWidgets) {
    for (int mode : {kRetained, kDirty}) {
        SCOPED_TRACE(mode);
        start_mode(mode);
        const BackBuffer& b = back_buffer();
        ASSERT_NE(b.pixmap, 0u);
        EXPECT_TRUE(b.valid);
        EXPECT_EQ(b.window, window_state.main_window);
        EXPECT_EQ(b.width, 760);
        EXPECT_EQ(b.height, 560);
        const Pixels before = window_pixels();
        const long draws = widget_draw_count;
        cover(0, 0, 400, 300);
        cover(500, 400, 600, 600);
        EXPECT_EQ(widget_draw_count, draws) << "an expose redrew widgets";
        EXPECT_TRUE(window_pixels() == before) << "the copy back is not the frame";
    }
}

TEST_F(WindowExposeTest, DirtyModeClipsTheExposedRectangle) {
    start_mode(kDirty);
    const long draws = widget_draw_count;
    const Window w = window_state.main_window;
    struct Case {
        int x, y, width, height;
    };
    for (Case c : {Case{700, 500, 200, 200}, Case{-50, -50, 100, 100}, Case{5000, 5000, 10, 10},
                   Case{0, 0, 0, 0}, Case{10, 10, 0, 30}}) {
        EXPECT_TRUE(handle_expose(w, c.x, c.y, c.width, c.height)) << c.x << "," << c.y;
    }
    EXPECT_EQ(widget_draw_count, draws);
}

TEST_F(WindowExposeTest, ImmediateModeRepaintsOnEveryExposeAndKeepsNoBuffer) {
    start_mode(kImmediate);
    const long draws = widget_draw_count;
    cover(0, 0, 300, 300);
    // One full repaint draws each of the eleven widgets.
    EXPECT_GE(widget_draw_count - draws, 11);
    EXPECT_EQ(back_buffer().pixmap, 0u);
    EXPECT_FALSE(handle_expose(window_state.main_window, 0, 0, 10, 10));
}

TEST_F(WindowExposeTest, ExposeOfAnotherWindowAsksForARepaint) {
    start_mode(kRetained);
    ASSERT_TRUE(back_buffer().valid);
    EXPECT_FALSE(handle_expose(DefaultRootWindow(display), 0, 0, 10, 10));
    // An id that names no window at all must not end the process.
    EXPECT_FALSE(handle_expose(window_state.main_window + 4242, 0, 0, 10, 10));
    EXPECT_TRUE(handle_expose(window_state.main_window, 0, 0, 10, 10));
}

TEST_F(WindowExposeTest, ResizeRecreatesTheBuffer) {
    start_mode(kRetained);
    const Window w = window_state.main_window;
    for (auto [width, height] : {std::pair{600, 400}, std::pair{900, 700}, std::pair{760, 560}}) {
        const Pixmap old = back_buffer().pixmap;
        XResizeWindow(display, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
        settle();
        cover(0, 0, 50, 50);
        const BackBuffer& b = back_buffer();
        EXPECT_NE(b.pixmap, old);
        EXPECT_EQ(b.width, width);
        EXPECT_EQ(b.height, height);
        EXPECT_TRUE(b.valid);
    }
}

TEST_F(WindowExposeTest, UnmappedWindowTakesNoSnapshot) {
    start_mode(kRetained);
    const Window w = window_state.main_window;
    XUnmapWindow(display, w);
    XResizeWindow(display, w, 500, 300);
    settle();
    repaint_all();
    EXPECT_EQ(back_buffer().width, 760) << "snapshot of an unmapped window";
    XMapWindow(display, w);
    settle();
    EXPECT_EQ(back_buffer().width, 500);
    EXPECT_EQ(back_buffer().height, 300);
    XResizeWindow(display, w, 760, 560);
    settle();
    cover(0, 0, 50, 50);
    EXPECT_EQ(back_buffer().width, 760);
}

TEST_F(WindowExposeTest, SnapshotTakenWhileCoveredIsNotServed) {
    start_mode(kRetained);
    // The status label changes while a window lies over it; the server
    // cannot copy the covered part into the buffer.
    cover(10, 500, 500, 60, false);
    window_state.status_label->set_text("changed while covered");
    repaint_all();
    settle();
    EXPECT_FALSE(back_buffer().valid);
    uncover();
    EXPECT_TRUE(area_shows_text(display, window_state.main_window, 20, 520, 740, 542, "changed while covered"));
    EXPECT_TRUE(back_buffer().valid);
}

}  // namespace
