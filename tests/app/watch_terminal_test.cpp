// SPDX-License-Identifier: MIT
// Watch mode in a terminal, through the built program. On a pseudo-
// terminal of the test's own: the alternate screen entered and left, the
// cursor shown again and the input mode restored on every way out, typed
// keys never shown. In tmux, which draws what a user would see: a resize
// re-fits the rows, a real writer shows up, Ctrl-Z and fg under a job-
// control shell.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/note_lines.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/tmux_session.h"

namespace {

using Screen = std::vector<std::string>;

// xterm's capabilities, as its terminfo entry gives them.
constexpr const char* kEnterAlternate = "\x1b[?1049h";
constexpr const char* kLeaveAlternate = "\x1b[?1049l";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kReport = "total disk I/O in sample: ";
constexpr const char* kKeypadOn = "\x1b[?1h\x1b=";
constexpr const char* kKeypadOff = "\x1b[?1l\x1b>";

// TERM as given, or unset when term is null.
PtyOptions terminal_type(const char* term) {
    PtyOptions options;
    options.set_env = {{"LANG", "C.UTF-8"}};
    if (term != nullptr) options.set_env.emplace_back("TERM", term);
    options.unset_env = {"DISPLAY", "LC_ALL", "LC_CTYPE", "TERM"};
    options.stderr_to_pipe = true;
    return options;
}

void expect_terminal_given_back(const PtySession& session, const std::string& name) {
    const std::string& out = session.output;
    const std::size_t last_frame = last_of(out, kReport);
    ASSERT_NE(last_frame, std::string::npos) << name << "\n" << out;
    EXPECT_EQ(count_of(out, kEnterAlternate), 1) << name;
    EXPECT_LT(out.find(kHideCursor), out.find(kReport)) << name;
    const std::size_t left = last_of(out, kLeaveAlternate);
    EXPECT_NE(left, std::string::npos) << name;
    EXPECT_GT(left, last_frame) << name;
    EXPECT_GT(last_of(out, kShowCursor), last_frame) << name;
    EXPECT_EQ(count_of(out, kKeypadOn), 1) << name;
    EXPECT_GT(last_of(out, kKeypadOff), last_frame) << name << ": keypad left in transmit mode";
    EXPECT_TRUE(same_mode(pty_mode(session), session.initial)) << name << ": input mode not restored";
}

struct WayOut {
    const char* name;
    std::function<void(PtySession&)> act;
    int exit_code;
};

TEST(WatchTerminal, EveryWayOutGivesTheTerminalBack) {
    const std::vector<WayOut> ways = {
        {"q", [](PtySession& s) { pty_type(s, "q"); }, 0},
        {"Ctrl-C typed", [](PtySession& s) { pty_type(s, "\x03"); }, 0},
        {"SIGINT", [](PtySession& s) { ::kill(s.pid, SIGINT); }, 0},
        {"SIGTERM", [](PtySession& s) { ::kill(s.pid, SIGTERM); }, 0},
        {"SIGHUP", [](PtySession& s) { ::kill(s.pid, SIGHUP); }, 0},
        {"SIGQUIT, a fatal signal", [](PtySession& s) { ::kill(s.pid, SIGQUIT); }, 128 + SIGQUIT},
    };
    for (const WayOut& way : ways) {
        PtySession session;
        pty_start(session, {iotally_binary(), "--watch", "--interval", "0.2"}, terminal_type("xterm"));
        ASSERT_TRUE(pty_wait_for(session, kReport, 20)) << way.name << "\n" << session.output << session.err;
        const termios during = pty_mode(session);
        EXPECT_FALSE(during.c_lflag & (ECHO | ICANON)) << way.name;
        way.act(session);
        EXPECT_EQ(pty_wait_exit(session, 20), way.exit_code) << way.name << "\n" << session.err;
        expect_terminal_given_back(session, way.name);
    }
}

TEST(WatchTerminal, ALogThatFailsEndsTheRunWithTheTerminalBack) {
    const TempDir dir("iotally-watch");
    const std::string log = dir.path + "/io.csv";
    PtyOptions options = terminal_type("xterm");
    // The header and two rows fit; the third row does not.
    options.before_exec = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{200, 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    PtySession session;
    pty_start(session, {iotally_binary(), "--watch", "--interval", "0.2", "--logging", log}, options);
    EXPECT_EQ(pty_wait_exit(session, 20), 2) << session.err;
    EXPECT_EQ(session.err, "iotally: error: cannot write logging file " + log + ": File too large\n");
    expect_terminal_given_back(session, "log error");
}

TEST(WatchTerminal, TypedKeysNeverShow) {
    PtySession session;
    pty_start(session, {iotally_binary(), "--watch", "--interval", "0.2"}, terminal_type("xterm"));
    ASSERT_TRUE(pty_wait_for(session, kReport, 20)) << session.output;
    pty_type(session, "ZZYZXJWK");
    const int frames = count_of(session.output, kReport);
    ASSERT_TRUE(pty_read_until(session, [&](const std::string& out) { return count_of(out, kReport) > frames + 1; },
                               20));
    pty_type(session, "q");
    EXPECT_EQ(pty_wait_exit(session, 20), 0);
    EXPECT_EQ(session.output.find("ZZYZX"), std::string::npos) << session.output;
    EXPECT_EQ(session.output.find("JWK"), std::string::npos);
}

TEST(WatchTerminal, WithoutKeysTheSignalsStillWork) {
    PtyOptions options = terminal_type("xterm");
    options.stdin_from_null = true;
    PtySession session;
    pty_start(session, {iotally_binary(), "--watch", "--interval", "0.2"}, options);
    ASSERT_TRUE(pty_wait_for(session, kReport, 20));
    // Not read (it would quit): standard input is not the terminal.
    pty_type(session, "q");
    const int frames = count_of(session.output, kReport);
    EXPECT_TRUE(pty_read_until(session, [&](const std::string& out) { return count_of(out, kReport) > frames + 1; },
                               20));
    ::kill(session.pid, SIGTERM);
    EXPECT_EQ(pty_wait_exit(session, 20), 0);
    expect_terminal_given_back(session, "stdin elsewhere");
    EXPECT_EQ(session.output.find('q'), session.output.find("(q quits)") + 1) << "the typed q showed";
}

struct PlainCase {
    const char* name;
    const char* term;
    std::string err;
};

TEST(WatchTerminal, PlainReportsWithoutAUsableTerminalType) {
    const std::vector<PlainCase> cases = {
        {"TERM unset", nullptr, ""},
        {"TERM dumb", "dumb", ""},
        {"TERM unknown", "no-such-terminal",
         "iotally: note: terminal type 'no-such-terminal' is unknown to terminfo; the reports follow one another\n"},
    };
    for (const PlainCase& c : cases) {
        PtySession session;
        pty_start(session, {iotally_binary(), "--count", "2", "--interval", "0.2"}, terminal_type(c.term));
        EXPECT_EQ(pty_wait_exit(session, 20), 0) << c.name;
        EXPECT_EQ(without_note(session.err), c.err) << c.name;
        EXPECT_EQ(count_of(session.output, "\r\n# "), 1) << c.name << "\n" << session.output;
        EXPECT_EQ(session.output.rfind("# ", 0), 0u) << c.name;
        EXPECT_EQ(count_of(session.output, kReport), 2) << c.name;
        EXPECT_EQ(session.output.find('\x1b'), std::string::npos) << c.name;
    }
}

TEST(WatchTerminal, NoAlternateScreenDrawsOnTheMainScreen) {
    PtySession session;
    pty_start(session, {iotally_binary(), "--watch", "--interval", "0.2"}, terminal_type("vt100"));
    ASSERT_TRUE(pty_read_until(session, [](const std::string& out) { return count_of(out, kReport) >= 2; }, 20));
    pty_type(session, "q");
    EXPECT_EQ(pty_wait_exit(session, 20), 0);
    const std::string& out = session.output;
    EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?25"), std::string::npos);
    // Cleared once, then each report in place from the top left corner.
    EXPECT_EQ(count_of(out, "\x1b[H\x1b[J"), 1) << out;
    EXPECT_GE(count_of(out, "\x1b[1;1H"), 2) << out;
    EXPECT_TRUE(same_mode(pty_mode(session), session.initial));
}

// --- What the screen shows, through tmux ---------------------------------

std::string watch_command(const std::string& args) { return "env -u DISPLAY LANG=C.UTF-8 " + iotally_binary() + " " + args; }

// The seconds the header says its window lasted; 0 without a header.
double header_window(const Screen& screen) {
    if (screen.empty()) return 0;
    const std::size_t at = screen[0].find("  window ");
    return at == std::string::npos ? 0 : std::strtod(screen[0].c_str() + at + 9, nullptr);
}

bool has_report(const Screen& screen) {
    return std::any_of(screen.begin(), screen.end(), [](const std::string& row) { return row.rfind(kReport, 0) == 0; });
}

// Rows of the ranked processes on the screen: a pid, then a name.
int process_rows(const Screen& screen) {
    return static_cast<int>(std::count_if(screen.begin(), screen.end(), [](const std::string& row) {
        const std::size_t digits = row.find_first_not_of(' ');
        return digits != std::string::npos && std::isdigit(static_cast<unsigned char>(row[digits])) &&
               row.find(' ', digits) != std::string::npos;
    }));
}

int widest(const Screen& screen) {
    std::size_t width = 0;
    for (const std::string& row : screen) width = std::max(width, row.size());
    return static_cast<int>(width);
}

TEST(WatchTerminalScreen, AResizeRefitsTheLastReportAtOnce) {
    DiskWriter first("iot-fit-one");
    DiskWriter second("iot-fit-two");
    DiskWriter third("iot-fit-three");
    TmuxSession tmux;
    // A long window: the re-fit must come from the resize, not a report.
    ASSERT_TRUE(tmux_start(tmux, watch_command("--watch --interval 4 -n 40"), 120, 40));
    Screen before;
    ASSERT_TRUE(tmux_wait(tmux, [&](const Screen& s) { before = s; return has_report(s) && process_rows(s) >= 3; },
                          20))
        << screen_text(before);
    const std::string header = before[0];
    ASSERT_GT(header.size(), 40u) << header;
    // Header, the note where some process is refused, the total line, the
    // headings, the rows that fit below and the status line.
    const bool note = before[1].rfind("iotally: note: ", 0) == 0;
    const int rows_that_fit = 7 - 4 - (note ? 1 : 0);
    tmux_resize(tmux, 40, 7);
    Screen after;
    EXPECT_TRUE(tmux_wait(tmux, [&](const Screen& s) { after = s; return s.size() == 7 && process_rows(s) == rows_that_fit; },
                          2))
        << screen_text(after);
    // The same report, cut to the new width: its time has not changed.
    EXPECT_EQ(after[0], header.substr(0, 40));
    EXPECT_LE(widest(after), 40);
    EXPECT_EQ(after[note ? 2 : 1].rfind(kReport, 0), 0u) << screen_text(after);
    tmux_keys(tmux, {"q"});
    EXPECT_TRUE(tmux_wait_format(tmux, "#{pane_dead}", "1", 10));
}

TEST(WatchTerminalScreen, ARealWriterShowsUpWithItsRate) {
    DiskWriter writer("iot-view-writer");
    TmuxSession tmux;
    ASSERT_TRUE(tmux_start(tmux, watch_command("--watch --interval 0.5 -n 100"), 120, 60));
    const std::string pid = std::to_string(writer.pid);
    Screen screen;
    EXPECT_TRUE(tmux_wait(tmux, [&](const Screen& s) {
        screen = s;
        // The row of the writer's pid, its WRITE/s column (after the pid,
        // the user and the read rate) not at zero.
        return std::any_of(s.begin(), s.end(), [&](const std::string& row) {
            return row.rfind(std::string(7 - pid.size(), ' ') + pid + " ", 0) == 0 && row.size() > 41 &&
                   row.substr(30, 11).find("/s") != std::string::npos && row.substr(30, 11) != "    0.0 B/s";
        });
    }, 20)) << screen_text(screen);
    EXPECT_EQ(tmux_format(tmux, "#{alternate_on} #{cursor_flag}"), "1 0");
    tmux_keys(tmux, {"q"});
    EXPECT_TRUE(tmux_wait_format(tmux, "#{pane_dead}", "1", 10));
    EXPECT_EQ(tmux_format(tmux, "#{alternate_on}"), "0");
}

TEST(WatchTerminalScreen, CtrlZGivesTheTerminalBackAndFgBringsTheViewBack) {
    const TempDir dir("iotally-watch");
    TmuxSession tmux;
    ASSERT_TRUE(tmux_start(tmux, "env -u DISPLAY PS1='$ ' bash --norc --noprofile -i", 100, 30));
    ASSERT_TRUE(tmux_wait(tmux, [](const Screen& s) { return !s.empty() && s[0].rfind("$", 0) == 0; }, 10));
    tmux_text(tmux, "stty -g > " + dir / "before; " + watch_command("--watch --interval 0.3") + "; stty -g > " +
                        dir / "after; echo ended");
    tmux_keys(tmux, {"Enter"});
    ASSERT_TRUE(tmux_wait(tmux, has_report, 20)) << screen_text(tmux_screen(tmux));
    EXPECT_EQ(tmux_format(tmux, "#{alternate_on} #{cursor_flag}"), "1 0");

    tmux_keys(tmux, {"C-z"});
    EXPECT_TRUE(tmux_wait_format(tmux, "#{alternate_on} #{cursor_flag}", "0 1", 10));
    Screen shell;
    EXPECT_TRUE(tmux_wait(tmux, [&](const Screen& s) {
        shell = s;
        return std::any_of(s.begin(), s.end(), [](const std::string& row) { return row.find("Stopped") != std::string::npos; });
    }, 10)) << screen_text(shell);
    // Typing at the shell echoes again: the input mode is the shell's.
    tmux_text(tmux, "echo typed-at-the-shell");
    tmux_keys(tmux, {"Enter"});
    EXPECT_TRUE(tmux_wait(tmux, [](const Screen& s) {
        return std::count_if(s.begin(), s.end(), [](const std::string& row) { return row == "typed-at-the-shell"; }) == 1;
    }, 10)) << screen_text(tmux_screen(tmux));

    // Stopped well past its 0.3 s window: the report after fg covers the
    // whole stop, and its header says how long that was.
    ::usleep(1500000);
    tmux_text(tmux, "fg");
    tmux_keys(tmux, {"Enter"});
    EXPECT_TRUE(tmux_wait_format(tmux, "#{alternate_on} #{cursor_flag}", "1 0", 10));
    EXPECT_TRUE(tmux_wait(tmux, [](const Screen& s) { return has_report(s) && header_window(s) >= 1.5; }, 10))
        << screen_text(tmux_screen(tmux));
    tmux_keys(tmux, {"q"});
    EXPECT_TRUE(tmux_wait(tmux, [](const Screen& s) {
        return std::any_of(s.begin(), s.end(), [](const std::string& row) { return row == "ended"; });
    }, 10)) << screen_text(tmux_screen(tmux));
    EXPECT_EQ(tmux_format(tmux, "#{alternate_on} #{cursor_flag}"), "0 1");
    EXPECT_EQ(read_file(dir.path + "/after"), read_file(dir.path + "/before"));
    EXPECT_FALSE(read_file(dir.path + "/before").empty());
}

}  // namespace
