// The event loop's chains, fed with events built in this process: which
// press moves the keyboard to which entry, keys following that entry,
// repaints only for consumed events, drags, and the close request.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/window_state.h"
#include "toolkit/widgets/widget.h"

namespace {

class WindowInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XInitThreads();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        open_main_window(display);
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            dispatch_event(e);
        }
    }
    static void TearDownTestSuite() { close_main_window(); }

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
    static void click(int x, int y, unsigned b) {
        XEvent press = button(ButtonPress, x, y, b);
        EXPECT_TRUE(dispatch_event(press));
        XEvent release = button(ButtonRelease, x, y, b);
        EXPECT_TRUE(dispatch_event(release));
    }
    static bool key(KeySym sym) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = display;
        e.xkey.window = window_state.main_window;
        e.xkey.keycode = XKeysymToKeycode(display, sym);
        return dispatch_event(e);
    }

    static Display* display;
};

Display* WindowInputTest::display = nullptr;

TEST_F(WindowInputTest, PressesInAnEntryRowPickTheFocusedEntry) {
    struct Case {
        int x, y;
        unsigned b;
        Entry* expected;
    };
    Entry* top = window_state.top_entry.get();
    Entry* interval = window_state.interval_entry.get();
    const std::vector<Case> cases = {
        {739, 43, 1, top},      {740, 43, 1, nullptr}, {739, 44, 1, nullptr},  {145, 50, 1, interval},
        {144, 50, 1, nullptr},  {145, 12, 3, top},     {400, 81, 2, interval}, {400, 82, 1, nullptr},
        {400, 11, 1, nullptr},  {90, 137, 3, nullptr}, {400, 300, 3, nullptr},
    };
    for (const Case& c : cases) {
        window_state.focused_entry = nullptr;
        click(c.x, c.y, c.b);
        EXPECT_EQ(window_state.focused_entry, c.expected) << c.x << "," << c.y << " button " << c.b;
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
    long draws = widget_draw_count;
    EXPECT_TRUE(key(XK_5));
    EXPECT_EQ(widget_draw_count, draws) << "an unused key repainted";

    click(400, 66, 1);
    // A press on a button's row with another button keeps the entry.
    click(90, 137, 3);
    draws = widget_draw_count;
    EXPECT_TRUE(key(XK_5));
    EXPECT_TRUE(key(XK_7));
    EXPECT_EQ(interval->text, "57");
    EXPECT_EQ(top->text, "");
    EXPECT_GE(widget_draw_count - draws, 2 * 11);
    interval->set_text("");
}

TEST_F(WindowInputTest, ReleaseEndsADragAndRepaints) {
    Entry* top = window_state.top_entry.get();
    top->set_text("some text to select");
    XEvent press = button(ButtonPress, 200, 28, 1);
    dispatch_event(press);
    ASSERT_TRUE(top->dragging);
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = window_state.main_window;
    motion.xmotion.x = 260;
    motion.xmotion.y = 28;
    dispatch_event(motion);
    const long draws = widget_draw_count;
    XEvent release = button(ButtonRelease, 260, 28, 1);
    dispatch_event(release);
    EXPECT_FALSE(top->dragging);
    EXPECT_GT(widget_draw_count, draws);
    top->set_text("");
}

TEST_F(WindowInputTest, OnlyTheDeleteRequestEndsTheLoop) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_state.main_window;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_TAKE_FOCUS", False));
    EXPECT_TRUE(dispatch_event(e));
    e.xclient.data.l[0] = static_cast<long>(window_state.delete_window_atom);
    EXPECT_FALSE(dispatch_event(e));
}

}  // namespace
