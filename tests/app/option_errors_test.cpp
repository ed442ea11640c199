// SPDX-License-Identifier: MIT
// Option errors and the runs next to them, through the built program:
// window options that a console run cannot honour, the driver's version,
// and an empty DISPLAY. Runs beside a real X server (the
// wrapper's DISPLAY), so that "with a display" means one that would open.

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

enum class Display {
    none,   // DISPLAY unset
    empty,  // DISPLAY set to ""
    real,   // the wrapper's X server
};

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    Display display;
    int exit_code;
    // Standard output line by line, each a regular expression; a last one
    // of "..." stands for any lines after.
    std::vector<std::string> out;
    std::string err;  // all of standard error, exactly
};

::testing::AssertionResult lines_match(const std::string& out, const std::vector<std::string>& patterns) {
    const std::vector<std::string> lines = split_lines(out);
    const bool open_end = !patterns.empty() && patterns.back() == "...";
    const std::size_t fixed = patterns.size() - (open_end ? 1 : 0);
    if (lines.size() < fixed || (!open_end && lines.size() != fixed) || (!out.empty() && out.back() != '\n'))
        return ::testing::AssertionFailure() << "stdout:\n" << out;
    for (std::size_t i = 0; i < fixed; ++i)
        if (!std::regex_match(lines[i], std::regex(patterns[i])))
            return ::testing::AssertionFailure() << "line " << i << " is not /" << patterns[i] << "/:\n" << out;
    return ::testing::AssertionSuccess();
}

ProcessResult run_case(const OptionCase& c, const std::string& real_display) {
    ProcessOptions options;
    options.unset_env = {"QUARLE_THEME", "QUARLE_RENDER_MODE", "TERM"};
    if (c.display == Display::none) options.unset_env.push_back("DISPLAY");
    if (c.display == Display::empty) options.set_env.emplace_back("DISPLAY", "");
    if (c.display == Display::real) options.set_env.emplace_back("DISPLAY", real_display);
    options.timeout_seconds = 20;
    return run_process(iotally_argv(c.args), options);
}

const std::string kTotal = "total disk I/O in sample: [0-9]+\\.[0-9] (B|kB|MB|GB)/s";
const std::vector<std::string> kReport = {kTotal, "..."};
const std::vector<std::string> kNothing = {};
const std::string kConsoleOnlyShot = "iotally: error: console-only app: GUI option --screenshot is not supported\n";
const std::string kShotNeedsDisplay = "iotally: error: --screenshot needs a display\n";

TEST(OptionErrors, ThroughTheProgram) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "runs beside the X server the wrapper starts";
    const TempDir dir("iotally-option-errors");
    const std::string shot = dir / "shot.png";
    const std::vector<OptionCase> cases = {
        // A picture needs the window: a console run refuses it instead of
        // ending well without one.
        {"screenshot beside a count", {"-n", "3", "--screenshot", shot}, Display::real, 2, kNothing,
         kConsoleOnlyShot},
        {"screenshot of a watch", {"--watch", "--screenshot", shot}, Display::real, 2, kNothing, kConsoleOnlyShot},
        {"screenshot beside a count, no display", {"-n", "3", "--screenshot", shot}, Display::none, 2, kNothing,
         kShotNeedsDisplay},
        {"screenshot of a watch, no display", {"--watch", "--screenshot=" + shot}, Display::none, 2, kNothing,
         kShotNeedsDisplay},
        {"screenshot alone, no display", {"--screenshot", shot}, Display::none, 2, kNothing, kShotNeedsDisplay},
        {"screenshot, empty display", {"--screenshot", shot}, Display::empty, 2, kNothing, kShotNeedsDisplay},
        // One version.
        {"version", {"--version"}, Display::none, 0, {"iotally 1\\.0\\.0"}, ""},
        {"driver version", {"--logic", "run", "--version"}, Display::none, 0, {"iotally 1\\.0\\.0"},
         ""},
        // An empty DISPLAY names no server: a console run, as without one.
        {"empty display", {}, Display::empty, 0, kReport, ""},
        {"empty display, live", {"--live"}, Display::empty, 2, kNothing,
         "iotally: error: --live needs a display\n"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = run_case(c, display);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_TRUE(lines_match(result.out, c.out));
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(names_in(dir.path).empty()) << "a refused screenshot left a file";
}

}  // namespace
