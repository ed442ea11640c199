// SPDX-License-Identifier: MIT
// The options of --record and --replay through the built program: their
// errors, exit 2 in the driver's first pass, at top level and after
// "--logic run", before anything is made on disk; what goes with which
// mode; and both forms of each at top level.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

// Runs the built program as a child process and judges it by exit code, output text and the files
// it leaves behind. The tests share no state: each makes a temporary directory and passes its path
// here as the working directory, so a relative name such as io.db lands there. Within a test,
// successive runs share that directory, which lets one run see what an earlier one wrote. DISPLAY
// and TERM are unset so that results do not depend on the session in which the tests are started.
ProcessResult run_iotally(const std::vector<std::string>& args, const std::string& dir) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM"};
    options.timeout_seconds = 20;
    options.working_dir = dir;
    return run_process(iotally_argv(args), options);
}

// Table-driven: each row is one command line and the exact error it must give. The rows share a
// directory that has to stay empty, so a file left by one row also fails the rows after it.
TEST(RecordingOptions, ErrorsExitTwoAndMakeNothing) {
    TempDir dir("iotally-options");
    // These four endings belong to values that were given but rejected. A missing value is worded
    // differently ("needs a value (...)"), so those rows spell out their message in full.
    const std::string keep = "(want a duration like 12h or 7d)";
    const std::string size = "(want a size like 500M or 1G, at least 64K)";
    const std::string percent = "(want a percentage from 0 to 100)";
    const std::string time = "(want HH:MM, or ISO 8601 with Z or an offset)";
    // err holds the message without its final newline, which the loop adds before comparing.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Rows run from missing or bad values, through options given without their mode, to options
    // that clash. Near misses mark the limits: "12" has no unit, "0d" is zero, 1K is under the 64K
    // minimum, and 2026-12-22T03:00 has a date but no Z or offset. In "--max-size --keep" the next
    // option is not taken as the value, so the value counts as missing, while the attached
    // "--detail-above=-1" does deliver -1 and fails on range.
    const std::vector<Case> cases = {
        {{"--record"}, "iotally: error: --record needs a file"},
        {{"--record", "--count", "2"}, "iotally: error: --record needs a file"},
        {{"--replay="}, "iotally: error: --replay needs a file"},
        {{"--record", "io.db", "--keep"}, "iotally: error: --keep needs a value (a duration like 12h or 7d)"},
        {{"--record", "io.db", "--keep", "X"}, "iotally: error: invalid --keep 'X' " + keep},
        {{"--record", "io.db", "--keep=1.5h"}, "iotally: error: invalid --keep '1.5h' " + keep},
        {{"--record", "io.db", "--keep", "0d"}, "iotally: error: invalid --keep '0d' " + keep},
        {{"--logic", "run", "--record", "io.db", "--keep", "12"}, "iotally: error: invalid --keep '12' " + keep},
        {{"--record", "io.db", "--max-size", "--keep"}, "iotally: error: --max-size needs a value (a size like 500M or 1G)"},
        {{"--record", "io.db", "--max-size", "1T"}, "iotally: error: invalid --max-size '1T' " + size},
        {{"--record", "io.db", "--max-size=1K"}, "iotally: error: invalid --max-size '1K' " + size},
        {{"--record", "io.db", "--detail-above", "200"}, "iotally: error: invalid --detail-above '200' " + percent},
        {{"--record", "io.db", "--detail-above=-1"}, "iotally: error: invalid --detail-above '-1' " + percent},
        {{"--replay", "io.db", "--from", "yesterday"}, "iotally: error: invalid --from 'yesterday' " + time},
        {{"--replay", "io.db", "--to=25:00"}, "iotally: error: invalid --to '25:00' " + time},
        {{"--replay", "io.db", "--from", "2026-12-22T03:00"}, "iotally: error: invalid --from '2026-12-22T03:00' " + time},
        {{"--replay", "io.db", "--to"}, "iotally: error: --to needs a value (HH:MM, or ISO 8601 with Z or an offset)"},
        {{"--keep", "7d"}, "iotally: error: --keep needs --record FILE"},
        {{"--watch", "--max-size", "1G"}, "iotally: error: --max-size needs --record FILE"},
        {{"--replay", "io.db", "--detail-above", "5"}, "iotally: error: --detail-above needs --record FILE"},
        {{"--from", "03:00"}, "iotally: error: --from needs --replay FILE"},
        {{"--logic", "run", "--info"}, "iotally: error: --info needs --replay FILE"},
        {{"--record", "io.db", "--to", "03:00"}, "iotally: error: --to needs --replay FILE"},
        {{"--record", "a.db", "--replay", "b.db"}, "iotally: error: --record and --replay cannot be combined"},
        {{"--replay", "io.db", "--from", "2026-12-22T04:00Z", "--to", "2026-12-22T03:00Z"},
         "iotally: error: --from is after --to"},
        {{"--record", "io.db", "--format", "json"}, "iotally: error: --record cannot be combined with --format"},
        {{"--record", "io.db", "--output", "x"}, "iotally: error: --record cannot be combined with --output"},
        {{"--record", "io.db", "-n", "5"}, "iotally: error: --record cannot be combined with -n"},
        {{"--record", "io.db", "--sort", "read"}, "iotally: error: --record cannot be combined with --sort"},
        {{"--record", "io.db", "--all"}, "iotally: error: --record cannot be combined with --all"},
        {{"--record", "io.db", "--accumulate"}, "iotally: error: --record cannot be combined with --accumulate"},
        {{"--record", "io.db", "--group", "unit"}, "iotally: error: --record cannot be combined with --group"},
        {{"--record", "io.db", "--selftest"}, "iotally: error: --record cannot be combined with --selftest"},
        {{"--logic", "run", "--record", "io.db", "--logging", "io.csv"},
         "iotally: error: --record cannot be combined with --logging"},
        {{"--replay", "io.db", "--count", "3"}, "iotally: error: --replay cannot be combined with --count"},
        {{"--replay", "io.db", "--watch"}, "iotally: error: --replay cannot be combined with --watch"},
        {{"--replay", "io.db", "--interval", "2"}, "iotally: error: --replay cannot be combined with --interval"},
        {{"--replay", "io.db", "--logging", "io.csv"}, "iotally: error: --replay cannot be combined with --logging"},
        {{"--replay", "io.db", "--info", "--from", "03:00"}, "iotally: error: --info cannot be combined with --from"},
        {{"--replay", "io.db", "--info", "--format", "csv"}, "iotally: error: --info cannot be combined with --format"},
        {{"--replay", "io.db", "--format", "prometheus"},
         "iotally: error: --format prometheus with --replay needs --from and --to"},
        {{"--replay", "io.db", "--format", "prometheus", "--from", "03:00"},
         "iotally: error: --format prometheus with --replay needs --from and --to"},
    };
    for (const Case& c : cases) {
        // Adds the row's arguments to a failure message; without it, the expectations below would
        // not tell which row failed.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run_iotally(c.args, dir.path);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        // Compares the whole of stderr, so extra text such as a usage hint or a second error fails
        // the row too.
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_TRUE(names_in(dir.path).empty()) << "an option error made a file";
    }
}

// Each option in both forms at top level, and after "--logic run".
TEST(RecordingOptions, BothFormsAtTopLevelAndAfterLogicRun) {
    // The three recordings below write to the same io.db here, and the replays then read it, so
    // the order of the runs matters.
    TempDir dir("iotally-forms");
    // Two windows at a 0.1 second interval keep the run short while giving the replays a known
    // number to look for.
    const ProcessResult attached = run_iotally(
        {"--record=io.db", "--keep=2h", "--max-size=64M", "--detail-above=50", "--interval", "0.1", "--count", "2"},
        dir.path);
    // A fatal check, because the window totals below hold only if every recording succeeded.
    ASSERT_EQ(attached.exit_code, 0) << attached.err;
    // Recording to an existing file adds to it: after this run io.db holds 2 + 2 = 4 windows.
    const ProcessResult separate = run_iotally({"--record", "io.db", "--keep", "2h", "--max-size", "64M",
                                                "--detail-above", "50", "--interval", "0.1", "--count", "2"},
                                               dir.path);
    ASSERT_EQ(separate.exit_code, 0) << separate.err;
    // Adds the fifth window, and does so with --keep 1d on a file recorded so far with 2h.
    const ProcessResult logic = run_iotally(
        {"--logic", "run", "--record", "io.db", "--keep", "1d", "--interval", "0.1", "--count", "1"}, dir.path);
    ASSERT_EQ(logic.exit_code, 0) << logic.err;
    // The element type is written out because a range-for cannot deduce it from nested braces
    // alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--replay=io.db", "--info"}, std::vector<std::string>{"--replay", "io.db", "--info"},
          std::vector<std::string>{"--logic", "run", "--replay", "io.db", "--info"}}) {
        const ProcessResult info = run_iotally(args, dir.path);
        EXPECT_EQ(info.exit_code, 0) << info.err;
        // 2 + 2 + 1 = 5 windows. The newline in the pattern stops a larger number such as 50 from
        // matching. Each pass expects the same total, so a replay must not add windows.
        EXPECT_NE(info.out.find("windows: 5\n"), std::string::npos) << info.out;
    }
    // The range from 2000 to 2100 is wide enough to take in windows stamped with the current time,
    // so the count does not depend on when the test runs.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--replay", "io.db", "--from=2000-01-01T00:00Z", "--to=2100-01-01T00:00Z"},
          std::vector<std::string>{"--replay", "io.db", "--from", "2000-01-01T00:00Z", "--to", "2100-01-01T00:00Z"}}) {
        const ProcessResult range = run_iotally(args, dir.path);
        EXPECT_EQ(range.exit_code, 0) << range.err;
        // The pattern spans a line break, which ties the count to the end of one line and the
        // total to the start of the next. The leading comma and space keep 15 from passing as 5.
        EXPECT_NE(range.out.find(", 5 windows\ntotal disk I/O in sample: "), std::string::npos) << range.out;
    }
}

// Both the top-level help and that of "--logic run" must carry the same section heading and option
// lines.
TEST(RecordingOptions, HelpTextsNameThem) {
    TempDir dir("iotally-help");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--logic", "run", "--help"}}) {
        const ProcessResult help = run_iotally(args, dir.path);
        EXPECT_EQ(help.exit_code, 0);
        // The newlines on both sides require the heading to stand on a line of its own.
        EXPECT_NE(help.out.find("\nrecording options (console, with or without a display):\n"), std::string::npos)
            << help.out;
        // Each string is padded to 25 characters, the column where the descriptions start.
        // "--detail-above PERCENT" is the longest, with one space to spare, so a longer option
        // that shifts the column means changing all of these strings.
        for (const char* line : {"  --record FILE          ", "  --replay FILE          ", "  --keep DURATION        ",
                                 "  --max-size SIZE        ", "  --detail-above PERCENT ", "  --from TIME            ",
                                 "  --to TIME              ", "  --info                 "})
            EXPECT_NE(help.out.find(line), std::string::npos) << line;
    }
}

}  // namespace
