// SPDX-License-Identifier: MIT
#include "app/replay_view.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/signal_pipe.h"
#include "app/view_keys.h"
#include "app/view_screen.h"
#include "app/view_state.h"
#include "app/view_terminal.h"
#include "sampler/logic_driver.h"
#include "sampler/refusal_note.h"
#include "sampler/replay_reports.h"
#include "sampler/typed_values.h"

namespace {

// Shows a recording one window at a time in the full screen and moves only on keys.
// run_replay_view() enters the terminal, draws once and then loops in wait_once(), which sleeps in
// poll() until a key or signal arrives. Keys pass through the decoder to apply_key(), whose effect
// is carried out as a move, a jump, a redraw or the end. Moves end in show(), which only changes
// the window held in ReplayView; redraw() then builds the report and writes the screen. A failed
// write stops the loop and leaves its error in end.
constexpr int64_t kHourMs = 3600 * 1000;

// Holds references to the caller's reader, options, terminal and output, which must outlive it.
// span is a copy, because it can grow while the view runs.
struct ReplayView {
    ReplayView(RecordingReader& reader_, const DriverOptions& options_, WindowSpan span_, Terminal& terminal_,
               LogicOutput& end_)
        : reader(reader_), options(options_), span(span_), terminal(terminal_), end(end_) {}

    RecordingReader& reader;
    const DriverOptions& options;
    WindowSpan span;
    Terminal& terminal;
    LogicOutput& end;
    // Cleared when the input ends; from then on wait_once() listens for signals alone.
    bool keys = false;
    bool utf8 = false;
    ViewState state;
    KeyDecoder decoder;
    ReplayLabels labels;
    int64_t anchor = 0;      // the first window shown: totals run from it
    RecordedWindow window;   // the one shown
    // Tells totals_now() whether the totals held still fit the windows asked for.
    WindowSpan totals_span;  // of the totals held
    RecordedWindow totals;
};

enum class Wake { go_on, stop };

// A UTF-8 terminal by the locale the environment names.
bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides alone: LC_ALL=C gives false even
        // with LANG=en_US.UTF-8.
        if (value == nullptr || *value == '\0') continue;
        std::string text(value);
        for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
    }
    return false;
}

bool lookup_user(std::string_view name, uint32_t& uid) { return parse_user(std::string(name), uid); }

int64_t now_millis() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return millis_of(now.tv_sec, now.tv_nsec);
}

// The totals from the first window shown to the one shown now.
const RecordedWindow& totals_now(ReplayView& view) {
    // The user may go back past the anchor, so the ends are put in order: anchor 10 with window 7
    // shown gives the span 7 to 10.
    const WindowSpan span{std::min(view.anchor, view.window.id), std::max(view.anchor, view.window.id)};
    // The recording is summed again only when the span changed, so scrolling or sorting does not
    // read it anew.
    if (span.first != view.totals_span.first || span.last != view.totals_span.last) {
        reader_range(view.reader, span, view.totals);
        view.totals_span = span;
    }
    return view.totals;
}

Report shown_report(ReplayView& view) {
    if (!view.state.settings.accumulate) return replay_report(view.labels, view.window, view.state.settings);
    return replay_report_with_totals(view.labels, view.window, totals_now(view), view.state.settings);
}

ViewHeader header_of(const ReplayView& view, const Report& report) {
    ViewHeader header;
    // localtime_r() need not read the time zone setting itself; run_replay_view() calls tzset()
    // once for it.
    const time_t seconds = static_cast<time_t>(view.window.end_ms / 1000);
    ::localtime_r(&seconds, &header.local_time);
    header.window = view.window.seconds;
    header.date = true;
    const std::vector<std::string> note = view.options.verbosity == -1 ? std::vector<std::string>{} : refusal_note(report);
    if (!note.empty()) header.note = note.front();
    return header;
}

// Uses errno, so it has to be called right after the failed write. Returns false for the caller to
// pass on.
bool output_failed(ReplayView& view) {
    view.end.err.push_back(format_to_string("iotally: error: cannot write standard output: %s", std::strerror(errno)));
    view.end.rc = 1;
    return false;
}

bool redraw(ReplayView& view) {
    ScreenSize size = terminal_size(view.terminal);
    size.columns = terminal_usable_columns(view.terminal, size.columns);
    // Counts within the span, not by id: window 8 of the span 5 to 20 is shown as 4/16.
    view.state.position = format_to_string("%lld/%lld", static_cast<long long>(view.window.id - view.span.first + 1),
                                           static_cast<long long>(view.span.last - view.span.first + 1));
    const Report report = shown_report(view);
    // The row count must be set before clamp_scroll(), which keeps the scroll position within the
    // current report; sorting, filters and moves can change its length.
    view.state.rows = static_cast<int>(report.rows.size());
    clamp_scroll(view.state);
    ViewScreen screen = view_screen(report, view.state, header_of(view, report), size, view.utf8);
    // Known only once the screen is laid out, and kept in the state for the keys that follow.
    view.state.page = screen.page;
    return terminal_draw(view.terminal, screen.lines) || output_failed(view);
}

// A span open at its end takes the windows a running recorder adds.
void follow_recorder(ReplayView& view) {
    if (view.options.recording.to_ms) return;
    const WindowSpan all = reader_span(view.reader);
    // The end only moves forward, so the window shown cannot fall out of the span.
    if (all.last > view.span.last) view.span.last = all.last;
}

// Shows window id, kept within the span; a message at either end.
void show(ReplayView& view, int64_t id) {
    follow_recorder(view);
    // Runs after follow_recorder(), so a step past the old end reaches a window recorded meanwhile
    // before the message about the last window appears.
    const int64_t kept = std::clamp(id, view.span.first, view.span.last);
    if (kept != id) view.state.message = id < view.span.first ? "the first window" : "the last window";
    RecordedWindow next;
    // Read into a separate object first: if the read fails, the window on screen stays whole.
    if (kept != view.window.id && reader_window(view.reader, kept, next)) view.window = std::move(next);
}

void step_hours(ReplayView& view, int hours) {
    // The lookup may give the current window or one on the wrong side. If window 40 is followed by
    // a gap of three hours and the time an hour on still leads to 40, a step of 1 shows window 41.
    const int64_t target = reader_window_at(view.reader, view.window.end_ms + hours * kHourMs);
    // A gap longer than the hour: at least the next window on.
    if (target == view.window.id || (hours > 0) != (target > view.window.id)) show(view, view.window.id + hours);
    else show(view, target);
}

void jump(ReplayView& view, const std::string& text) {
    int64_t at = 0;
    // Text that is no time leaves the window alone and only sets a message.
    if (!parse_time(text, now_millis(), at)) {
        view.state.message = "not a time: " + text + " (HH:MM, or ISO 8601 with Z or an offset)";
        return;
    }
    // The time is looked up in the whole recording; show() then keeps the result within the span.
    show(view, reader_window_at(view.reader, at));
}

bool suspend(ReplayView& view) { return suspend_view(view.terminal) ? redraw(view) : output_failed(view); }

Wake on_signals(ReplayView& view) {
    for (const int signal_number : signal_pipe_take()) {
        if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) return Wake::stop;
        if (signal_number == SIGWINCH && !redraw(view)) return Wake::stop;
        if (signal_number == SIGTSTP && !suspend(view)) return Wake::stop;
        if (signal_number == SIGCONT) {
            // After a stop the screen may hold the shell's output, so it has to be cleared before
            // the redraw.
            view.terminal.needs_clear = true;
            if (!redraw(view)) return Wake::stop;
        }
    }
    return Wake::go_on;
}

Wake on_key(ReplayView& view, const Key& key) {
    const KeyEffect effect = apply_key(view.state, key, lookup_user);
    if (effect.quit) return Wake::stop;
    // Moves and jumps come before the redraw below, so that it shows the new window.
    if (effect.step_windows != 0) show(view, view.window.id + effect.step_windows);
    if (effect.step_hours != 0) step_hours(view, effect.step_hours);
    if (effect.jump_to) jump(view, *effect.jump_to);
    if (effect.redraw && !redraw(view)) return Wake::stop;
    return Wake::go_on;
}

Wake on_keys(ReplayView& view, const std::vector<Key>& keys) {
    for (const Key& key : keys)
        if (on_key(view, key) == Wake::stop) return Wake::stop;
    return Wake::go_on;
}

Wake read_keys(ReplayView& view) {
    std::vector<Key> keys;
    // At the end of the input, keys already decoded are still carried out below.
    if (!read_typed_keys(view.terminal, view.decoder, keys)) view.keys = false;
    return on_keys(view, keys);
}

// Waits for keys and signals only: a replay moves when asked. Without
// keys (input at its end) it waits for a signal.
Wake wait_once(ReplayView& view) {
    pollfd fds[2] = {{signal_pipe_fd(), POLLIN, 0}, {view.terminal.in_fd, POLLIN, 0}};
    // The terminal is second in the array, so a count of 1 leaves it out. Otherwise poll() would
    // return at once, again and again, for an input at its end.
    const nfds_t count = view.keys ? 2 : 1;
    const bool pending = keys_pending(view.decoder);
    // An Escape byte may be the key itself or the start of an arrow key's sequence. While one is
    // pending the wait is limited to lone_escape_ms; otherwise it has no limit.
    const int ready = ::poll(fds, count, pending ? lone_escape_ms : -1);
    // A signal can interrupt poll(); the next round then finds it in the pipe.
    if (ready < 0) return errno == EINTR ? Wake::go_on : Wake::stop;
    if ((fds[0].revents & POLLIN) && on_signals(view) == Wake::stop) return Wake::stop;
    // Input is read before a hangup is looked at, so keys typed just before it are not lost.
    if (count == 2 && (fds[1].revents & POLLIN)) return read_keys(view);
    if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) view.keys = false;
    // Nothing followed in time, so the pending bytes are taken as keys of their own.
    if (ready == 0 && pending) {
        std::vector<Key> keys;
        flush_pending(view.decoder, keys);
        return on_keys(view, keys);
    }
    return Wake::go_on;
}

}  // namespace

void run_replay_view(RecordingReader& reader, const DriverOptions& options, WindowSpan span, Terminal& terminal,
                     LogicOutput& end) {
    ReplayView view(reader, options, span, terminal, end);
    view.keys = terminal.keys;
    view.utf8 = locale_is_utf8();
    view.decoder.strings = terminal.caps.keys;
    view.state.replay = true;
    view.state.settings = options.settings;
    // Without -n the view shows every row and scrolls.
    if (!options.top_n_given) view.state.settings.top_n = INT_MAX;
    if (!reader_window(reader, span.last, view.window)) return;
    // Totals count from the window shown at the start, the last of the span.
    view.anchor = view.window.id;
    // Opened before the terminal is entered and closed after it is left, so a SIGTERM in between
    // ends the loop and the screen is restored.
    signal_pipe_open({SIGINT, SIGTERM, SIGHUP, SIGCONT, SIGWINCH, SIGTSTP});
    ::tzset();
    if (!terminal_enter(terminal)) {
        output_failed(view);
    } else if (redraw(view)) {
        while (wait_once(view) == Wake::go_on) {
        }
    }
    // Also runs when entering failed, which may have changed part of the terminal's state.
    terminal_leave(terminal);
    signal_pipe_close();
}
