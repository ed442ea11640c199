// SPDX-License-Identifier: MIT
// What each key of the terminal view does to its state.
#include "app/view_state.h"

#include <gtest/gtest.h>

namespace {

// Both helpers fill the kind first and the character second, so a plain letter is a Key of kind
// text that carries that letter.
Key text(char c) { return {KeyKind::text, c}; }
// The character is 0 because the kind alone tells which key it was.
Key special(KeyKind kind) { return {kind, 0}; }

// The user lookup that apply_key gets in these tests. It knows two texts, alice as 1000 and 0 as
// 0, so no result depends on the accounts of the machine. On any other text it returns false and
// leaves uid as it was.
bool known_users(std::string_view name, uint32_t& uid) {
    if (name == "alice") uid = 1000;
    else if (name == "0") uid = 0;
    else return false;
    return true;
}

// Binds known_users as the lookup. Lasting changes land in view, while the returned KeyEffect
// carries what a single key asks for, such as redraw, quit or window_factor.
KeyEffect press(ViewState& view, const Key& key) { return apply_key(view, key, known_users); }

// Sends the characters one by one to the same view and drops each KeyEffect, so a test that needs
// the effect of a key has to call press itself.
void type(ViewState& view, std::string_view keys) {
    for (const char c : keys) press(view, text(c));
}

TEST(ViewState, LettersSetSortTotalsRowsAndCommand) {
    ViewState view;
    struct Case {
        char key;
        SortKey sort;
        bool accumulate, all, show_command;
    };
    // The rows run in order on one view, and each states the whole state after its key. The third
    // row's a turns accumulate on, and it stays on through o, c and t until the seventh row's a
    // turns it off. Moving or adding a row therefore changes what the rows after it must expect.
    const Case cases[] = {
        {'r', SortKey::read, false, false, true},  {'w', SortKey::write, false, false, true},
        {'a', SortKey::write, true, false, true},  {'o', SortKey::write, true, true, true},
        {'c', SortKey::write, true, true, false},  {'t', SortKey::total, true, true, false},
        {'a', SortKey::total, false, true, false}, {'o', SortKey::total, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(press(view, text(c.key)).redraw) << c.key;
        EXPECT_EQ(view.settings.sort, c.sort) << c.key;
        EXPECT_EQ(view.settings.accumulate, c.accumulate) << c.key;
        EXPECT_EQ(view.settings.all, c.all) << c.key;
        EXPECT_EQ(view.show_command, c.show_command) << c.key;
    }
    // z has no binding, and a key without one must not cost a redraw.
    EXPECT_FALSE(press(view, text('z')).redraw);
    EXPECT_TRUE(press(view, text('q')).quit);
}

// i turns the wait on and ranks by it; again turns it off and back to
// total bytes, unless another key chose the order meanwhile.
TEST(ViewState, WaitKey) {
    struct Case {
        const char* keys;
        bool wait;  // what the run must read
        SortKey sort;
    };
    // Take "iwi": the first i turns the wait on and ranks by it, w moves the order to write but
    // leaves the wait on, and the second i turns the wait off and keeps write. In "ii" the order
    // is still wait at the second i, so it falls back to total.
    const Case cases[] = {
        {"i", true, SortKey::wait},         {"ii", false, SortKey::total},   {"iw", true, SortKey::write},
        {"iwi", false, SortKey::write},     {"iii", true, SortKey::wait},    {"ir", true, SortKey::read},
    };
    for (const Case& c : cases) {
        ViewState view;
        // A start other than 0 lets the check at the end of the loop tell a reset from a scroll
        // that was never touched.
        view.scroll = 3;
        type(view, c.keys);
        EXPECT_EQ(wants_wait(view.settings), c.wait) << c.keys;
        EXPECT_EQ(view.settings.sort, c.sort) << c.keys;
        EXPECT_EQ(view.scroll, 0) << c.keys;
    }
    // --sort wait on the command line: the first i turns it off.
    ViewState view;
    // Just the order is set here and i was never pressed, so the key has to take ranking by wait
    // as the wait being on already.
    view.settings.sort = SortKey::wait;
    EXPECT_TRUE(press(view, text('i')).redraw);
    EXPECT_FALSE(wants_wait(view.settings));
    EXPECT_EQ(view.settings.sort, SortKey::total);
}

TEST(ViewState, FilterPromptTakesEveryKeyAsText) {
    ViewState view;
    press(view, text('/'));
    EXPECT_EQ(view.prompt, Prompt::filter);
    // Outside the prompt these four keys quit, sort by read, pause and open the help, so each
    // would leave a mark if it got past the prompt.
    type(view, "qrp?");
    EXPECT_EQ(view.prompt_text, "qrp?") << "q does not quit, r does not sort while the prompt is open";
    EXPECT_EQ(view.settings.filter, "qrp?") << "the rows narrow as the user types";
    EXPECT_EQ(view.settings.sort, SortKey::total);
    // Backspace removes the last character, turning "qrp?" into "qrp", the text that Enter then
    // keeps.
    press(view, special(KeyKind::backspace));
    press(view, special(KeyKind::enter));
    EXPECT_EQ(view.prompt, Prompt::none);
    EXPECT_EQ(view.settings.filter, "qrp") << "Enter keeps";
    press(view, text('/'));
    EXPECT_EQ(view.prompt_text, "qrp") << "the prompt opens on the filter in force";
    press(view, special(KeyKind::escape));
    // The filter is an optional value: no filter means an unset one, not an empty string.
    EXPECT_FALSE(view.settings.filter.has_value()) << "Esc clears";
    EXPECT_EQ(view.prompt, Prompt::none);
}

TEST(ViewState, UserPromptTakesANameOrUid) {
    ViewState view;
    press(view, text('u'));
    type(view, "alice");
    press(view, special(KeyKind::enter));
    // The lookup's number goes into user, while user_text keeps the name as it was typed.
    EXPECT_EQ(view.settings.user, 1000u);
    EXPECT_EQ(view.settings.user_text, "alice");
    press(view, text('u'));
    // One backspace for each letter of alice, in case the prompt reopens on the user in force. A
    // letter left over would show up in front of mallory in the message below.
    for (int i = 0; i < 5; ++i) press(view, special(KeyKind::backspace));
    type(view, "mallory");
    press(view, special(KeyKind::enter));
    EXPECT_EQ(view.settings.user, 1000u) << "an unknown user changes nothing";
    EXPECT_EQ(view.message, "no such user: mallory");
    press(view, text('u'));
    // Emptied directly rather than by backspaces, so the step works whatever text the prompt
    // opened with. Enter on the empty text must also remove the message that the failed lookup
    // left behind.
    view.prompt_text.clear();
    press(view, special(KeyKind::enter));
    EXPECT_FALSE(view.settings.user.has_value()) << "empty: every user";
    EXPECT_TRUE(view.message.empty());
}

TEST(ViewState, HelpOverlayCloses) {
    // Each closing key gets a fresh view, so that one which fails to close the overlay cannot
    // spoil the turn of the next.
    for (const Key& close : {special(KeyKind::escape), text('?'), text('h')}) {
        ViewState view;
        press(view, text('?'));
        EXPECT_TRUE(view.help);
        EXPECT_FALSE(press(view, text('r')).redraw) << "keys do nothing under the overlay";
        // Had r got through, the order would now be read; total is what a new view starts with.
        EXPECT_EQ(view.settings.sort, SortKey::total);
        EXPECT_TRUE(press(view, close).redraw);
        EXPECT_FALSE(view.help);
    }
    ViewState view;
    // The overlay opens with h this time, and q is the exception to its rule: it still quits.
    press(view, text('h'));
    EXPECT_TRUE(press(view, text('q')).quit);
}

TEST(ViewState, ScrollingStaysWithinTheRows) {
    ViewState view;
    view.rows = 30;
    view.page = 10;
    // With 30 rows and a page of 10 the last valid scroll is 30 - 10 = 20. The second page_down
    // would go from 11 to 21 and is held at 20, where down stays too; page_up then gives 10. Each
    // step starts from the scroll the one before it left.
    const std::pair<Key, int> steps[] = {
        {special(KeyKind::up), 0},         {special(KeyKind::down), 1},     {special(KeyKind::page_down), 11},
        {special(KeyKind::page_down), 20}, {special(KeyKind::down), 20},    {special(KeyKind::page_up), 10},
        {special(KeyKind::home), 0},       {special(KeyKind::end), 20},
    };
    for (const auto& [key, scroll] : steps) {
        // A redraw is expected even when the scroll does not move, as for up at 0 or down at 20.
        EXPECT_TRUE(press(view, key).redraw);
        EXPECT_EQ(view.scroll, scroll);
    }
    // The row count changes here without a key, hence the direct call of clamp_scroll. The last
    // valid scroll would come out as 5 - 10 = -5, and must end at 0 instead.
    view.rows = 5;
    clamp_scroll(view);
    EXPECT_EQ(view.scroll, 0) << "fewer rows than a page";
}

TEST(ViewState, PauseAndWindow) {
    ViewState view;
    EXPECT_TRUE(press(view, text('p')).pause_changed);
    EXPECT_TRUE(view.paused);
    // The effect holds a factor and not a length; scaled_window below turns a length and a factor
    // into the new length.
    EXPECT_EQ(press(view, text('+')).window_factor, 2);
    EXPECT_EQ(press(view, text('-')).window_factor, 0.5);
    EXPECT_EQ(scaled_window(1, 2), 2);
    // 0.15 * 0.5 is 0.075 and is raised to the lower limit of 0.1; in the next check 3000 * 2 is
    // 6000 and is cut to 3600.
    EXPECT_EQ(scaled_window(0.15, 0.5), 0.1);
    EXPECT_EQ(scaled_window(3000, 2), 3600);
}

}  // namespace

namespace {

TEST(ViewState, GCyclesTheKindsOfRows) {
    ViewState view;
    // Set once before the loop, so the first press proves the reset and the later ones show that
    // the scroll stays at 0.
    view.scroll = 3;
    // Six presses for five kinds: the last entry repeats the first, which shows the step from
    // process back to cgroup.
    const GroupKind order[] = {GroupKind::cgroup, GroupKind::unit, GroupKind::container, GroupKind::user,
                               GroupKind::process, GroupKind::cgroup};
    for (const GroupKind kind : order) {
        EXPECT_TRUE(press(view, text('g')).redraw);
        EXPECT_EQ(view.settings.group, kind);
        EXPECT_EQ(view.scroll, 0) << "the rows are others: back to the first";
    }
    // Started with --group unit, the next is container.
    ViewState started;
    started.settings.group = GroupKind::unit;
    press(started, text('g'));
    EXPECT_EQ(started.settings.group, GroupKind::container);
}

// In a replay the recording's keys move between windows; pause and the
// window's length mean nothing there. In a live view the replay's keys do
// nothing.
TEST(ViewState, ReplayKeysMoveThroughTheRecording) {
    struct Case {
        char key;
        int windows, hours;
    };
    // Square brackets move by one window and curly ones by one hour, with a negative number for
    // going back. Each row fills one of the two numbers and leaves the other 0, so a key that
    // moved both would fail.
    const Case cases[] = {{'[', -1, 0}, {']', 1, 0}, {'{', 0, -1}, {'}', 0, 1}};
    for (const Case& c : cases) {
        ViewState replay;
        replay.replay = true;
        const KeyEffect effect = press(replay, text(c.key));
        EXPECT_TRUE(effect.redraw) << c.key;
        EXPECT_EQ(effect.step_windows, c.windows) << c.key;
        EXPECT_EQ(effect.step_hours, c.hours) << c.key;
        ViewState live;
        const KeyEffect none = press(live, text(c.key));
        EXPECT_FALSE(none.redraw) << c.key;
        EXPECT_EQ(none.step_windows, 0) << c.key;
        EXPECT_EQ(none.step_hours, 0) << c.key;
    }
    for (const char key : {'p', '+', '-'}) {
        ViewState replay;
        replay.replay = true;
        const KeyEffect effect = press(replay, text(key));
        EXPECT_FALSE(effect.redraw) << key;
        EXPECT_FALSE(effect.pause_changed) << key;
        // 1 is the neutral factor: a window scaled by it keeps its length.
        EXPECT_EQ(effect.window_factor, 1) << key;
        EXPECT_FALSE(replay.paused) << key;
    }
    // The time prompt belongs to a replay, so in a live view T must not open it.
    ViewState live;
    EXPECT_FALSE(press(live, text('T')).redraw);
    EXPECT_EQ(live.prompt, Prompt::none);
}

TEST(ViewState, TimePromptJumpsOnEnter) {
    ViewState view;
    view.replay = true;
    // Set beforehand because the filter prompt edits the same prompt_text and copies it into the
    // filter at every key; the time prompt must do neither.
    view.settings.filter = "kept";
    press(view, text('T'));
    EXPECT_EQ(view.prompt, Prompt::time);
    EXPECT_EQ(view.prompt_text, "");
    // The text grows to "03:0q", backspace makes it "03:0", and two more zeros make it "03:000".
    // That is no valid time, yet jump_to hands it on exactly as typed: the view does not check it.
    type(view, "03:0q");
    press(view, special(KeyKind::backspace));
    type(view, "0");
    EXPECT_FALSE(press(view, text('0')).jump_to.has_value()) << "a typed character is no jump";
    const KeyEffect effect = press(view, special(KeyKind::enter));
    EXPECT_EQ(effect.jump_to, "03:000");
    EXPECT_EQ(view.prompt, Prompt::none);
    EXPECT_EQ(view.settings.filter, "kept") << "the time prompt leaves the filter alone";
    press(view, text('T'));
    type(view, "12:00");
    EXPECT_FALSE(press(view, special(KeyKind::escape)).jump_to.has_value()) << "Esc leaves without a jump";
    EXPECT_EQ(view.prompt, Prompt::none);
    // Esc has two meanings: in the filter prompt it clears the filter, here it must leave it in
    // place.
    EXPECT_EQ(view.settings.filter, "kept");
}

}  // namespace
