// SPDX-License-Identifier: MIT
// Input behaviour of buttons, entries and text views as tables of
// (state, event, expected fields and result).

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/widgets/widget_fixture.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

namespace {

// Checks, without a display, which boxes and colours widgets get from their constructors and how a
// button answers press, release and key events. The colour tests set the global theme pointers by
// hand, so what a widget holds depends on whether it is built before or after those assignments.
// The fixture clears both pointers around a test, which is why a test starts from the fallback
// colours. The button table puts a new button into a given state, sends it one event and compares
// the result, the fields, the callback count and the posted id.
Theme make_theme(int base) {
    Theme t{"test", "Test", "test theme", 1, {}};
    for (int slot = 0; slot < kThemeSlots; ++slot) {
        // The channels grow at different rates, so slots differ from each other and between
        // distant bases: slot 2 is (12, 14, 16) for base 10 and (102, 104, 106) for base 100. The
        // cast wraps above 255, so the base must leave room for three times the highest slot.
        t.colours[slot][0] = static_cast<std::uint8_t>(base + slot);
        t.colours[slot][1] = static_cast<std::uint8_t>(base + 2 * slot);
        t.colours[slot][2] = static_cast<std::uint8_t>(base + 3 * slot);
    }
    return t;
}

using WidgetRecordTest = WidgetTest;

TEST_F(WidgetRecordTest, ConstructorsPlaceWidgetsAndReadHost) {
    // The arguments after the text are top and width: 17 + 22 gives the bottom, 39, and 20 + 115
    // the right edge, 135. The left edge, 20, is not an argument.
    Label label("Top (-n):", 17, 115);
    EXPECT_EQ((std::vector<int>{label.x0, label.y0, label.x1, label.y1}),
              (std::vector<int>{20, 17, 135, 39}));
    EXPECT_EQ(label.class_name, "GtkLabel");
    EXPECT_EQ(label.ctx, &ctx);
    Button button("Sample", 20, 140);
    EXPECT_EQ((std::vector<int>{button.x0, button.y0, button.x1, button.y1}),
              (std::vector<int>{20, 120, 160, 154}));
    EXPECT_EQ(button.class_name, "GtkButton");
    Entry entry("show top N", 12);
    EXPECT_EQ((std::vector<int>{entry.x0, entry.y0, entry.x1, entry.y1}),
              (std::vector<int>{145, 12, 740, 44}));
    EXPECT_EQ(entry.class_name, "GtkEntry");
    EXPECT_EQ(entry.hint, "show top N");
    EXPECT_TRUE(entry.text.empty());
    EXPECT_EQ(entry.cursor, 0);
    EXPECT_EQ(entry.anchor, 0);
    EXPECT_EQ(entry.scroll_x, 0);
    TextView view;
    EXPECT_EQ(view.class_name, "GtkTextView");
    EXPECT_EQ(view.ctx, &ctx);
    EXPECT_TRUE(view.editable);
    EXPECT_TRUE(view.wrap);
    EXPECT_EQ(view.text_margin, 6);
}

TEST_F(WidgetRecordTest, ColoursWithoutThemeAreFallbacks) {
    Label label("", 0, 10);
    EXPECT_EQ(label.disabled_text_color, (RGB{140, 140, 140}));
    EXPECT_EQ(label.selection_color, (RGB{160, 190, 230}));
    Entry entry("", 0);
    EXPECT_EQ(entry.bg_color, (RGB{255, 255, 255}));
    EXPECT_EQ(entry.disabled_bg_color, (RGB{235, 235, 235}));
    EXPECT_EQ(entry.focus_color, (RGB{60, 120, 200}));
    EXPECT_EQ(entry.selection_color, (RGB{180, 205, 245}));
    EXPECT_EQ(entry.hint_color, (RGB{150, 150, 150}));
    EXPECT_EQ(entry.disabled_text_color, (RGB{140, 140, 140}));
    EXPECT_EQ(entry.cursor_color, (RGB{20, 20, 20}));
    TextView view;
    EXPECT_EQ(view.bg_color, (RGB{255, 255, 255}));
    EXPECT_EQ(view.cursor_color, (RGB{20, 20, 20}));
}

// Two different themes show which colour comes from which reference.
TEST_F(WidgetRecordTest, ColoursFromCurrentThenWindowTheme) {
    const Theme current = make_theme(10);
    const Theme window = make_theme(100);
    // The theme pointers refer to locals of this test, so they must not outlive it; the fixture's
    // TearDown resets them before another test builds a widget.
    current_theme = &current;
    Entry only_current("", 0);
    EXPECT_EQ(only_current.bg_color, theme_slot(current, 0));
    // Order matters: only_current was built with no window theme and took slot 0 of the current
    // one as background. From here on the background comes from slot 2 of the window theme.
    window_theme = &window;
    Entry entry("", 0);
    EXPECT_EQ(entry.bg_color, theme_slot(window, 2));
    EXPECT_EQ(entry.disabled_bg_color, theme_slot(current, 2));
    EXPECT_EQ(entry.focus_color, theme_slot(current, 3));
    EXPECT_EQ(entry.selection_color, theme_slot(current, 4));
    EXPECT_EQ(entry.hint_color, theme_slot(current, 6));
    EXPECT_EQ(entry.cursor_color, theme_slot(current, 1));
    TextView view;
    EXPECT_EQ(view.bg_color, theme_slot(window, 2));
    EXPECT_EQ(view.disabled_text_color, theme_slot(current, 6));
    Label label("", 0, 10);
    EXPECT_EQ(label.selection_color, theme_slot(window, 2));
    EXPECT_EQ(label.disabled_text_color, theme_slot(current, 6));
    Button button("", 0, 10);
    // A button's disabled text keeps the fixed grey even with both themes set, unlike that of
    // labels and text views.
    EXPECT_EQ(button.disabled_text_color, (RGB{140, 140, 140}));
}

TEST_F(WidgetRecordTest, ColoursAreTakenOnceAtConstruction) {
    // Built while both pointers are null, so the later theme change must not reach it. Had it
    // followed the theme, the background would now be slot 2, (12, 14, 16).
    Entry before("", 0);
    const Theme theme = make_theme(10);
    current_theme = &theme;
    window_theme = &theme;
    EXPECT_EQ(before.bg_color, (RGB{255, 255, 255}));
    EXPECT_EQ(before.focus_color, (RGB{60, 120, 200}));
}

// Both far edges count as inside, so a box from 20 to 160 accepts 141 columns. Square corners hold
// because the rounded look is not applied here; with it, (160, 154) would miss.
TEST_F(WidgetRecordTest, PlainHitTestIncludesEveryEdge) {
    const Button b("", 20, 140);  // (20, 120) to (160, 154)
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{20, 120, true},  {160, 154, true}, {90, 137, true},  {19, 130, false},
                          {161, 130, false}, {90, 119, false}, {90, 155, false}, {160, 120, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(hit_test(b, c.x, c.y), c.inside) << c.x << "," << c.y;
    }
}

// ---- Button ----

enum class Event { Press, Release, Key };

// One row: the state before the event, the event itself, then the expected result and state. For
// key events x and y are unused.
struct ButtonCase {
    const char* name;
    bool pressed, focused, enabled, visible;
    int action_id;
    Event event;
    int x, y, number;  // number: mouse button or keysym
    bool result, pressed_after, focused_after;
    int activations;
    // An activation posts its id only if action_id is not zero: the click row with 0 runs the
    // callback and leaves this false, the one with 7 sets it.
    bool pending_after;
};

using ButtonInputTest = WidgetTest;

// A primary release after a press is consumed wherever it lands and clears pressed, but it
// activates only inside a visible button. The enabled flag counts for presses and keys, not for
// the release, so a button disabled in between still activates. Return and space work on a
// focused, enabled button; keypad Enter does not.
TEST_F(ButtonInputTest, Table) {
    const int in_x = 90, in_y = 137;
    const ButtonCase cases[] = {
        {"press inside", false, false, true, true, 0, Event::Press, in_x, in_y, 1, true, true, true, 0, false},
        {"press on far corner", false, false, true, true, 0, Event::Press, 160, 154, 1, true, true, true, 0, false},
        {"press button 3", false, false, true, true, 0, Event::Press, in_x, in_y, 3, false, false, false, 0, false},
        {"press disabled", false, false, false, true, 0, Event::Press, in_x, in_y, 1, false, false, false, 0, false},
        {"press hidden", false, false, true, false, 0, Event::Press, in_x, in_y, 1, false, false, false, 0, false},
        {"press outside", false, false, true, true, 0, Event::Press, 161, in_y, 1, false, false, false, 0, false},
        {"click", true, true, true, true, 0, Event::Release, in_x, in_y, 1, true, false, true, 1, false},
        {"click posts id", true, true, true, true, 7, Event::Release, in_x, in_y, 1, true, false, true, 1, true},
        {"release outside", true, true, true, true, 7, Event::Release, 400, 400, 1, true, false, true, 0, false},
        {"release button 3", true, true, true, true, 0, Event::Release, in_x, in_y, 3, false, true, true, 0, false},
        {"release unpressed", false, true, true, true, 0, Event::Release, in_x, in_y, 1, false, false, true, 0, false},
        {"release hidden", true, true, true, false, 0, Event::Release, in_x, in_y, 1, true, false, true, 0, false},
        {"release disabled", true, true, false, true, 0, Event::Release, in_x, in_y, 1, true, false, true, 1, false},
        {"Return focused", false, true, true, true, 3, Event::Key, 0, 0, XK_Return, true, false, true, 1, true},
        {"space focused", false, true, true, true, 0, Event::Key, 0, 0, XK_space, true, false, true, 1, false},
        {"keypad Enter", false, true, true, true, 0, Event::Key, 0, 0, XK_KP_Enter, false, false, true, 0, false},
        {"other key", false, true, true, true, 0, Event::Key, 0, 0, XK_a, false, false, true, 0, false},
        {"Return unfocused", false, false, true, true, 0, Event::Key, 0, 0, XK_Return, false, false, false, 0, false},
        {"Return disabled", false, true, false, true, 0, Event::Key, 0, 0, XK_Return, false, false, true, 0, false},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        Button b("Sample", 20, 140);
        b.pressed = c.pressed;
        b.focused = c.focused;
        b.enabled = c.enabled;
        b.visible = c.visible;
        b.action_id = c.action_id;
        CallCounter counter;
        // The callback points back at counter, so counter has to stay alive and in place for as
        // long as b may activate.
        b.on_activate = counter.callback();
        bool result = false;
        switch (c.event) {
            case Event::Press: result = b.press(c.x, c.y, c.number); break;
            case Event::Release: result = b.release(c.x, c.y, c.number); break;
            case Event::Key: result = b.key(static_cast<KeySym>(c.number)); break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(b.pressed, c.pressed_after);
        EXPECT_EQ(b.focused, c.focused_after);
        EXPECT_EQ(counter.calls, c.activations);
        EXPECT_EQ(b.action_pending, c.pending_after);
        EXPECT_EQ(b.pending_action_id, c.pending_after ? c.action_id : 0);
    }
}

TEST_F(ButtonInputTest, SecondaryReleaseLeavesPressForPrimary) {
    Button b("Sample", 20, 140);
    CallCounter counter;
    b.on_activate = counter.callback();
    ASSERT_TRUE(b.press(90, 137, 1));
    // Button 3 is refused and must leave pressed set; clearing it here would lose the click that
    // the primary release completes.
    EXPECT_FALSE(b.release(90, 137, 3));
    EXPECT_TRUE(b.pressed);
    EXPECT_TRUE(b.release(90, 137, 1));
    EXPECT_EQ(counter.calls, 1);
    EXPECT_FALSE(b.release(90, 137, 1));  // the press is used up
    EXPECT_EQ(counter.calls, 1);
}

// Without a callback the activation still posts the id and reports the key as used, so a button
// can work through action_id alone.
TEST_F(ButtonInputTest, ActivationWithoutCallbackStillConsumes) {
    Button b("Sample", 20, 140);
    b.focused = true;
    b.action_id = 9;
    EXPECT_TRUE(b.key(XK_Return));
    EXPECT_TRUE(b.action_pending);
    EXPECT_EQ(b.pending_action_id, 9);
}

}  // namespace
