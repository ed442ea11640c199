// SPDX-License-Identifier: MIT
// The built program run as a process: exit status and which stream carries
// what are part of its contract.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/app_expected_text.h"
#include "tests/app/console_log_events.h"
#include "tests/support/process_runner.h"

namespace {

// Each test hands run_cases a table of EntryCase rows. For every row, run_entry starts the program
// once as a separate process, and matches then judges stdout and stderr on their own, each against
// a StreamCheck whose mode is one of these values. A failure prints the mode as its number, from 0
// for Exact to 3 for Window, so reordering the values changes how such messages read.
enum class Match { Exact, Prefix, Contains, Window };

// The helpers below fill this by position, so the order of the fields matters. The three text
// modes read only text, and Window reads only window.
struct StreamCheck {
    Match match = Match::Exact;
    std::string text;
    double window = 0;
};

// With an empty text this demands a silent stream. An empty prefix or contains would accept any
// output, so rows that expect nothing on a stream use this one.
StreamCheck exact(std::string text) { return {Match::Exact, std::move(text)}; }
StreamCheck prefix(std::string text) { return {Match::Prefix, std::move(text)}; }
StreamCheck contains(std::string text) { return {Match::Contains, std::move(text)}; }
// A JSON report over this window asked for: its window_seconds, the time
// that really passed, is that or somewhat more, and far from any other.
StreamCheck json_window(double seconds) { return {Match::Window, "", seconds}; }

// Reads the number right after the first occurrence of the key. For output holding
// "window_seconds":0.104, and 0.1 asked, the value 0.104 lies in the accepted range from 0.1 up to
// but not including 0.6. A window of 1.0 would fail that same check.
bool has_window(const std::string& got, double asked) {
    const std::string key = "\"window_seconds\":";
    const std::size_t at = got.find(key);
    // This has to come before the offset arithmetic below, which would be meaningless with npos.
    if (at == std::string::npos) return false;
    // strtod stops at the first character that is no part of a number, so the rest of the report
    // does no harm. If no number follows the key it gives 0, which is below every window the
    // tables ask for, and the check fails.
    const double seconds = std::strtod(got.c_str() + at + key.size(), nullptr);
    // The readings themselves take time (more so sanitized, or beside
    // thousands of processes): half a second of room, still far from the
    // 1 s default and the 5 s logging interval the cases tell apart.
    return seconds >= asked && seconds < asked + 0.5;
}

// A display name nothing listens on, so opening it fails at once.
constexpr const char* kDeadDisplay = ":987";

// Rows are written by position, so a new field belongs at the end with a default, as env has, or
// every table must change. The name only labels failures.
struct EntryCase {
    const char* name;
    std::vector<std::string> args;
    const char* display;  // null: DISPLAY unset
    int exit_code;
    StreamCheck out;
    StreamCheck err;
    std::vector<std::pair<std::string, std::string>> env = {};
};

::testing::AssertionResult matches(const std::string& got, const StreamCheck& check) {
    bool ok = false;
    switch (check.match) {
        case Match::Exact: ok = got == check.text; break;
        // compare cuts the length down to what got holds, so output shorter than the wanted prefix
        // compares unequal and does not throw.
        case Match::Prefix: ok = got.compare(0, check.text.size(), check.text) == 0; break;
        case Match::Contains: ok = got.find(check.text) != std::string::npos; break;
        case Match::Window: ok = has_window(got, check.window); break;
    }
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    // The window is printed straight after the text in every mode, so a failed text check ends its
    // message with a 0 that is not part of the wanted output.
    return ::testing::AssertionFailure() << "got:\n" << got << "\nwanted (mode " << static_cast<int>(check.match)
                                         << "):\n" << check.text << check.window;
}

// Builds the environment first and then runs the program with the row's arguments.
ProcessResult run_entry(const EntryCase& c) {
    ProcessOptions options;
    // Settings inherited from the shell that runs the tests would otherwise change the results: a
    // QUARLE_THEME there is enough to turn a plain run into a window run or a theme error.
    options.unset_env = {"QUARLE_THEME", "QUARLE_RENDER_MODE", "QUARLE_ROUNDED", "QUARLE_NO_CACHE"};
    if (c.display != nullptr) {
        options.set_env.emplace_back("DISPLAY", c.display);
    } else {
        // A desktop session passes its own DISPLAY on, so a null display has to remove the
        // variable, not just leave it alone.
        options.unset_env.push_back("DISPLAY");
    }
    // Rows that set QUARLE_THEME have it both here and in unset_env, so they count on the set
    // value winning.
    options.set_env.insert(options.set_env.end(), c.env.begin(), c.env.end());
    options.timeout_seconds = 20.0;
    return run_process(iotally_argv(c.args), options);
}

// Rows run one after another in table order, which matters when several of them write to the same
// log. The checks are EXPECTs, so one failure hides neither the other checks of that row nor the
// rows after it.
void run_cases(const std::vector<EntryCase>& cases) {
    for (const EntryCase& c : cases) {
        const ProcessResult result = run_entry(c);
        EXPECT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\nstderr: " << result.err;
        EXPECT_TRUE(matches(result.out, c.out)) << c.name << " (stdout)";
        EXPECT_TRUE(matches(result.err, c.err)) << c.name << " (stderr)";
    }
}

// Errors of the common parser begin with "error: " and end with the whole help text, while the
// driver's begin with "iotally: " and carry no help. The exact match therefore also shows which of
// the two turned the words down.
std::string option_error(const std::string& message) { return "error: " + message + "\n" + kIotallyProgramHelp; }

const std::string kUnknownLogic = "iotally: unknown logic command\n";
const std::string kNoDisplay = "iotally: cannot open display\n";
// Only the start of a live report can be matched, since the figures after it depend on the
// machine.
const std::string kReportStart = "total disk I/O in sample: ";

// The rows with a dead display also show that these answers come before any attempt to open it:
// they exit with 0 and leave stderr empty. When "--theme" and "--help" are both given, the listing
// wins.
TEST(EntryProcess, HelpVersionAndThemeListing) {
    run_cases({
        {"help", {"--help"}, nullptr, 0, exact(kIotallyProgramHelp), exact("")},
        {"short help", {"-h"}, kDeadDisplay, 0, exact(kIotallyProgramHelp), exact("")},
        {"version", {"--version"}, nullptr, 0, exact("iotally 1.0.0\n"), exact("")},
        {"bare theme", {"--theme"}, kDeadDisplay, 0, exact(kThemeListing), exact("")},
        {"theme then help", {"--theme", "--help"}, nullptr, 0, exact(kThemeListing), exact("")},
        {"help despite bad env theme", {"--help"}, nullptr, 0, exact(kIotallyProgramHelp), exact(""),
         {{"QUARLE_THEME", "bogus"}}},
    });
}

// All of these exit with 2 and print nothing on stdout. Theme names are case sensitive, so "Nord"
// fails where "nord" is accepted, and 199x150 misses only the smallest width, by one.
TEST(EntryProcess, OptionAndThemeErrors) {
    run_cases({
        {"unknown theme", {"--theme", "Nord"}, nullptr, 2, exact(""),
         exact("error: unknown theme 'Nord'\n" + std::string(kThemeListing))},
        {"empty theme", {"--theme="}, nullptr, 2, exact(""), exact("error: unknown theme ''\n" + std::string(kThemeListing))},
        {"unknown env theme", {"--logic", "mock"}, nullptr, 2, exact(""),
         exact("error: unknown theme 'bogus'\n" + std::string(kThemeListing)), {{"QUARLE_THEME", "bogus"}}},
        {"unknown option", {"--bogus"}, nullptr, 2, exact(""), exact(option_error("unknown option --bogus"))},
        {"double dash", {"--"}, nullptr, 2, exact(""), exact(option_error("unknown option --"))},
        {"selftest with letters", {"--selftestx"}, nullptr, 2, exact(""),
         exact(option_error("unknown option --selftestx"))},
        {"small geometry", {"--geometry", "199x150"}, nullptr, 2, exact(""),
         exact(option_error("invalid --geometry '199x150' (want WxH, 200x150..7680x4320)"))},
        {"interval zero", {"--interval", "0"}, nullptr, 2, exact(""),
         exact(option_error("invalid --interval '0' (must be a number > 0)"))},
        {"interval last", {"-n", "1", "--interval"}, nullptr, 2, exact(""), exact(option_error("--interval needs seconds"))},
        {"logging last", {"--logging"}, nullptr, 2, exact(""), exact(option_error("--logging needs a file"))},
        {"screenshot empty", {"--screenshot="}, nullptr, 2, exact(""), exact(option_error("--screenshot needs a file"))},
    });
}

// "--logic" counts only while the common parser is still reading: after "-n 2" it reaches the
// driver as an ordinary word and is refused. "mock" ignores the words after it, while "run" passes
// them on to the driver.
TEST(EntryProcess, LogicCommands) {
    run_cases({
        {"logic alone", {"--logic"}, nullptr, 2, exact(""), exact(kUnknownLogic)},
        {"logic unknown", {"--logic", "bogus"}, nullptr, 2, exact(""), exact(kUnknownLogic)},
        {"logic capital", {"--logic", "Mock"}, kDeadDisplay, 2, exact(""), exact(kUnknownLogic)},
        {"logic mock", {"--logic", "mock"}, nullptr, 0, exact(kExampleReport), exact("")},
        {"logic mock extra words", {"--logic", "mock", "--bogus"}, kDeadDisplay, 0, exact(kExampleReport), exact("")},
        {"logic selftest", {"--logic", "selftest"}, nullptr, 0, contains("\nselftest: ok ("), exact("")},
        {"logic run window option", {"--logic", "run", "--theme", "x"}, nullptr, 2, exact(""),
         exact("iotally: error: console-only app: GUI option --theme is not supported\n")},
        {"logic run driver help", {"--logic", "run", "--help"}, nullptr, 0,
         prefix("iotally - processes doing the most disk I/O right now\n"), exact("")},
        {"logic run driver version", {"--logic", "run", "--version"}, nullptr, 0, exact("iotally 1.0.0\n"), exact("")},
        {"logic run with nothing after it", {"--logic", "run"}, kDeadDisplay, 0, prefix(kReportStart), exact("")},
        {"logic run sample", {"--logic", "run", "-n", "0", "--interval", "0.1", "--format", "json"}, kDeadDisplay, 0,
         json_window(0.1), exact("")},
        {"logic after a positional", {"-n", "2", "--logic", "mock"}, nullptr, 2, exact(""),
         exact("iotally: unknown option --logic\n")},
        {"logic= prefix goes to the driver", {"--logic=mock"}, nullptr, 2, exact(""),
         exact("iotally: unknown option --logic=mock\n")},
    });
}

// The reported window shows which form of the interval reached the driver. "--interval 0.2" is
// handed back and gives 0.2, but "--interval=0.1" is kept as a logging setting, so the driver
// samples for its default of 1 second.
TEST(EntryProcess, ConsoleRunsAndIntervalPairs) {
    run_cases({
        {"top-level selftest", {"--selftest"}, kDeadDisplay, 0, contains("\nselftest: ok ("), exact("")},
        {"selftest= goes to the driver", {"--selftest=1"}, nullptr, 2, exact(""),
         exact("iotally: unknown option --selftest=1\n")},
        {"interval pair handed back", {"-n", "0", "--interval", "0.2", "--format", "json"}, kDeadDisplay, 0,
         json_window(0.2), exact("")},
        {"interval pair first", {"--interval", "0.1", "-n", "0", "--format", "json"}, nullptr, 0, json_window(0.1),
         exact("")},
        {"attached interval stays a logging setting", {"-n", "0", "--interval=0.1", "--format", "json"}, nullptr, 0,
         json_window(1.0), exact("")},
        {"attached interval alone", {"--interval=0.1"}, nullptr, 0, prefix(kReportStart), exact("")},
        {"positional word", {"foo"}, nullptr, 2, exact(""), exact("iotally: unknown option foo\n")},
        {"a window option no longer holds the pair back",
         {"--fullscreen", "-n", "0", "--interval", "0.1", "--format", "json"}, nullptr, 0, json_window(0.1),
         exact("")},
    });
}

// The dead display makes the choice visible without a real window: a window run exits with 1 and
// the display error, a console run exits with 0 and a report.
TEST(EntryProcess, NoArgumentsDependsOnTheDisplay) {
    run_cases({
        {"no display", {}, nullptr, 0, prefix(kReportStart), exact("")},
        {"dead display", {}, kDeadDisplay, 1, exact(""), exact(kNoDisplay)},
        {"attached interval opens the window", {"--interval=0.1"}, kDeadDisplay, 1, exact(""), exact(kNoDisplay)},
        {"theme with interval opens the window", {"--theme", "nord", "--interval", "0.2"}, kDeadDisplay, 1, exact(""),
         exact(kNoDisplay)},
        {"env theme opens the window", {}, kDeadDisplay, 1, exact(""), exact(kNoDisplay), {{"QUARLE_THEME", "nord"}}},
    });
}

// Differs from kConsoleHeader by lacking the two completed columns, which is what lets the console
// run recognise a file that is not its own.
const std::string kFrameHeader = "timestamp,app,event,disk_read_sectors,disk_write_sectors";

TEST(EntryProcess, TopLevelLoggingInAConsoleRun) {
    const TempDir dir("iotally-entry-log");
    const std::string log = dir.path + "/io.csv";
    const std::string frame = dir.path + "/frame.csv";
    const std::string frame_content = kFrameHeader + "\n2024-05-01T12:00:07Z,iotally,sample,1,2\n";
    // The file must exist before the runs, because the last row is about refusing a file that
    // already has another header.
    write_file(frame, frame_content);
    run_cases({
        {"log and pair handed back", {"--logging", log, "-n", "0", "--interval", "0.1", "--format", "json"}, nullptr, 0,
         json_window(0.1), exact("")},
        {"log alone logs one sample", {"--logging", log}, nullptr, 0, prefix(kReportStart), exact("")},
        {"with a display the log is the window's", {"--logging", log}, kDeadDisplay, 1, exact(""), exact(kNoDisplay)},
        {"the console refuses the window's file", {"--logging", frame, "-n", "0", "--interval", "0.1"}, nullptr, 2,
         exact(""),
         exact("iotally: error: logging file " + frame + " exists with different header '" + kFrameHeader +
               "', expected '" + kConsoleHeader + "'; refusing to append/truncate\n")},
    });
    // Two console runs append to the same log, each leaving a sample and a shutdown. The header is
    // written once, as a second one would come back as a "bad: " entry, and the window run between
    // the refusal and those two adds no row.
    EXPECT_EQ(console_events(log), (std::vector<std::string>{"sample", "shutdown", "sample", "shutdown"}));
    // Refusing must leave the file exactly as it was, with nothing appended or cut.
    EXPECT_EQ(read_file(frame), frame_content);
}

// "--live" is a window option that never falls back to a console sample.
TEST(EntryProcess, LiveAsksForTheWindow) {
    // Without a display this message comes first, even when "-n 3" is also given. The refusal
    // exits with 2, unlike a display that is set but cannot be opened, which exits with 1.
    const std::string needs_display = "iotally: error: --live needs a display\n";
    const std::string console_only = "iotally: error: console-only app: GUI option --live is not supported\n";
    run_cases({
        {"no display", {"--live"}, nullptr, 2, exact(""), exact(needs_display)},
        {"no display with a theme", {"--theme", "nord", "--live"}, nullptr, 2, exact(""), exact(needs_display)},
        {"no display with driver options", {"--live", "-n", "3"}, nullptr, 2, exact(""), exact(needs_display)},
        {"dead display", {"--live"}, kDeadDisplay, 1, exact(""), exact(kNoDisplay)},
        {"driver options beside the window", {"--live", "-n", "3"}, kDeadDisplay, 2, exact(""), exact(console_only)},
        {"passed verbatim to the driver", {"--logic", "run", "--live"}, nullptr, 2, exact(""), exact(console_only)},
        {"live= is no option", {"--live=1"}, nullptr, 2, exact(""), exact(option_error("unknown option --live=1"))},
    });
}

}  // namespace
