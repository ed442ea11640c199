// SPDX-License-Identifier: MIT
// The built program's console output files under attack and misuse: a
// link planted where the log or the report goes, a pipe (which must not
// hang the run), a device node and a path ending in "/" are refused with
// their reason and left as they were; a log whose last line lacks its
// line feed stays readable run after run; one file named by both --output
// and --logging is refused before anything is written; and a run that
// ends on a bad option leaves no row in its log.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/console_log_events.h"
#include "tests/support/planted_paths.h"
#include "tests/support/process_runner.h"

namespace {

using Args = std::vector<std::string>;

// Bounded, so that a run stuck on a pipe fails the test instead of hanging.
ProcessResult run_console(const Args& args) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "QUARLE_THEME"};
    options.timeout_seconds = 20.0;
    return run_process(iotally_argv(args), options);
}

// One output option with the message that refuses a path, and the status.
struct OutputOption {
    const char* name;
    Args (*args)(const std::string& path);
    std::string (*message)(const std::string& path, const std::string& reason);
    int status;
};

const OutputOption kOptions[] = {
    {"--logging", [](const std::string& p) { return Args{"-n", "1", "--interval", "0.1", "--logging", p}; },
     [](const std::string& p, const std::string& r) { return "iotally: error: cannot open logging file " + p + ": " + r; },
     2},
    {"--logging in a watch",
     [](const std::string& p) { return Args{"--count", "1", "--interval", "0.1", "--logging", p}; },
     [](const std::string& p, const std::string& r) { return "iotally: error: cannot open logging file " + p + ": " + r; },
     2},
    {"--output", [](const std::string& p) { return Args{"--interval", "0.1", "--format", "json", "--output", p}; },
     [](const std::string& p, const std::string& r) { return "iotally: error: cannot write output file " + p + ": " + r; },
     1},
};

TEST(OutputFiles, PlantedPathsAreRefusedAndLeftAsTheyWere) {
    for (const OutputOption& option : kOptions) {
        const PlantedPaths planted;
        for (const PlantedPath& p : planted.paths) {
            SCOPED_TRACE(std::string(option.name) + " on a " + p.kind);
            const ProcessResult r = run_console(option.args(p.path));
            EXPECT_FALSE(r.timed_out) << "the run hung";
            EXPECT_EQ(r.exit_code, option.status);
            EXPECT_EQ(r.err, option.message(p.path, p.reason) + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(planted.changes(), "");
        }
    }
}

// The attack as it happens: nobody links a name in its own directory to
// a file of root's, and root runs with that name.
TEST(OutputFiles, RootRunLeavesWhatNobodysLinkPointsTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as nobody";
    for (const OutputOption& option : kOptions) {
        SCOPED_TRACE(option.name);
        const NobodysLink attack("io.csv");
        ASSERT_TRUE(attack.planted);
        const ProcessResult r = run_console(option.args(attack.link));
        EXPECT_EQ(r.exit_code, option.status);
        EXPECT_EQ(r.err, option.message(attack.link, "Not a regular file") + "\n");
        EXPECT_EQ(attack.changes(), "");
    }
}

// A log whose header, or last row, has no line feed: the next run adds
// one before its rows, so the run after it still accepts the file.
TEST(OutputFiles, LogWithoutFinalLineFeedStaysReadable) {
    const TempDir dir("iotally-glued");
    const std::string old_row = "2024-05-01T12:00:07Z,iotally,sample,,,,";
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {kConsoleHeader, {}},
        {kConsoleHeader + "\n" + old_row, {"sample"}},
    };
    for (const auto& [content, old_events] : cases) {
        SCOPED_TRACE(content);
        const std::string log = dir / "io.csv";
        write_file(log, content);
        for (int run = 0; run < 2; ++run) {
            const ProcessResult r = run_console({"-n", "1", "--interval", "0.1", "--logging", log});
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        std::vector<std::string> events = old_events;
        events.insert(events.end(), {"sample", "shutdown", "sample", "shutdown"});
        EXPECT_EQ(console_events(log), events);
        EXPECT_EQ(read_file(log).compare(0, content.size(), content), 0);
    }
}

TEST(OutputFiles, OneFileForOutputAndLogIsRefused) {
    const TempDir dir("iotally-twice");
    const std::string log = dir / "io.csv";
    const std::string old = kConsoleHeader + "\n2024-05-01T12:00:07Z,iotally,sample,,,,\n";
    write_file(log, old);
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(::link(log.c_str(), (dir / "hard.csv").c_str()), 0);
    ASSERT_EQ(::symlink(".", (dir / "here").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {log, log},
        {log, dir.path + "/./d/../io.csv"},
        {log, dir / "hard.csv"},
        {log, dir / "here/io.csv"},
        {dir / "here/io.csv", log},
        {dir / "new.csv", dir / "d/../new.csv"},  // neither exists yet
    };
    for (const auto& [logging, output] : spellings) {
        for (const char* format : {"csv", "json"}) {
            SCOPED_TRACE(logging + " and " + output + " as " + format);
            const ProcessResult r = run_console({"--logging", logging, "--output", output, "--format", format});
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.err, "iotally: error: --output and --logging name the same file\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_file(log), old);
            EXPECT_FALSE(std::filesystem::exists(dir / "new.csv"));
        }
    }
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"d", "hard.csv", "here", "io.csv"}));
}

// A run that ends on an option it refuses has sampled nothing: the log is
// neither made nor written, in a one-shot run and in a watch alike.
TEST(OutputFiles, OptionErrorLeavesNoRow) {
    const TempDir dir("iotally-refused");
    const std::string fresh = dir / "u.csv";
    const std::string kept = dir / "kept.csv";
    const std::string old = kConsoleHeader + "\n2024-05-01T12:00:07Z,iotally,sample,,,,\n";
    write_file(kept, old);
    const std::pair<Args, std::string> runs[] = {
        {{"-n", "2", "--logging", fresh, "-q"}, "-q"},
        {{"--logging", kept, "-n", "2", "stray"}, "stray"},
        {{"--watch", "--logging", fresh, "-q"}, "-q"},
        {{"--count", "2", "--logging", kept, "-x"}, "-x"},
    };
    for (const auto& [args, bad] : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult r = run_console(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("unknown option " + bad), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_EQ(read_file(kept), old);
    }
}

}  // namespace
