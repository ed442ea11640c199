// SPDX-License-Identifier: MIT
#include "app/view_state.h"

#include <algorithm>
#include <iterator>

namespace {

// Turns one key into a changed ViewState and a KeyEffect that tells the caller what is left to do.
// apply_key picks the handler by state: an open prompt comes first, then the help overlay, then
// letters, then motion keys. Settings change in place, while quitting, window changes and moves
// through a recording only travel out in the effect. Scrolling relies on view.rows and view.page,
// which are read here but not set, so the caller must keep them current. Changing the sort, filter
// or grouping returns the scroll to the top.
KeyEffect redraw() {
    KeyEffect effect;
    effect.redraw = true;
    return effect;
}

void scroll_by(ViewState& view, int rows) {
    view.scroll += rows;
    clamp_scroll(view);
}

// Enter takes a user name or uid; an empty one shows every user again.
void take_user(ViewState& view, const UserLookup& lookup) {
    // The uid and the text are cleared together, as they are set together below, so the status
    // line cannot name a user who is not being filtered.
    if (view.prompt_text.empty()) {
        view.settings.user.reset();
        view.settings.user_text.reset();
        return;
    }
    uint32_t uid = 0;
    // A missing lookup function counts as an unknown user. Either way the earlier user setting
    // stays in force and only the message changes.
    if (!lookup || !lookup(view.prompt_text, uid)) {
        view.message = "no such user: " + view.prompt_text;
        return;
    }
    view.settings.user = uid;
    view.settings.user_text = view.prompt_text;
}

// The filter follows what is typed, so the rows narrow as the user types.
void follow_filter(ViewState& view) {
    // An empty text removes the filter instead of storing an empty one, because the screen takes a
    // present filter as being on.
    if (view.prompt_text.empty()) view.settings.filter.reset();
    else view.settings.filter = view.prompt_text;
    view.scroll = 0;
}

// While a prompt is open every key is text but Enter, Esc and BackSpace.
KeyEffect prompt_key(ViewState& view, const Key& key, const UserLookup& lookup) {
    const bool filter = view.prompt == Prompt::filter;
    KeyEffect effect = redraw();
    if (key.kind == KeyKind::enter) {
        // The prompt is closed after these checks because they read which one was open. It closes
        // even when the user is unknown. The filter needs no step here, as it was applied while
        // typing.
        if (view.prompt == Prompt::user) take_user(view, lookup);
        if (view.prompt == Prompt::time) effect.jump_to = view.prompt_text;
        view.prompt = Prompt::none;
    } else if (key.kind == KeyKind::escape) {
        // Esc drops the filter altogether, including one set before the prompt was opened.
        if (filter) view.settings.filter.reset();
        view.prompt = Prompt::none;
    } else if (key.kind == KeyKind::backspace) {
        if (!view.prompt_text.empty()) view.prompt_text.pop_back();
        if (filter) follow_filter(view);
    } else if (key.kind == KeyKind::text && static_cast<unsigned char>(key.ch) >= 0x20 && key.ch != 0x7f) {
        // Control characters are left out. The test casts to unsigned because bytes from 0x80 up,
        // as in UTF-8 names, may be negative as char and would fail it.
        view.prompt_text += key.ch;
        if (filter) follow_filter(view);
    }
    return effect;
}

void open_prompt(ViewState& view, Prompt prompt) {
    view.prompt = prompt;
    // The filter and user prompts start with the value in force so it can be edited; the time
    // prompt starts empty.
    if (prompt == Prompt::filter) view.prompt_text = view.settings.filter.value_or("");
    else if (prompt == Prompt::user) view.prompt_text = view.settings.user_text.value_or("");
    else view.prompt_text.clear();
}

// Keys not handled here are dropped without a redraw, so nothing changes unseen behind the
// overlay.
KeyEffect help_key(ViewState& view, const Key& key) {
    KeyEffect effect;
    if (key.kind == KeyKind::escape || (key.kind == KeyKind::text && (key.ch == '?' || key.ch == 'h'))) {
        view.help = false;
        effect.redraw = true;
    } else if (key.kind == KeyKind::text && key.ch == 'q') {
        effect.quit = true;
    }
    return effect;
}

KeyEffect motion_key(ViewState& view, KeyKind kind) {
    switch (kind) {
        case KeyKind::up: scroll_by(view, -1); break;
        case KeyKind::down: scroll_by(view, 1); break;
        case KeyKind::page_up: scroll_by(view, -view.page); break;
        case KeyKind::page_down: scroll_by(view, view.page); break;
        case KeyKind::home: view.scroll = 0; break;
        // Goes past the end on purpose and lets the clamp find the last full page: 50 rows with a
        // page of 20 give 30.
        case KeyKind::end: view.scroll = view.rows; clamp_scroll(view); break;
        default: return {};
    }
    return redraw();
}

// g: process, cgroup, unit, container, user, and round again.
void next_group_kind(ViewState& view) {
    constexpr GroupKind order[] = {GroupKind::process, GroupKind::cgroup, GroupKind::unit, GroupKind::container,
                                   GroupKind::user};
    std::size_t at = 0;
    while (at < std::size(order) && order[at] != view.settings.group) ++at;
    // The remainder closes the circle: user is at 4, and (4+1) % 5 is 0, process. A kind not in
    // the list leaves at on 5 and goes to cgroup.
    view.settings.group = order[(at + 1) % std::size(order)];
    view.scroll = 0;
}

void set_sort(ViewState& view, SortKey key) {
    view.settings.sort = key;
    view.scroll = 0;
}

// i: the WAIT column, ranked by it; again: off, and back to total bytes
// if the rows were still ranked by wait.
void toggle_wait(ViewState& view) {
    const bool on = !wants_wait(view.settings);
    view.settings.wait = on;
    if (on) set_sort(view, SortKey::wait);
    else if (view.settings.sort == SortKey::wait) set_sort(view, SortKey::total);
}


// The keys that move through a recording; in a live view they do nothing.
KeyEffect replay_key(ViewState& view, char c) {
    KeyEffect effect;
    if (!view.replay) return effect;
    switch (c) {
        case '[': effect.step_windows = -1; break;
        case ']': effect.step_windows = 1; break;
        case '{': effect.step_hours = -1; break;
        case '}': effect.step_hours = 1; break;
        // This only opens the prompt; the time itself leaves in jump_to when prompt_key sees
        // Enter.
        case 'T': open_prompt(view, Prompt::time); break;
        default: return effect;
    }
    effect.redraw = true;
    return effect;
}

bool replay_letter(char c) { return c == '[' || c == ']' || c == '{' || c == '}' || c == 'T'; }

// A recording neither pauses nor changes its windows.
bool live_only(char c) { return c == 'p' || c == '+' || c == '-'; }

KeyEffect letter_key(ViewState& view, char c) {
    if (replay_letter(c)) return replay_key(view, c);
    if (view.replay && live_only(c)) return {};
    // A redraw is assumed and taken back in the default case, so a new letter needs no redraw of
    // its own.
    KeyEffect effect = redraw();
    switch (c) {
        case '?': case 'h': view.help = true; break;
        case 'r': set_sort(view, SortKey::read); break;
        case 'w': set_sort(view, SortKey::write); break;
        case 't': set_sort(view, SortKey::total); break;
        case 'i': toggle_wait(view); break;
        case 'a': view.settings.accumulate = !view.settings.accumulate; break;
        case 'o': view.settings.all = !view.settings.all; break;
        case 'c': view.show_command = !view.show_command; break;
        case 'g': next_group_kind(view); break;
        case '/': open_prompt(view, Prompt::filter); break;
        case 'u': open_prompt(view, Prompt::user); break;
        case 'p': view.paused = !view.paused; effect.pause_changed = true; break;
        // The factor is only reported; the window setting itself is not touched here.
        case '+': effect.window_factor = 2; break;
        case '-': effect.window_factor = 0.5; break;
        case 'q': case 'Q': effect.quit = true; break;
        default: effect.redraw = false; break;
    }
    return effect;
}

}  // namespace

KeyEffect apply_key(ViewState& view, const Key& key, const UserLookup& lookup) {
    // The old message is cleared before the handler runs, so that one set by take_user survives.
    // Having had one forces a redraw, or an ignored key would leave the old text on screen.
    const bool had_message = !view.message.empty();
    view.message.clear();
    KeyEffect effect;
    if (view.prompt != Prompt::none) effect = prompt_key(view, key, lookup);
    else if (view.help) effect = help_key(view, key);
    else if (key.kind == KeyKind::text) effect = letter_key(view, key.ch);
    else effect = motion_key(view, key.kind);
    effect.redraw = effect.redraw || had_message;
    return effect;
}

void clamp_scroll(ViewState& view) {
    // The inner max keeps the upper bound from going below 0 when the rows fit on the page, since
    // std::clamp needs ordered bounds. With 5 rows and a page of 20 the scroll can only be 0.
    view.scroll = std::clamp(view.scroll, 0, std::max(view.rows - view.page, 0));
}

// Halving 0.15 gives 0.075, which is raised to 0.1; doubling 2000 is held at 3600.
double scaled_window(double window, double factor) { return std::clamp(window * factor, 0.1, 3600.0); }
