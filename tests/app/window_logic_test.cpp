// SPDX-License-Identifier: MIT
// Window logic that needs no display: the window geometry from the
// options, and the monitor thread's wait arithmetic.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "app/common_options.h"
#include "app/main_window.h"
#include "app/monitor.h"

namespace {

// Tables of inputs and expected results are run through the window size and wait calculations
// without opening a window. The time tests follow a wait from seconds left, to an absolute
// timespec, to a millisecond timeout. Geometry and screenshot settling read the global
// common_options, so a test that changes it keeps a copy and puts it back at its end.
struct GeometryCase {
    int width, height;
    bool fullscreen;
    WindowGeometry expected;
    bool live = false;
};

TEST(MainWindowGeometry, FollowsTheOptions) {
    // A size of 0 by 0 means none was given and yields 760 by 560. A given size is not cut to the
    // 1920 by 1080 screen, as 7680 by 4320 shows. Fullscreen beats any size and is 2 pixels short
    // of the screen each way: 1920 - 2 = 1918 and 1080 - 2 = 1078.
    const std::vector<GeometryCase> cases = {
        {0, 0, false, {20, 20, 760, 560}},
        {300, 200, false, {20, 20, 300, 200}},
        {7680, 4320, false, {20, 20, 7680, 4320}},
        {0, 0, true, {0, 0, 1918, 1078}},
        {300, 200, true, {0, 0, 1918, 1078}},
        // Live mode is taller by the graph's band; a given size still wins.
        {0, 0, false, {20, 20, 760, 700}, true},
        {900, 600, false, {20, 20, 900, 600}, true},
        {0, 0, true, {0, 0, 1918, 1078}, true},
    };
    const CommonOptions saved = common_options;
    for (const GeometryCase& c : cases) {
        common_options.width = c.width;
        common_options.height = c.height;
        common_options.fullscreen = c.fullscreen;
        common_options.live = c.live;
        const WindowGeometry g = main_window_geometry(1920, 1080);
        EXPECT_EQ(g.x, c.expected.x);
        EXPECT_EQ(g.y, c.expected.y);
        EXPECT_EQ(g.width, c.expected.width) << c.width << "x" << c.height << " " << c.fullscreen << c.live;
        EXPECT_EQ(g.height, c.expected.height) << c.width << "x" << c.height << " " << c.fullscreen << c.live;
    }
    // The loop uses EXPECT and not ASSERT, so a failed case still reaches this line and later
    // tests see the old options.
    common_options = saved;
}

struct WaitCase {
    bool screenshot, logging;
    double next_due, elapsed, expected;
};

TEST(MonitorWait, ChoosesTheNearestDeadline) {
    const double inf = std::numeric_limits<double>::infinity();
    // The screenshot is due at 2 s. At 0.5 s it is 1.5 s away, so a log row due at 1.0 wins with
    // 0.5 and one due at 5.0 loses. An overdue screenshot gives a negative wait, 2 - 2.5 = -0.5.
    // With nothing to wait for, or a negative next_due, the answer is 3600. Huge and infinite
    // waits pass through uncapped.
    const std::vector<WaitCase> cases = {
        {true, true, 1.0, 0.5, 0.5},    {true, true, 5.0, 0.5, 1.5},  {true, false, 0.0, 0.5, 1.5},
        {true, false, 0.0, 2.5, -0.5},  {false, true, 5.0, 1.0, 4.0}, {false, true, -1.0, 1.0, 3600.0},
        {false, false, 9.0, 1.0, 3600}, {false, true, 1e300, 1.0, 1e300}, {false, true, inf, 1.0, inf},
    };
    for (const WaitCase& c : cases) {
        EXPECT_EQ(monitor_wait_seconds(c.screenshot, c.logging, c.next_due, c.elapsed), c.expected)
            << c.screenshot << c.logging << " due " << c.next_due << " at " << c.elapsed;
    }
    // Live mode waits twelve seconds for the graph to fill in.
    const CommonOptions saved = common_options;
    common_options.live = true;
    EXPECT_EQ(screenshot_settle_seconds(), 12.0);
    // With the due time at 12 s: 12 - 0.5 = 11.5 alone, 5 - 0.5 = 4.5 when the log row is nearer,
    // and 12 - 2.5 = 9.5 when the row at 15 is later.
    EXPECT_EQ(monitor_wait_seconds(true, false, 0.0, 0.5), 11.5);
    EXPECT_EQ(monitor_wait_seconds(true, true, 5.0, 0.5), 4.5);
    EXPECT_EQ(monitor_wait_seconds(true, true, 15.0, 2.5), 9.5);
    common_options = saved;
    EXPECT_EQ(screenshot_settle_seconds(), 2.0);
}

struct DeadlineCase {
    timespec now;
    double seconds;
    timespec expected;
};

TEST(MonitorWait, DeadlinesCarryNanosecondsAndNeverOverflow) {
    // Leaves room for the capped step of 3600 s, so the last case can add it without overflowing
    // time_t.
    const time_t late = std::numeric_limits<time_t>::max() - 10000;
    // Nanoseconds must stay below one billion: 0.6 s plus 0.4 s makes exactly one second, so it
    // carries to {101, 0}. Zero, negative and NaN waits give back the current time, which is a
    // deadline already reached.
    const std::vector<DeadlineCase> cases = {
        {{100, 0}, 1.5, {101, 500000000}},
        {{100, 999999999}, 0.5, {101, 499999999}},
        {{100, 600000000}, 0.4, {101, 0}},
        {{100, 5}, 0.0, {100, 5}},
        {{100, 5}, -3.0, {100, 5}},
        {{100, 5}, std::nan(""), {100, 5}},
        // A huge logging interval waits one capped step at a time.
        {{100, 5}, 1e300, {100 + 3600, 5}},
        {{100, 5}, std::numeric_limits<double>::infinity(), {100 + 3600, 5}},
        {{late, 0}, 1e300, {late + 3600, 0}},
    };
    for (const DeadlineCase& c : cases) {
        const timespec d = wait_deadline(c.now, c.seconds);
        EXPECT_EQ(d.tv_sec, c.expected.tv_sec) << c.seconds;
        EXPECT_EQ(d.tv_nsec, c.expected.tv_nsec) << c.seconds;
    }
}

TEST(MonitorWait, PollTimeoutRoundsDownPlusOneAndCaps) {
    const timespec now{1000, 250000000};
    struct Case {
        timespec deadline;
        int expected;
    };
    // A deadline that is reached or past gives -1, which a caller must tell apart because poll
    // itself takes a negative timeout as no limit. Otherwise whole milliseconds are rounded down
    // and one is added, so the wait cannot end early: 0.999999 ms gives 0 + 1 and 1.5 s gives
    // 1501. At 2147483.75 s the sum passes INT_MAX and is capped.
    const std::vector<Case> cases = {
        {{1000, 250000000}, -1},
        {{999, 0}, -1},
        {{1000, 250999999}, 1},
        {{1001, 750000000}, 1501},
        {{1000 + 2147483, 250000000}, 2147483001},
        {{1000 + 2147484, 0}, INT_MAX},
        {{std::numeric_limits<time_t>::max() / 2000000000, 0}, INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(poll_timeout_ms(now, c.deadline), c.expected) << c.deadline.tv_sec << "." << c.deadline.tv_nsec;
    }
}

}  // namespace
