// SPDX-License-Identifier: MIT
// The dispatch of a parsed command line: which runs are console runs, and
// what the driver gets back of what the common parser took (the log, the
// interval pairs, "--quiet"); window runs stay as they were.

#include "app/dispatch.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/identity.h"

namespace {

using Words = std::vector<std::string>;

struct DispatchCase {
    Words args;
    bool display;
    DispatchKind kind;
    Words driver_args;  // for a console run
};

DispatchPlan plan_for(const Words& args, bool display) {
    Words argv_words = {"iotally"};
    argv_words.insert(argv_words.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& word : argv_words) argv.push_back(word.c_str());
    CommonOptions options;
    const int parsed = parse_common_options(static_cast<int>(argv.size()), argv.data(), kAppName, kAppVersion,
                                            kAppHelp, kAppOptions, kLogFields, options);
    EXPECT_EQ(parsed, 0) << testing::PrintToString(args);
    return plan_dispatch(args, options, display);
}

void expect_plans(const std::vector<DispatchCase>& cases) {
    ::unsetenv("QUARLE_THEME");
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.display ? " with DISPLAY" : " without DISPLAY"));
        const DispatchPlan plan = plan_for(c.args, c.display);
        EXPECT_EQ(static_cast<int>(plan.kind), static_cast<int>(c.kind));
        EXPECT_EQ(plan.args, c.driver_args);
    }
}

constexpr DispatchKind console = DispatchKind::console;
constexpr DispatchKind window = DispatchKind::window;

TEST(Dispatch, ConsoleRunsGetTheLogQuietAndPairsBack) {
    expect_plans({
        {{"--logging", "io.csv", "-n", "5", "--interval", "0.5"}, false, console,
         {"-n", "5", "--logging", "io.csv", "--interval", "0.5"}},
        {{"--logging", "io.csv"}, false, console, {"--logging", "io.csv"}},
        {{"--logging=io.csv"}, false, console, {"--logging", "io.csv"}},
        {{"--interval", "0.5", "--logging", "io.csv"}, false, console, {"--logging", "io.csv", "--interval", "0.5"}},
        {{"--logging", "a.csv", "--logging", "b.csv"}, false, console, {"--logging", "b.csv"}},
        // The one-word form is a logging setting only.
        {{"--logging", "io.csv", "--interval=0.5"}, false, console, {"--logging", "io.csv"}},
        {{"--logging", "io.csv", "--interval", "1", "--interval", "2"}, false, console,
         {"--logging", "io.csv", "--interval", "1", "--interval", "2"}},
        // A window option no longer holds the pairs back once the run is a console run.
        {{"--fullscreen", "-n", "0", "--interval", "0.1"}, false, console, {"-n", "0", "--interval", "0.1"}},
        {{"--theme", "nord", "--interval", "0.2"}, false, console, {"--interval", "0.2"}},
        {{"--quiet"}, false, console, {"--quiet"}},
        {{"--verbose", "--quiet", "-n", "2"}, false, console, {"-n", "2", "--quiet"}},
        {{"--quiet", "--verbose", "-n", "2"}, false, console, {"-n", "2"}},
        {{"--quiet", "--logging", "io.csv", "--interval", "3"}, false, console,
         {"--logging", "io.csv", "--interval", "3", "--quiet"}},
        // More than the program path left: a console run even with a display.
        {{"--logging", "io.csv", "-n", "3"}, true, console, {"-n", "3", "--logging", "io.csv"}},
        {{"--quiet", "-n", "3"}, true, console, {"-n", "3", "--quiet"}},
        // A positional word before "--logic": everything goes to the driver,
        // the log too, but no pair past "--logic".
        {{"--logging", "io.csv", "--interval", "2", "-n", "2", "--logic", "mock"}, false, console,
         {"-n", "2", "--logic", "mock", "--logging", "io.csv"}},
    });
}

TEST(Dispatch, RowsOfTheDesignThatStay) {
    expect_plans({
        {{}, false, console, {}},
        {{}, true, window, {}},
        {{"--interval", "2"}, true, console, {"--interval", "2"}},
        {{"--interval", "0.1", "-n", "0"}, false, console, {"-n", "0", "--interval", "0.1"}},
        {{"-n", "0", "--interval", "0.2"}, true, console, {"-n", "0", "--interval", "0.2"}},
        {{"--interval=0.1"}, true, window, {}},
        {{"--interval=0.1"}, false, console, {}},
        {{"-n", "0", "--interval=0.1"}, false, console, {"-n", "0"}},
        {{"--selftest"}, true, console, {"--selftest"}},
        {{"foo"}, false, console, {"foo"}},
        // Window runs: the log is the frame log, the pairs stay logging settings.
        {{"--logging", "io.csv"}, true, window, {}},
        {{"--logging", "io.csv", "--interval", "0.5"}, true, window, {}},
        {{"--theme", "nord", "--interval", "0.2"}, true, window, {}},
        {{"--quiet"}, true, window, {}},
        {{"--screenshot", "x.png", "--quiet"}, true, window, {}},
    });
}

TEST(Dispatch, LiveIsAWindowRunOrRefused) {
    const Words no_display = {"iotally: error: --live needs a display"};
    const Words console_only = {"iotally: error: console-only app: GUI option --live is not supported"};
    constexpr DispatchKind refused = DispatchKind::refused;
    expect_plans({
        {{"--live"}, true, window, {}},
        {{"--live", "--theme", "nord", "--logging", "io.csv", "--interval", "2"}, true, window, {}},
        {{"--live"}, false, refused, no_display},
        {{"--live", "--logging", "io.csv"}, false, refused, no_display},
        {{"--live", "-n", "3"}, false, refused, no_display},
        {{"--live", "-n", "3"}, true, refused, console_only},
        // A logic command is what was asked for, as with other window options.
        {{"--live", "--logic", "mock"}, false, DispatchKind::example, {}},
        {{"--logic", "run", "--live"}, true, console, {"--live"}},
    });
}

// A picture of the window cannot come from a console run: refused, never
// a console sample that ends well with no picture.
TEST(Dispatch, ScreenshotIsAWindowRunOrRefused) {
    const Words no_display = {"iotally: error: --screenshot needs a display"};
    const Words console_only = {"iotally: error: console-only app: GUI option --screenshot is not supported"};
    constexpr DispatchKind refused = DispatchKind::refused;
    expect_plans({
        {{"--screenshot", "x.png"}, true, window, {}},
        {{"--screenshot=x.png", "--theme", "nord", "--interval", "2"}, true, window, {}},
        {{"--screenshot", "x.png"}, false, refused, no_display},
        {{"-n", "3", "--screenshot", "x.png"}, false, refused, no_display},
        {{"-n", "3", "--screenshot", "x.png"}, true, refused, console_only},
        {{"--watch", "--screenshot", "x.png"}, true, refused, console_only},
        {{"--screenshot", "x.png", "--count", "2"}, false, refused, no_display},
        // "--live" is named first when both are given.
        {{"--live", "--screenshot", "x.png", "-n", "3"}, true, refused,
         {"iotally: error: console-only app: GUI option --live is not supported"}},
        {{"--logic", "run", "--screenshot", "x.png"}, true, console, {"--screenshot", "x.png"}},
    });
}

TEST(Dispatch, LogicCommandsAreVerbatim) {
    expect_plans({
        {{"--logic"}, false, DispatchKind::unknown_logic, {}},
        {{"--logic", "Mock"}, true, DispatchKind::unknown_logic, {}},
        {{"--logic", "bogus"}, false, DispatchKind::unknown_logic, {}},
        {{"--logic", "mock", "--bogus"}, false, DispatchKind::example, {}},
        {{"--logging", "io.csv", "--logic", "mock"}, false, DispatchKind::example, {}},
        {{"--logic", "selftest"}, false, console, {"--selftest"}},
        {{"--quiet", "--logic", "selftest"}, false, console, {"--selftest"}},
        {{"--logic", "run"}, true, console, {}},
        {{"--interval", "1", "--logic", "run", "-n", "2"}, false, console, {"-n", "2"}},
        {{"--logging", "io.csv", "--quiet", "--logic", "run", "-n", "2"}, false, console, {"-n", "2"}},
        {{"--logic", "run", "--theme", "x", "--interval", "3"}, false, console, {"--theme", "x", "--interval", "3"}},
    });
}

}  // namespace

namespace {

// A recording and its replay are console runs with or without a display,
// their options admitted in both forms; the window's pairs come back to
// the driver, the one-word interval stays the logging interval.
TEST(Dispatch, RecordAndReplayAreConsoleRuns) {
    expect_plans({
        {{"--record", "io.db"}, true, console, {"--record", "io.db"}},
        {{"--record=io.db", "--keep=2h", "--max-size", "1G"}, true, console,
         {"--record=io.db", "--keep=2h", "--max-size", "1G"}},
        {{"--record", "io.db", "--interval", "30"}, false, console, {"--record", "io.db", "--interval", "30"}},
        {{"--record", "io.db", "--interval=30"}, false, console, {"--record", "io.db"}},
        {{"--record", "io.db", "--detail-above=50", "--count", "3"}, false, console,
         {"--record", "io.db", "--detail-above=50", "--count", "3"}},
        {{"--replay", "io.db", "--from", "03:00", "--to=03:10"}, true, console,
         {"--replay", "io.db", "--from", "03:00", "--to=03:10"}},
        {{"--replay=io.db", "--info"}, true, console, {"--replay=io.db", "--info"}},
        {{"--logic", "run", "--record", "io.db"}, true, console, {"--record", "io.db"}},
    });
}

}  // namespace
