// SPDX-License-Identifier: MIT
// The full-screen view on a recording, steered with its keys in tmux: it
// opens on the last window and stays there, [ and ] go one window back and
// on, { and } an hour, T to a time typed; p and + do nothing; a totals
// from the first window shown; the help names the replay's keys; q gives
// the terminal back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/synthetic_recording.h"
#include "tests/support/tmux_session.h"

namespace {

using Screen = std::vector<std::string>;

constexpr int64_t kOne = 1797901200000;  // 2026-12-22T01:00:00Z

bool shows(const Screen& screen, const std::string& text) {
    for (const std::string& line : screen)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::string header(const Screen& screen) { return screen.empty() ? "" : screen.front(); }
std::string status_line(const Screen& screen) { return screen.empty() ? "" : screen.back(); }

struct View {
    TmuxSession tmux;
    Screen screen;

    bool wait(const std::function<bool(const Screen&)>& done, double seconds = 10) {
        return tmux_wait(tmux, [&](const Screen& s) { screen = s; return done(s); }, seconds);
    }
    // The header names the window that ends at clock, the status line its place.
    bool at(const std::string& clock, const std::string& position) {
        return wait([&](const Screen& s) {
            return header(s).find("2026-12-22 " + clock + "  ") != std::string::npos &&
                   status_line(s).rfind("REPLAY " + position + "  ", 0) == 0;
        });
    }
    void keys(const std::vector<std::string>& names) { tmux_keys(tmux, names); }
};

// Three runs of a recorder: 01:00 to 01:00:50, 03:00 to 03:00:50 and
// 03:30 to 03:30:20, windows of 10 s.
std::string three_runs(const TempDir& dir) {
    const std::string path = dir / "io.db";
    for (const auto& [first_end, windows] : {std::pair{kOne, 6}, {kOne + 2 * 3600000, 6}, {kOne + 9000000, 3}}) {
        SyntheticRecording synthetic;
        synthetic.first_end_ms = first_end;
        synthetic.windows = windows;
        std::string error;
        EXPECT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    }
    return path;
}

std::string replay_command(const std::string& path) {
    return "env -u DISPLAY TZ=UTC LANG=C.UTF-8 " + iotally_binary() + " --replay " + path;
}

TEST(ReplayViewKeys, WindowsHoursAndTimes) {
    TempDir dir("iotally-replay-keys");
    const std::string path = three_runs(dir);
    View view;
    ASSERT_TRUE(tmux_start(view.tmux, replay_command(path), 150, 30));
    ASSERT_TRUE(view.at("03:30:20", "15/15")) << screen_text(view.screen);
    EXPECT_TRUE(shows(view.screen, " /usr/lib/worker --queue=2 --threads 8 ")) << screen_text(view.screen);
    EXPECT_NE(header(view.screen).find("window 10s  203 processes read"), std::string::npos) << header(view.screen);

    view.keys({"["});
    EXPECT_TRUE(view.at("03:30:10", "14/15")) << screen_text(view.screen);
    view.keys({"]", "]"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return status_line(s).find("the last window") != std::string::npos; }))
        << screen_text(view.screen);
    EXPECT_TRUE(view.at("03:30:20", "15/15")) << screen_text(view.screen);

    // An hour back lands in the gap: the last window before it.
    view.keys({"{"});
    EXPECT_TRUE(view.at("01:00:50", "6/15")) << screen_text(view.screen);
    // An hour on, still in the gap: at least the next window.
    view.keys({"}"});
    EXPECT_TRUE(view.at("03:00:00", "7/15")) << screen_text(view.screen);
    view.keys({"}"});
    EXPECT_TRUE(view.at("03:30:20", "15/15")) << screen_text(view.screen);

    view.keys({"T"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return status_line(s) == "time: _   Enter jumps  Esc leaves"; }))
        << screen_text(view.screen);
    tmux_text(view.tmux, "2026-12-22T03:00:15Z");
    view.keys({"Enter"});
    EXPECT_TRUE(view.at("03:00:20", "9/15")) << screen_text(view.screen);
    view.keys({"T"});
    tmux_text(view.tmux, "soon");
    view.keys({"Enter"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return status_line(s).find("not a time: soon") != std::string::npos; }))
        << screen_text(view.screen);
    EXPECT_TRUE(view.at("03:00:20", "9/15")) << screen_text(view.screen);
}

TEST(ReplayViewKeys, PauseAndWindowKeysDoNothingTotalsFromTheFirstWindowShown) {
    TempDir dir("iotally-replay-totals");
    const std::string path = three_runs(dir);
    View view;
    ASSERT_TRUE(tmux_start(view.tmux, replay_command(path), 150, 30));
    ASSERT_TRUE(view.at("03:30:20", "15/15")) << screen_text(view.screen);
    // A replay does not move by itself.
    EXPECT_FALSE(view.wait([](const Screen& s) { return header(s).find("03:30:20") == std::string::npos; }, 1.5));
    view.keys({"p", "+", "-", "["});
    EXPECT_TRUE(view.at("03:30:10", "14/15")) << screen_text(view.screen);
    EXPECT_EQ(status_line(view.screen).find("PAUSED"), std::string::npos) << status_line(view.screen);
    EXPECT_NE(header(view.screen).find("window 10s"), std::string::npos) << header(view.screen);

    // Totals from the last window (the first shown) to this one: 2 windows,
    // then 4 once two more back.
    view.keys({"a"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return header(s).find("totals over 20s") != std::string::npos; }))
        << screen_text(view.screen);
    view.keys({"[", "["});
    EXPECT_TRUE(view.wait([](const Screen& s) { return header(s).find("totals over 40s") != std::string::npos; }))
        << screen_text(view.screen);
    // worker-2 wrote 3 * 65536 bytes in each window: 19.2 kB/s over any span.
    EXPECT_TRUE(shows(view.screen, "19.2 kB/s")) << screen_text(view.screen);

    view.keys({"?"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return shows(s, "  [ ]          one window back / on"); }))
        << screen_text(view.screen);
    EXPECT_FALSE(shows(view.screen, "pause the view"));
    view.keys({"Escape"});
    EXPECT_TRUE(view.wait([](const Screen& s) { return !shows(s, "one window back"); })) << screen_text(view.screen);
    view.keys({"q"});
    EXPECT_TRUE(tmux_wait_format(view.tmux, "#{pane_dead}", "1", 10));
    EXPECT_EQ(tmux_format(view.tmux, "#{alternate_on}"), "0");
}

}  // namespace
