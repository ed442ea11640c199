// SPDX-License-Identifier: MIT
// The terminal seam on a real pseudo-terminal: what it writes for a
// terminal that has every capability and for one that lacks some, the
// input mode while the view is shown, and the terminal given back on
// every way out, a fatal signal included.

#include "app/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/pty_session.h"

namespace {

// xterm's capabilities, as its terminfo entry gives them.
constexpr const char* kEnterAlternate = "\x1b[?1049h";
constexpr const char* kLeaveAlternate = "\x1b[?1049l";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";

// In the child: enters the view, draws a frame that says so, waits for a
// key and draws what came, then leaves, unless told to die first.
int view_child(const char* term, bool die_by_signal) {
    Terminal terminal;
    std::string error;
    if (!terminal_open(terminal, 1, 0, term, error)) return 3;
    if (!terminal_enter(terminal)) return 4;
    const ScreenSize size = terminal_size(terminal);
    char line[64];
    std::snprintf(line, sizeof line, "entered %dx%d", size.rows, size.columns);
    terminal_draw(terminal, {line, "second line"});
    char keys[16];
    const int got = terminal.keys ? terminal_read_keys(terminal, keys, sizeof keys) : 0;
    if (die_by_signal) ::pause();
    std::string seen = "keys:";
    for (int i = 0; i < got; ++i) seen += std::to_string(static_cast<int>(keys[i])) + ",";
    terminal_draw(terminal, {seen});
    terminal_leave(terminal);
    return 0;
}

PtyOptions with_term(const char* term) {
    PtyOptions options;
    options.set_env = {{"TERM", term}};
    options.rows = 30;
    options.columns = 101;
    return options;
}

TEST(TerminalSeam, FullTerminalEntersDrawsAndLeaves) {
    PtySession session;
    pty_start(session, [] { return view_child("xterm", false); }, with_term("xterm"));
    ASSERT_TRUE(pty_wait_for(session, "second line", 10)) << session.output;
    const termios during = pty_mode(session);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_TRUE(during.c_lflag & ISIG);
    pty_type(session, "ZYX");
    ASSERT_EQ(pty_wait_exit(session, 10), 0) << session.output;

    const std::string& out = session.output;
    EXPECT_NE(out.find("entered 30x101"), std::string::npos);
    // Typed keys reach the program and are never echoed.
    EXPECT_NE(out.find("keys:90,89,88,"), std::string::npos) << out;
    EXPECT_EQ(out.find("ZYX"), std::string::npos) << out;
    // Alternate screen and hidden cursor around every frame, then back.
    EXPECT_EQ(count_of(out, kEnterAlternate), 1);
    EXPECT_EQ(count_of(out, kLeaveAlternate), 1);
    EXPECT_LT(out.find(kEnterAlternate), out.find("entered"));
    EXPECT_LT(out.find(kHideCursor), out.find("entered"));
    EXPECT_GT(last_of(out, kShowCursor), out.find("keys:"));
    EXPECT_GT(last_of(out, kLeaveAlternate), out.find("keys:"));
    // The first frame clears; the next one is drawn in place from home.
    // (The terminal's own output processing turns "\n" into "\r\n".)
    EXPECT_NE(out.find("\x1b[H\x1b[2Jentered 30x101\x1b[K\r\r\nsecond line\x1b[K\x1b[J"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[1;1Hkeys:"), std::string::npos) << out;
    EXPECT_TRUE(same_mode(pty_mode(session), session.initial));
}

TEST(TerminalSeam, WithoutAlternateScreenOrCursorHidingClearsAndRedraws) {
    // vt100 has neither smcup nor civis; its clear carries padding.
    PtySession session;
    pty_start(session, [] { return view_child("vt100", false); }, with_term("vt100"));
    ASSERT_TRUE(pty_wait_for(session, "second line", 10)) << session.output;
    pty_type(session, "q");
    ASSERT_EQ(pty_wait_exit(session, 10), 0) << session.output;
    const std::string& out = session.output;
    EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?25"), std::string::npos);
    EXPECT_NE(out.find("\x1b[H\x1b[J"), std::string::npos) << out;
    EXPECT_NE(out.find("keys:113,"), std::string::npos) << out;
    // The last frame stays on the main screen; the shell goes on below it.
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    EXPECT_TRUE(same_mode(pty_mode(session), session.initial));
}

TEST(TerminalSeam, StandardInputElsewhereStillSilencesTheTerminal) {
    PtyOptions options = with_term("xterm");
    options.stdin_from_null = true;
    PtySession session;
    pty_start(session, [] { return view_child("xterm", false); }, options);
    ASSERT_EQ(pty_wait_exit(session, 10), 0) << session.output;
    EXPECT_NE(session.output.find("keys:"), std::string::npos);
    EXPECT_EQ(count_of(session.output, kLeaveAlternate), 1);
    EXPECT_TRUE(same_mode(pty_mode(session), session.initial));
}

TEST(TerminalSeam, FatalSignalsGiveTheTerminalBack) {
    // (SIGSEGV, SIGBUS and SIGFPE are the sanitizers' own in those builds.)
    for (int signal_number : {SIGQUIT, SIGABRT, SIGILL}) {
        PtySession session;
        pty_start(session, [] { return view_child("xterm", true); }, with_term("xterm"));
        ASSERT_TRUE(pty_wait_for(session, "second line", 10)) << session.output;
        pty_type(session, "k");
        // Let the child reach pause() after reading the key.
        ::usleep(100000);
        ::kill(session.pid, signal_number);
        EXPECT_EQ(pty_wait_exit(session, 10), 128 + signal_number) << signal_number;
        const std::string& out = session.output;
        EXPECT_GT(last_of(out, kShowCursor), out.find("second line")) << signal_number;
        EXPECT_GT(last_of(out, kLeaveAlternate), out.find("second line")) << signal_number;
        EXPECT_TRUE(same_mode(pty_mode(session), session.initial)) << signal_number;
    }
}

// A terminal that can clear the screen and nothing else, whose last column
// moves the cursor on: compiled by tic into a directory of the test's own.
bool clear_only_terminfo(const std::string& dir) {
    write_file(dir + "/plain.src", "iotally-plain|clear only,\n\tam, cols#80, lines#24, clear=\\E[H\\E[J, bel=^G,\n");
    return run_process({"/usr/bin/tic", "-o", dir, dir + "/plain.src"}).exit_code == 0;
}

TEST(TerminalSeam, ClearOnlyTerminalRedrawsEveryFrame) {
    const TempDir dir("iotally-terminfo");
    ASSERT_TRUE(clear_only_terminfo(dir.path)) << "tic could not compile the entry";
    PtyOptions options = with_term("iotally-plain");
    options.set_env.emplace_back("TERMINFO", dir.path);
    PtySession session;
    pty_start(session, [] {
        Terminal terminal;
        std::string error;
        if (!terminal_open(terminal, 1, 0, "iotally-plain", error)) return 3;
        terminal_enter(terminal);
        terminal_draw(terminal, {"one", "two"});
        terminal_draw(terminal, {"three"});
        // A character in the last column would scroll: one column less.
        terminal_draw(terminal, {"usable " + std::to_string(terminal_usable_columns(terminal, 80))});
        terminal_leave(terminal);
        return 0;
    }, options);
    ASSERT_EQ(pty_wait_exit(session, 10), 0) << session.output;
    EXPECT_NE(session.output.find("\x1b[H\x1b[Jone\r\r\ntwo\x1b[H\x1b[Jthree\x1b[H\x1b[Jusable 79"), std::string::npos)
        << session.output;
    EXPECT_TRUE(same_mode(pty_mode(session), session.initial));
}

TEST(TerminalSeam, UnknownTerminalTypeIsNamed) {
    Terminal terminal;
    std::string error;
    EXPECT_FALSE(terminal_open(terminal, 1, 0, "no-such-terminal-type", error));
    EXPECT_EQ(error,
              "iotally: note: terminal type 'no-such-terminal-type' is unknown to terminfo; the reports follow one "
              "another");
}

TEST(TerminalSeam, ViewOnlyOnATerminalThatIsNotDumb) {
    PtySession session;
    pty_start(session, [] {
        const int on_terminal = wants_terminal_view(1, "xterm") ? 1 : 0;
        const int dumb = wants_terminal_view(1, "dumb") ? 2 : 0;
        const int unset = wants_terminal_view(1, nullptr) || wants_terminal_view(1, "") ? 4 : 0;
        const int pipe_end = wants_terminal_view(-1, "xterm") ? 8 : 0;
        return on_terminal | dumb | unset | pipe_end;
    });
    EXPECT_EQ(pty_wait_exit(session, 10), 1);
}

}  // namespace
