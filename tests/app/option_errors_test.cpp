// SPDX-License-Identifier: MIT
// Option errors and the runs next to them, through the built program: the
// count "-n" takes, "-n 0", window options that a console run cannot
// honour, the driver's version, and an empty DISPLAY. Runs beside a real X
// server (the wrapper's DISPLAY), so that "with a display" means one that
// would open.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/text_pattern.h"

namespace {

enum class Display {
    none,   // DISPLAY unset
    empty,  // DISPLAY set to ""
    real,   // the wrapper's X server
};

enum class Writer {
    none,    // whatever the machine does
    busy,    // a process writing to the disk beside the run
    nobody,  // the run as nobody, which sees no process but its own
};

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    Display display;
    Writer writer;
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
        if (!matches_whole(lines[i], patterns[i]))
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
    std::vector<std::string> argv = iotally_argv(c.args);
    if (c.writer == Writer::nobody)
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return run_process(argv, options);
}

std::string invalid_top(const std::string& value) {
    return "iotally: error: invalid -n '" + value + "' (want a whole number from 0 to 1000000)\n";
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
        // "-n" takes digits only, 0 to 1000000, and says so before help,
        // logging or sampling, with a display or without.
        {"letters", {"-n", "abc"}, Display::none, Writer::none, 2, kNothing, invalid_top("abc")},
        {"negative", {"-n", "-3"}, Display::none, Writer::none, 2, kNothing, invalid_top("-3")},
        {"hexadecimal", {"-n", "0x10"}, Display::none, Writer::none, 2, kNothing, invalid_top("0x10")},
        {"past the int range", {"-n", "2147483648"}, Display::none, Writer::none, 2, kNothing,
         invalid_top("2147483648")},
        {"past the largest", {"-n", "1000001"}, Display::none, Writer::none, 2, kNothing, invalid_top("1000001")},
        {"trailing letter", {"-n", "5x"}, Display::real, Writer::none, 2, kNothing, invalid_top("5x")},
        {"an option as the count", {"-n", "--selftest"}, Display::none, Writer::none, 2, kNothing,
         invalid_top("--selftest")},
        {"before the driver's help", {"--logic", "run", "-n", "abc", "--help"}, Display::none, Writer::none, 2,
         kNothing, invalid_top("abc")},
        {"through --logic run", {"--logic", "run", "-n", "-1"}, Display::none, Writer::none, 2, kNothing,
         invalid_top("-1")},
        {"watch", {"--watch", "-n", "x"}, Display::none, Writer::none, 2, kNothing, invalid_top("x")},
        {"last word", {"-n"}, Display::none, Writer::none, 2, kNothing, "iotally: unknown option -n\n"},
        {"last word after a count", {"-n", "2", "-n"}, Display::real, Writer::none, 2, kNothing,
         "iotally: unknown option -n\n"},
        {"largest", {"-n", "1000000", "--interval", "0.1"}, Display::none, Writer::none, 0, kReport, ""},
        // No rows asked for: the total line, and the idle line only when
        // nothing moved.
        {"top 0 beside a writer", {"-n", "0", "--interval", "0.5"}, Display::none, Writer::busy, 0, {kTotal}, ""},
        {"top 0 with nothing moving", {"-n", "0", "--interval", "0.2", "--quiet"}, Display::none, Writer::nobody, 0,
         {"total disk I/O in sample: 0\\.0 B/s", "no process did disk I/O in the 0\\.2s sample window"}, ""},
        // A picture needs the window: a console run refuses it instead of
        // ending well without one.
        {"screenshot beside a count", {"-n", "3", "--screenshot", shot}, Display::real, Writer::none, 2, kNothing,
         kConsoleOnlyShot},
        {"screenshot of a watch", {"--watch", "--screenshot", shot}, Display::real, Writer::none, 2, kNothing,
         kConsoleOnlyShot},
        {"screenshot beside a count, no display", {"-n", "3", "--screenshot", shot}, Display::none, Writer::none, 2,
         kNothing, kShotNeedsDisplay},
        {"screenshot of a watch, no display", {"--watch", "--screenshot=" + shot}, Display::none, Writer::none, 2,
         kNothing, kShotNeedsDisplay},
        {"screenshot alone, no display", {"--screenshot", shot}, Display::none, Writer::none, 2, kNothing,
         kShotNeedsDisplay},
        {"screenshot, empty display", {"--screenshot", shot}, Display::empty, Writer::none, 2, kNothing,
         kShotNeedsDisplay},
        // One version.
        {"version", {"--version"}, Display::none, Writer::none, 0, {"iotally 1\\.0\\.0"}, ""},
        {"driver version", {"--logic", "run", "--version"}, Display::none, Writer::none, 0, {"iotally 1\\.0\\.0"},
         ""},
        // An empty DISPLAY names no server: a console run, as without one.
        {"empty display", {}, Display::empty, Writer::none, 0, kReport, ""},
        {"empty display, live", {"--live"}, Display::empty, Writer::none, 2, kNothing,
         "iotally: error: --live needs a display\n"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.writer == Writer::nobody && ::geteuid() != 0) {
            std::printf("skipped (needs root to run as nobody): %s\n", c.name);
            continue;
        }
        ProcessResult result;
        if (c.writer == Writer::busy) {
            DiskWriter writer("iot-top-zero");
            result = run_case(c, display);
        } else {
            result = run_case(c, display);
        }
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_TRUE(lines_match(result.out, c.out));
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(names_in(dir.path).empty()) << "a refused screenshot left a file";
}

}  // namespace
