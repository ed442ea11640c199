// SPDX-License-Identifier: MIT
// The window's output files under attack and misuse: a link planted where
// the frame log or the screenshot goes, a pipe (which must not hang the
// run), a device node and a path ending in "/" are refused with their
// reason and left as they were; a refused log ends the run before any
// window shows; and one file named by both --screenshot and --logging is
// refused before anything is written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/window_test_support.h"
#include "tests/support/planted_paths.h"

namespace {

constexpr const char* kFrameHeader = "timestamp,app,event,disk_read_sectors,disk_write_sectors";

// Runs the program on each argument list at once and collects the results;
// a run that hangs is killed at the bound and shows as timed out.
std::vector<ProcessResult> run_all(Display* d, const std::vector<std::vector<std::string>>& runs, bool windows) {
    std::vector<RunningProcess> started;
    std::vector<Window> seen;
    for (const std::vector<std::string>& args : runs) {
        started.push_back(start_process(iotally_argv(args)));
        // A covered window would capture as black: each gets a place.
        if (windows) {
            EXPECT_NE(find_and_place(d, seen), 0u) << testing::PrintToString(args);
        }
    }
    std::vector<ProcessResult> results;
    for (RunningProcess& p : started) results.push_back(wait_process(p, 20.0));
    return results;
}

class WindowOutputFiles : public ::testing::Test {
protected:
    TestDisplay x;
    Display* d = x.display;
};

TEST_F(WindowOutputFiles, FrameLogOnPlantedPathsEndsTheRunBeforeTheWindowShows) {
    const PlantedPaths planted;
    MapWatcher watcher;
    std::vector<std::vector<std::string>> runs;
    for (const PlantedPath& p : planted.paths) runs.push_back({"--logging", p.path, "--interval", "0.3"});
    const std::vector<ProcessResult> results = run_all(d, runs, false);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const PlantedPath& p = planted.paths[i];
        SCOPED_TRACE(p.kind);
        EXPECT_FALSE(results[i].timed_out) << "the run hung";
        EXPECT_EQ(results[i].exit_code, 2);
        EXPECT_EQ(results[i].err, "error: cannot open logging file " + p.path + ": " + p.reason + "\n");
    }
    EXPECT_EQ(watcher.maps(), 0) << "a window was mapped";
    EXPECT_EQ(planted.changes(), "");
}

TEST_F(WindowOutputFiles, ScreenshotOnPlantedPathsIsRefused) {
    const PlantedPaths planted;
    std::vector<std::vector<std::string>> runs;
    for (const PlantedPath& p : planted.paths) runs.push_back({"--screenshot", p.path, "--geometry", "300x200"});
    const std::vector<ProcessResult> results = run_all(d, runs, true);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const PlantedPath& p = planted.paths[i];
        SCOPED_TRACE(p.kind);
        EXPECT_FALSE(results[i].timed_out) << "the run hung";
        EXPECT_EQ(results[i].exit_code, 1);
        EXPECT_EQ(results[i].err, "error: cannot write screenshot " + p.path + ": " + p.reason + "\n");
    }
    EXPECT_EQ(planted.changes(), "");
}

// The attack as it happens: nobody links a name in its own directory to
// a file of root's, and root runs the window with that name.
TEST_F(WindowOutputFiles, RootRunLeavesWhatNobodysLinkPointsTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as nobody";
    const NobodysLink log_attack("io.csv");
    const NobodysLink shot_attack("shot.png");
    ASSERT_TRUE(log_attack.planted && shot_attack.planted);
    const std::vector<ProcessResult> logged = run_all(d, {{"--logging", log_attack.link}}, false);
    const std::vector<ProcessResult> shot = run_all(d, {{"--screenshot", shot_attack.link, "--geometry", "300x200"}}, true);
    EXPECT_EQ(logged[0].exit_code, 2);
    EXPECT_EQ(logged[0].err, "error: cannot open logging file " + log_attack.link + ": Not a regular file\n");
    EXPECT_EQ(shot[0].exit_code, 1);
    EXPECT_EQ(shot[0].err, "error: cannot write screenshot " + shot_attack.link + ": Not a regular file\n");
    EXPECT_EQ(log_attack.changes(), "");
    EXPECT_EQ(shot_attack.changes(), "");
}

TEST_F(WindowOutputFiles, OneFileForScreenshotAndLogIsRefused) {
    const TempDir dir("iotally-twice");
    const std::string log = dir / "io.csv";
    const std::string old = std::string(kFrameHeader) + "\n2024-05-01T12:00:07Z,iotally,sample,1,2\n";
    write_file(log, old);
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(::link(log.c_str(), (dir / "hard.csv").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {log, log},
        {dir.path + "/./d/../io.csv", log},
        {dir / "hard.csv", log},
        {dir / "new.png", dir / "d/../new.png"},  // neither exists yet
    };
    MapWatcher watcher;
    std::vector<std::vector<std::string>> runs;
    for (const auto& [screenshot, logging] : spellings)
        runs.push_back({"--screenshot", screenshot, "--logging", logging, "--interval", "0.3"});
    const std::vector<ProcessResult> results = run_all(d, runs, false);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(runs[i]));
        EXPECT_EQ(results[i].exit_code, 2);
        EXPECT_EQ(results[i].err, "error: --screenshot and --logging name the same file\n");
    }
    EXPECT_EQ(watcher.maps(), 0) << "a window was mapped";
    EXPECT_EQ(read_file(log), old);
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"d", "hard.csv", "io.csv"}));
}

}  // namespace
