// SPDX-License-Identifier: MIT
// The event loop's chains, fed with events built in this process: which
// press moves the keyboard to which entry, keys following that entry,
// repaints only for consumed events, drags, and the close request; and the
// mouse wheel over the report, sent through the server with XTEST.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/repaint.h"
#include "app/window_state.h"
#include "tests/app/in_process_window.h"
#include "tests/app/window_test_support.h"
#include "toolkit/widgets/widget.h"

namespace {

// Hand-built XEvents go straight into dispatch_event, and the tests judge the result by
// window_state, widget_draw_count and the return value, where true keeps the loop running and
// false ends it. One window serves the whole suite, so focus, entry text and the report carry over
// from one test to the next, and tests that depend on them set them first. The wheel test alone
// sends its input through xdotool and the server, so it has to poll for the effect.
class WindowInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = open_window_in_process();
        ASSERT_NE(display, nullptr);
    }
    static void TearDownTestSuite() { close_main_window(); }

    // The coordinates are pixels of the main window, the same space as the widgets' x0 to y1, so a
    // hit or a miss can be worked out from the layout table below.
    static XEvent button(int type, int x, int y, unsigned b) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = window_state.main_window;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = b;
        return e;
    }
    // Nothing moves between the press and the release, so a drag begun by the press is over on
    // return. Both events must report that the loop goes on, whether or not a widget took them.
    static void click(int x, int y, unsigned b) {
        XEvent press = button(ButtonPress, x, y, b);
        EXPECT_TRUE(dispatch_event(press));
        XEvent release = button(ButtonRelease, x, y, b);
        EXPECT_TRUE(dispatch_event(release));
    }
    // The result tells whether the loop goes on, not whether an entry took the key: a key with no
    // focused entry gives true as well.
    static bool key(KeySym sym) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = display;
        e.xkey.window = window_state.main_window;
        // Key events carry keycodes, so the symbol is looked up in the server's keyboard map.
        // XKeysymToKeycode gives 0 for a symbol the map lacks.
        e.xkey.keycode = XKeysymToKeycode(display, sym);
        return dispatch_event(e);
    }

    // Static because the suite set-up and the event builders run without a fixture object.
    static Display* display;
};

Display* WindowInputTest::display = nullptr;

TEST_F(WindowInputTest, WidgetsSitWhereTheLayoutPutsThem) {
    const WindowState& s = window_state;
    struct Case {
        const WidgetHeader* widget;
        const char* class_name;
        int x0, y0, x1, y1;
    };
    // The right edge of 740 is the default width of 760 less a margin of 20. Each entry's label
    // shares its middle line: the top entry spans 12 to 44 and its label 17 to 39, both centred on
    // 28.
    const std::vector<Case> cases = {
        {s.top_label.get(), "GtkLabel", 20, 17, 135, 39},
        {s.interval_label.get(), "GtkLabel", 20, 55, 135, 77},
        {s.caption_label.get(), "GtkLabel", 20, 93, 740, 115},
        {s.top_entry.get(), "GtkEntry", 145, 12, 740, 44},
        {s.interval_entry.get(), "GtkEntry", 145, 50, 740, 82},
        {s.sample_button.get(), "GtkButton", 20, 120, 160, 154},
        {s.selftest_button.get(), "GtkButton", 170, 120, 310, 154},
        {s.example_button.get(), "GtkButton", 320, 120, 510, 154},
        {s.command_label.get(), "GtkLabel", 20, 162, 740, 184},
        {s.output_view.get(), "GtkTextView", 20, 190, 740, 512},
        {s.status_label.get(), "GtkLabel", 20, 520, 740, 542},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widget->text);
        EXPECT_EQ(c.widget->class_name, c.class_name);
        // Comparing the corners as one vector makes a failure print all four numbers.
        EXPECT_EQ((std::vector<int>{c.widget->x0, c.widget->y0, c.widget->x1, c.widget->y1}),
                  (std::vector<int>{c.x0, c.y0, c.x1, c.y1}));
        EXPECT_EQ(c.widget->display, display);
        EXPECT_EQ(c.widget->drawable, s.main_window);
        EXPECT_EQ(c.widget->ctx, s.renderer.get());
    }
    EXPECT_EQ(s.top_entry->hint, "show top N, 1 to 100 (empty = 10)");
    EXPECT_EQ(s.interval_entry->hint, "sampling interval, 0.2 to 10s (empty = 1)");
    EXPECT_FALSE(s.output_view->editable);
    ASSERT_EQ(s.renderer->styles.size(), 2u);
    EXPECT_EQ(s.renderer->styles[0].name, "default");
    EXPECT_EQ(s.renderer->styles[1].name, "dark");
    // active_style is an index into styles, so the order checked above matters: 0 selects
    // "default".
    EXPECT_EQ(s.renderer->active_style, 0);
}

TEST_F(WindowInputTest, PressesInAnEntryRowPickTheFocusedEntry) {
    struct Case {
        int x, y;
        unsigned b;
        Entry* expected;
    };
    Entry* top = window_state.top_entry.get();
    Entry* interval = window_state.interval_entry.get();
    // The hit areas include their left and top edges but not their right and bottom ones. The top
    // entry is 145 to 740 by 12 to 44, so (739, 43) is its last pixel while x 740 or y 44 misses.
    // Buttons 1, 2 and 3 focus alike. The last two points lie on the sample button and on the
    // report, which leave the focus alone.
    const std::vector<Case> cases = {
        {739, 43, 1, top},      {740, 43, 1, nullptr}, {739, 44, 1, nullptr},  {145, 50, 1, interval},
        {144, 50, 1, nullptr},  {145, 12, 3, top},     {400, 81, 2, interval}, {400, 82, 1, nullptr},
        {400, 11, 1, nullptr},  {90, 137, 3, nullptr}, {400, 300, 3, nullptr},
    };
    for (const Case& c : cases) {
        // A press elsewhere keeps the current focus, so without this reset a case expecting null
        // would see the entry of the case before. Only the pointer is cleared here; the entry's
        // own focused flag has to be brought into line while the click is dispatched.
        window_state.focused_entry = nullptr;
        click(c.x, c.y, c.b);
        EXPECT_EQ(window_state.focused_entry, c.expected) << c.x << "," << c.y << " button " << c.b;
        // Only the entry that takes the keys is marked focused.
        EXPECT_EQ(top->focused, c.expected == top) << c.x << "," << c.y << " button " << c.b;
        EXPECT_EQ(interval->focused, c.expected == interval) << c.x << "," << c.y << " button " << c.b;
        EXPECT_FALSE(top->dragging);
        EXPECT_FALSE(interval->dragging);
    }
}

TEST_F(WindowInputTest, KeysGoToTheFocusedEntryAndRepaintOnlyWhenTaken) {
    Entry* top = window_state.top_entry.get();
    Entry* interval = window_state.interval_entry.get();
    top->set_text("");
    interval->set_text("");
    window_state.focused_entry = nullptr;
    // Draws are compared by difference, since the counter keeps running across the tests.
    long draws = widget_draw_count;
    EXPECT_TRUE(key(XK_5));
    EXPECT_EQ(widget_draw_count, draws) << "an unused key repainted";

    click(400, 66, 1);
    // A press on a button's row with another button keeps the entry.
    click(90, 137, 3);
    // Read again after the clicks, so that only draws caused by the two keys are counted.
    draws = widget_draw_count;
    EXPECT_TRUE(key(XK_5));
    EXPECT_TRUE(key(XK_7));
    EXPECT_EQ(interval->text, "57");
    EXPECT_EQ(top->text, "");
    // A taken key redraws the whole window: two keys times the 11 widgets of the layout table make
    // at least 22 draws.
    EXPECT_GE(widget_draw_count - draws, 2 * 11);
    interval->set_text("");
}

TEST_F(WindowInputTest, ReleaseEndsADragAndRepaints) {
    Entry* top = window_state.top_entry.get();
    top->set_text("some text to select");
    // (200, 28) lies inside the top entry, so this press focuses it and starts the drag that the
    // motion then extends by 60 pixels.
    XEvent press = button(ButtonPress, 200, 28, 1);
    dispatch_event(press);
    ASSERT_TRUE(top->dragging);
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = window_state.main_window;
    motion.xmotion.x = 260;
    motion.xmotion.y = 28;
    dispatch_event(motion);
    // Taken after the motion, so a repaint caused by dragging cannot stand in for the one the
    // release owes.
    const long draws = widget_draw_count;
    XEvent release = button(ButtonRelease, 260, 28, 1);
    dispatch_event(release);
    EXPECT_FALSE(top->dragging);
    EXPECT_GT(widget_draw_count, draws);
    top->set_text("");
}

TEST_F(WindowInputTest, TheWheelOverTheReportScrollsThreeLinesANotch) {
    TextView* view = window_state.output_view.get();
    std::string report;
    // The view is 322 pixels high and one line is read from a band of 19, so 60 lines leave plenty
    // to scroll through.
    for (int i = 0; i < 60; ++i) report += "report line " + std::to_string(i) + "\n";
    view->set_text(report);
    repaint_all();
    settle_window(display);
    const std::string window = std::to_string(window_state.main_window);
    // Notches over the view, the last one up; each is a press and a release.
    struct Notch {
        int button;
        int scrolled;
    };
    // X reports the wheel as buttons, 4 for up and 5 for down. The second number is the absolute
    // first line, not the step: 0 + 3 = 3, 3 + 3 = 6, then 6 - 3 = 3.
    for (const Notch& n : {Notch{5, 3}, Notch{5, 6}, Notch{4, 3}}) {
        SCOPED_TRACE(n.scrolled);
        // With --window the position counts from the window's corner, and (380, 350) falls within
        // the report's 20 to 740 by 190 to 512.
        ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", window, "380", "350", "click",
                            std::to_string(n.button)})
                      .exit_code,
                  0);
        // xdotool may exit before this process has handled the events, so every try settles the
        // window before it looks.
        EXPECT_TRUE(wait_until(
            [&] {
                settle_window(display);
                return view->scroll_line == n.scrolled;
            },
            10.0));
        EXPECT_EQ(view->scroll_line, n.scrolled);
        // The wheel moves the view only; the text cursor stays at the start.
        EXPECT_EQ(view->cursor, 0);
        EXPECT_TRUE(area_shows_text(display, window_state.main_window, 24, 193, 736, 212,
                                    "report line " + std::to_string(n.scrolled)));
    }
}

TEST_F(WindowInputTest, OnlyTheDeleteRequestEndsTheLoop) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_state.main_window;
    e.xclient.format = 32;
    // The same event is sent twice with only this atom changed, so the answer must hang on it and
    // not on the event being a ClientMessage.
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_TAKE_FOCUS", False));
    EXPECT_TRUE(dispatch_event(e));
    e.xclient.data.l[0] = static_cast<long>(window_state.delete_window_atom);
    EXPECT_FALSE(dispatch_event(e));
}

}  // namespace
