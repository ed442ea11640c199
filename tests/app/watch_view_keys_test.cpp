// SPDX-License-Identifier: MIT
// The full-screen view steered with its keys, in tmux, which draws what a
// user would see: headings, sorting, the filter prompt, pause, totals
// growing, every process and scrolling, command line against name, the
// help overlay through a resize, and the terminal (keypad mode too) given
// back on every way out.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/tmux_session.h"

namespace {

using Screen = std::vector<std::string>;

std::string view_command(const std::string& args) {
    return "env -u DISPLAY LANG=C.UTF-8 " + iotally_binary() + " --watch " + args;
}

// The row of the screen that holds text, or -1.
int row_with(const Screen& screen, const std::string& text) {
    for (std::size_t i = 0; i < screen.size(); ++i)
        if (screen[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

bool shows(const Screen& screen, const std::string& text) { return row_with(screen, text) >= 0; }

std::string status_line(const Screen& screen) { return screen.empty() ? "" : screen.back(); }

struct View {
    TmuxSession tmux;
    Screen screen;

    bool wait(const std::function<bool(const Screen&)>& done, double seconds = 10) {
        return tmux_wait(tmux, [&](const Screen& s) { screen = s; return done(s); }, seconds);
    }
    bool wait_for(const std::string& text, double seconds = 10) {
        return wait([&](const Screen& s) { return shows(s, text); }, seconds);
    }
    void keys(const std::vector<std::string>& names) { tmux_keys(tmux, names); }
};

// The seconds a header names after "totals over ".
double totals_seconds(const Screen& screen) {
    if (screen.empty()) return -1;
    const std::size_t at = screen[0].find("totals over ");
    return at == std::string::npos ? -1 : std::stod(screen[0].substr(at + 12));
}

TEST(WatchViewKeys, HeadingsSortFilterCommandAndName) {
    DiskWriter writer("iot-key-writer");
    DiskReader reader("iot-key-reader");
    View view;
    ASSERT_TRUE(tmux_start(view.tmux, view_command("--interval 0.3"), 150, 40));
    const std::string writer_pid = " " + std::to_string(writer.pid) + " ";
    const std::string reader_pid = " " + std::to_string(reader.pid) + " ";
    ASSERT_TRUE(view.wait([&](const Screen& s) { return shows(s, writer_pid) && shows(s, reader_pid); }, 20))
        << screen_text(view.screen);
    const int headings = row_with(view.screen, "    PID USER");
    ASSERT_GE(headings, 0) << screen_text(view.screen);
    for (const char* heading : {"READ/s", "WRITE/s", "COMMAND"})
        EXPECT_NE(view.screen[static_cast<std::size_t>(headings)].find(heading), std::string::npos) << heading;
    EXPECT_EQ(status_line(view.screen).rfind("sort total", 0), 0u) << status_line(view.screen);
    EXPECT_NE(view.screen[static_cast<std::size_t>(row_with(view.screen, writer_pid))].find("root"), std::string::npos)
        << "the USER column names the owner";

    // Sorted by read, the reader comes first; by write, the writer.
    view.keys({"r"});
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        return status_line(s).rfind("sort read", 0) == 0 && row_with(s, reader_pid) >= 0 &&
               row_with(s, reader_pid) < row_with(s, writer_pid);
    })) << screen_text(view.screen);
    view.keys({"w"});
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        return status_line(s).rfind("sort write", 0) == 0 && row_with(s, writer_pid) >= 0 &&
               row_with(s, writer_pid) < row_with(s, reader_pid);
    })) << screen_text(view.screen);

    // The filter narrows the rows as it is typed; q is text at the prompt.
    view.keys({"/"});
    tmux_text(view.tmux, "key-readq");
    EXPECT_TRUE(view.wait([&](const Screen& s) { return status_line(s).rfind("filter: key-readq_", 0) == 0; }))
        << screen_text(view.screen);
    view.keys({"BSpace", "Enter"});
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        return status_line(s).find("filter 'key-read'") != std::string::npos && shows(s, reader_pid) &&
               !shows(s, writer_pid);
    })) << screen_text(view.screen);
    view.keys({"/", "Escape"});
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        return status_line(s).find("filter") == std::string::npos && shows(s, writer_pid);
    })) << screen_text(view.screen);

    // COMMAND shows the command line (the test program's, the children
    // being forks of it), c the name.
    const std::string program = "watch_view_keys_test";
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        const int row = row_with(s, writer_pid);
        return row >= 0 && s[static_cast<std::size_t>(row)].find(program) != std::string::npos;
    })) << screen_text(view.screen);
    view.keys({"c"});
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        const int row = row_with(s, writer_pid);
        return row >= 0 && s[static_cast<std::size_t>(row)].find("iot-key-writer") != std::string::npos;
    })) << screen_text(view.screen);

    // i: the WAIT column, ranked by it; the figure of each process comes a
    // window later, as a percentage, or the screen says why it is unknown.
    view.keys({"i"});
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        const int heading = row_with(s, "    PID USER");
        const int row = row_with(s, writer_pid);
        return status_line(s).rfind("sort wait", 0) == 0 && heading >= 0 && row >= 0 &&
               s[static_cast<std::size_t>(heading)].find("WRITE/s    WAIT COMMAND") != std::string::npos &&
               (shows(s, "iotally: note: I/O wait is unknown: delay accounting is off") ||
                s[static_cast<std::size_t>(row)].find("% iot-key-writer") != std::string::npos);
    })) << screen_text(view.screen);
    view.keys({"i"});
    EXPECT_TRUE(view.wait([&](const Screen& s) {
        return status_line(s).rfind("sort total", 0) == 0 && !shows(s, "WAIT");
    })) << screen_text(view.screen);
    view.keys({"q"});
    EXPECT_TRUE(tmux_wait_format(view.tmux, "#{pane_dead}", "1", 10));
}

TEST(WatchViewKeys, PauseHoldsTheNumbersAndTotalsGrow) {
    DiskWriter writer("iot-pause");
    View view;
    ASSERT_TRUE(tmux_start(view.tmux, view_command("--interval 0.2"), 150, 30));
    const std::string pid = " " + std::to_string(writer.pid) + " ";
    ASSERT_TRUE(view.wait_for(pid, 20)) << screen_text(view.screen);
    view.keys({"p"});
    ASSERT_TRUE(view.wait([](const Screen& s) { return status_line(s).find("PAUSED") != std::string::npos; }));
    const Screen held = view.screen;
    // Five windows later the screen is the same: sampling goes on behind it.
    ::usleep(1000000);
    EXPECT_EQ(tmux_screen(view.tmux), held);
    view.keys({"p"});
    EXPECT_TRUE(view.wait([&](const Screen& s) { return s[0] != held[0]; })) << screen_text(view.screen);

    // Totals since the view started: the time they cover grows.
    view.keys({"a"});
    ASSERT_TRUE(view.wait([](const Screen& s) { return totals_seconds(s) > 0; })) << screen_text(view.screen);
    const double first = totals_seconds(view.screen);
    EXPECT_TRUE(view.wait([&](const Screen& s) { return totals_seconds(s) > first + 0.3; }))
        << screen_text(view.screen);
    EXPECT_NE(status_line(view.screen).find("totals"), std::string::npos);
    view.keys({"q"});
    EXPECT_TRUE(tmux_wait_format(view.tmux, "#{pane_dead}", "1", 10));
}

TEST(WatchViewKeys, EveryProcessScrollsPastTheHeight) {
    View view;
    ASSERT_TRUE(tmux_start(view.tmux, view_command("--interval 0.3 --all"), 150, 12));
    ASSERT_TRUE(view.wait_for("    PID USER", 20)) << screen_text(view.screen);
    EXPECT_NE(status_line(view.screen).find("every process"), std::string::npos);
    // Rows in pid order among equals: pid 1 or 2 first, then higher.
    auto first_row = [](const Screen& s) {
        const int headings = row_with(s, "    PID USER");
        return headings < 0 || headings + 1 >= static_cast<int>(s.size()) ? std::string()
                                                                           : s[static_cast<std::size_t>(headings + 1)];
    };
    const std::string top = first_row(view.screen);
    view.keys({"End"});
    EXPECT_TRUE(view.wait([&](const Screen& s) { return !first_row(s).empty() && first_row(s) != top; }))
        << screen_text(view.screen);
    view.keys({"Home"});
    EXPECT_TRUE(view.wait([&](const Screen& s) { return first_row(s).substr(0, 8) == top.substr(0, 8); }))
        << screen_text(view.screen);
    view.keys({"PageDown"});
    EXPECT_TRUE(view.wait([&](const Screen& s) { return first_row(s).substr(0, 8) != top.substr(0, 8); }))
        << screen_text(view.screen);
    // o: only the processes that moved bytes again.
    view.keys({"o"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return status_line(s).find("moving only") != std::string::npos; }));
    view.keys({"q"});
    EXPECT_TRUE(tmux_wait_format(view.tmux, "#{pane_dead}", "1", 10));
}

// g: the rows by cgroup, unit, container and user, and back to processes;
// the busy writer's group shows its process count, and c its busiest
// process.
TEST(WatchViewKeys, GCyclesTheGroupsOfTheRows) {
    DiskWriter writer("iot-group-wr");
    View view;
    ASSERT_TRUE(tmux_start(view.tmux, view_command("--interval 0.3 --group unit"), 150, 30));
    ASSERT_TRUE(view.wait_for("  PROCS SOURCE", 20)) << screen_text(view.screen);
    EXPECT_NE(status_line(view.screen).find("by unit"), std::string::npos) << status_line(view.screen);
    for (const char* kind : {"by container", "by user"}) {
        view.keys({"g"});
        EXPECT_TRUE(view.wait([&](const Screen& s) { return status_line(s).find(kind) != std::string::npos; }))
            << kind << "\n" << screen_text(view.screen);
    }
    const std::string user = " root ";
    if (::geteuid() == 0) {
        EXPECT_TRUE(view.wait_for(user)) << screen_text(view.screen);
    }
    // c: the group column holds its busiest process, a pid and a name.
    view.keys({"c"});
    EXPECT_TRUE(view.wait([](const Screen& s) {
        const int headings = row_with(s, "  PROCS SOURCE");
        if (headings < 0 || headings + 1 >= static_cast<int>(s.size())) return false;
        const std::string row = s[static_cast<std::size_t>(headings + 1)];
        const std::size_t at = row.find_first_not_of(' ', 42);
        return row.size() > 42 && at != std::string::npos && std::isdigit(static_cast<unsigned char>(row[at])) &&
               row.find(' ', at) != std::string::npos;
    })) << screen_text(view.screen);
    view.keys({"g"});
    EXPECT_TRUE(view.wait([](const Screen& s) {
        return shows(s, "    PID USER") && status_line(s).find(" by ") == std::string::npos;
    })) << screen_text(view.screen);
    view.keys({"g"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return status_line(s).find("by cgroup") != std::string::npos; }))
        << screen_text(view.screen);
    view.keys({"q"});
    EXPECT_TRUE(tmux_wait_format(view.tmux, "#{pane_dead}", "1", 10));
}

TEST(WatchViewKeys, HelpOverlayThroughAResize) {
    View view;
    ASSERT_TRUE(tmux_start(view.tmux, view_command("--interval 0.3"), 120, 30));
    ASSERT_TRUE(view.wait_for("total disk I/O in sample", 20)) << screen_text(view.screen);
    view.keys({"?"});
    ASSERT_TRUE(view.wait_for("iotally keys")) << screen_text(view.screen);
    EXPECT_TRUE(shows(view.screen, "pause the view")) << screen_text(view.screen);
    tmux_resize(view.tmux, 50, 8);
    EXPECT_TRUE(view.wait([](const Screen& s) {
        return s.size() == 8 && shows(s, "iotally keys") && status_line(s).rfind("sort total", 0) == 0 &&
               std::all_of(s.begin(), s.end(), [](const std::string& row) { return row.size() <= 50; });
    })) << screen_text(view.screen);
    // Keys do nothing under the overlay but close it.
    view.keys({"r", "Escape"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return !shows(s, "iotally keys") && shows(s, "total disk I/O"); }))
        << screen_text(view.screen);
    EXPECT_EQ(status_line(view.screen).rfind("sort total", 0), 0u);
    view.keys({"q"});
    EXPECT_TRUE(tmux_wait_format(view.tmux, "#{pane_dead}", "1", 10));
}

// The only child of a process.
std::string child_of(const std::string& pid) { return run_process({"/usr/bin/pgrep", "-P", pid}).out; }

// The program in the pane: the pane runs a time limit, which runs a shell
// that keeps the pane alive after the program ends.
pid_t view_pid(const TmuxSession& tmux) {
    const std::string shell = child_of(tmux_format(tmux, "#{pane_pid}"));
    return static_cast<pid_t>(std::atoi(child_of(std::to_string(std::atoi(shell.c_str()))).c_str()));
}

// The keypad's transmit mode is on while the view runs and off after each
// way out, as are the alternate screen and the hidden cursor.
TEST(WatchViewKeys, TheTerminalIsGivenBackOnEveryWayOut) {
    struct Way {
        const char* name;
        std::vector<std::string> keys;  // or a signal
        int signal_number;
    };
    const Way ways[] = {{"q", {"q"}, 0}, {"Ctrl-C", {"C-c"}, 0}, {"SIGTERM", {}, SIGTERM}, {"SIGHUP", {}, SIGHUP}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        View view;
        // bash goes on after a child that handled Ctrl-C itself, so the pane stays.
        ASSERT_TRUE(tmux_start(view.tmux, "bash -c '" + view_command("--interval 0.3") + "; sleep 30'", 100, 20));
        ASSERT_TRUE(view.wait_for("total disk I/O in sample", 20)) << screen_text(view.screen);
        EXPECT_EQ(tmux_format(view.tmux, "#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"),
                  "1 0 1 1");
        if (!way.keys.empty()) view.keys(way.keys);
        else ::kill(view_pid(view.tmux), way.signal_number);
        EXPECT_TRUE(tmux_wait_format(view.tmux, "#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}",
                                     "0 1 0 0", 10))
            << tmux_format(view.tmux, "#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag} #{pane_dead}");
    }
}

}  // namespace
