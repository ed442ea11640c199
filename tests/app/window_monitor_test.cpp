// SPDX-License-Identifier: MIT
// The monitor thread of the built program: the screenshot after the window
// settles, the CSV frame log with its pace and its shutdown row, SIGINT and
// SIGTERM, a refused log file, a huge logging interval, and closing the
// window while the screenshot is still pending. Runs under ThreadSanitizer
// too, where a race would show on the child's stderr.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/window_test_support.h"
#include "tests/draw/png_decode.h"
#include "tests/support/text_pattern.h"

namespace {

// Each test starts the program as a child process on the fixture's display, steers it with
// signals, close messages or its own two-second capture, and then checks its exit status, its
// stderr and the files it left. Tests with several runs start them all before collecting any, so
// that their waits overlap. A log is read while its run is alive to judge the pace, and again
// after the exit, when the shutdown row must be there.
constexpr const char* kFrameHeader = "timestamp,app,event,disk_read_sectors,disk_write_sectors";

// The app name before the event ties the match to the event column, so the header line is not
// counted.
std::size_t rows_with(const std::vector<std::string>& lines, const std::string& event) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(",iotally," + event) != std::string::npos;
    }));
}

// Header first, sample rows with two counters, one shutdown row last.
void expect_frame_log(const std::string& path, std::size_t min_samples, std::size_t max_samples) {
    const std::vector<std::string> lines = split_lines(read_file(path));
    // Guards front() and back() below. ASSERT leaves only this helper, so the calling test carries
    // on after a failure here.
    ASSERT_GE(lines.size(), 2u) << path;
    EXPECT_EQ(lines.front(), kFrameHeader);
    const TextPattern sample(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,iotally,sample,\d+,\d+)");
    // The shutdown row keeps both counter columns but leaves them empty, hence the two commas at
    // its end.
    const TextPattern shutdown(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,iotally,shutdown,,)");
    // Skips the header and the last row. Writing i + 1 < size avoids subtracting from an unsigned
    // size.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_TRUE(matches_whole(lines[i], sample)) << lines[i];
    EXPECT_TRUE(matches_whole(lines.back(), shutdown)) << lines.back();
    EXPECT_EQ(rows_with(lines, "shutdown"), 1u);
    const std::size_t samples = rows_with(lines, "sample");
    EXPECT_GE(samples, min_samples) << path;
    EXPECT_LE(samples, max_samples) << path;
}

// A race shows as a ThreadSanitizer report in the child's stderr, so this needs the result of a
// finished run. A run that hung fails here too.
void expect_no_race(const ProcessResult& r) {
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    EXPECT_FALSE(r.timed_out);
}

// Adds user and system time from /proc, which counts clock ticks: at 100 ticks a second, 20 + 10
// ticks are 0.3 s. The line is split at white space, so the field numbers hold only while the
// program's name has no space in it. Gives -1 when there are fewer than 15 fields.
double cpu_seconds(int pid) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    std::vector<std::string> fields;
    while (in >> field) fields.push_back(field);
    if (fields.size() < 15) return -1;
    // utime and stime, fields 14 and 15, after the parenthesised name.
    return (std::stod(fields[13]) + std::stod(fields[14])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Any pixel other than the plain window background.
bool has_ink(const Pixels& pixels) {
    // Pixels are packed as 0xRRGGBB. An empty grab has no ink, so a caller that polls keeps
    // waiting.
    for (std::uint32_t v : pixels.rgb)
        if (v != 0xFFFFFFu) return true;
    return false;
}

void wait_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

class WindowMonitorTest : public ::testing::Test {
protected:
    TestDisplay x;
    // Must stay below x, because members are initialised in the order they are declared.
    Display* d = x.display;
    std::string dir = make_temp_dir("iotally-monitor");
    // The files of a failed test are kept so they can be looked at.
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }
};

TEST_F(WindowMonitorTest, ScreenshotIsAPngOfTheWindow) {
    // The test does not create the shots directory, so it passes only if the program does.
    const std::string path = dir + "/shots/window.png";
    RunningProcess p = start_process(iotally_argv({"--screenshot", path}));
    const Window w = find_top_level(d, kWindowTitle, 15.0);
    ASSERT_NE(w, 0u);
    // The program captures and exits two seconds after it starts; on a slow
    // (or sanitised) run the checks below could lose that race. The status
    // line is drawn last, so once it shows ink the frame is complete and the
    // program is held still until the window has been read.
    ASSERT_TRUE(wait_until([&] { return has_ink(grab(d, w, 20, 520, 720, 22)); }, 15.0));
    // SIGSTOP halts every thread of the child and cannot be caught. The window lives in the X
    // server, so it can still be read meanwhile.
    kill(p.pid, SIGSTOP);
    const bool labelled = wait_for_text(d, w, 20, 162, 740, 184, "mock data (launch)", 15.0);
    const Pixels shown = grab_settled(d, w, 0, 0, 760, 560);
    kill(p.pid, SIGCONT);
    // Checked only after SIGCONT: an ASSERT that returned any earlier would leave the child
    // stopped.
    ASSERT_TRUE(labelled);
    ASSERT_EQ(shown.rgb.size(), 760u * 560u);
    ProcessResult r = wait_process(p, 30.0);
    expect_no_race(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "screenshot written to " + path + "\n");

    const DecodedPng decoded = decode_png(path);
    ASSERT_TRUE(decoded.ok) << decoded.message;
    EXPECT_EQ(decoded.width, 760);
    EXPECT_EQ(decoded.height, 560);
    const std::vector<std::uint8_t>& rgb = decoded.rgb;
    ASSERT_EQ(rgb.size(), 760u * 560u * 3u);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shown.rgb.size(); ++i) {
        // Packs three bytes of the file the way the grab holds a pixel: 0x12, 0x34, 0x56 become
        // 0x123456.
        const std::uint32_t v = static_cast<std::uint32_t>(rgb[3 * i]) << 16 |
                                static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        differing += v != shown.rgb[i];
    }
    EXPECT_EQ(differing, 0u) << "the file is not what the window showed";
}

struct ShotCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact
    bool png;
};

TEST_F(WindowMonitorTest, ScreenshotNoticeQuietAndFailures) {
    // A plain file stands where the path needs a directory, so the write fails even for root, whom
    // permission bits would not stop.
    write_file(dir + "/plain", "not a directory\n");
    const std::string bad = dir + "/plain/x.png";
    // --quiet drops the success notice but not the error. The last case adds a log, which must
    // still get its shutdown row when the screenshot fails.
    const std::vector<ShotCase> cases = {
        {{"--quiet", "--screenshot", dir + "/quiet.png"}, 0, "", true},
        {{"--screenshot", bad}, 1, "error: cannot write screenshot " + bad + "\n", false},
        {{"--quiet", "--screenshot", bad}, 1, "error: cannot write screenshot " + bad + "\n", false},
        {{"--screenshot", bad, "--logging", dir + "/bad.csv", "--interval", "1"},
         1,
         "error: cannot write screenshot " + bad + "\n",
         false},
    };
    std::vector<RunningProcess> runs;
    std::vector<Window> seen;
    // Taken by value, since the geometry is appended to the arguments while the table keeps the
    // originals for the trace.
    for (ShotCase c : cases) {
        c.args.insert(c.args.end(), {"--geometry", "300x200"});
        runs.push_back(start_process(iotally_argv(c.args)));
        // Called after each start with the windows already seen, so that each run's window gets
        // its own place and none covers another.
        ASSERT_NE(find_and_place(d, seen), 0u);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].args));
        ProcessResult r = wait_process(runs[i], 30.0);
        expect_no_race(r);
        EXPECT_EQ(r.exit_code, cases[i].status);
        EXPECT_EQ(r.err, cases[i].err);
    }
    EXPECT_EQ(read_file(dir + "/quiet.png").substr(0, 4), "\x89PNG");
    // Samples at 0 and 1 s; at 2 s the capture comes before the tick.
    expect_frame_log(dir + "/bad.csv", 2, 2);
}

TEST_F(WindowMonitorTest, LoggingPaceAndOrderlyEndOnSigtermAndSigint) {
    const std::vector<int> signals = {SIGTERM, SIGINT};
    std::vector<RunningProcess> runs;
    for (int s : signals) {
        // The signal's number names the log, so the two runs never share a file.
        runs.push_back(start_process(
            iotally_argv({"--logging", dir + "/sig" + std::to_string(s) + ".csv", "--interval", "0.3"})));
    }
    ASSERT_TRUE(wait_until([&] { return find_top_level(d, kWindowTitle, 0.1) != 0; }, 15.0));
    wait_seconds(1.5);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        // About six rows by now: generous bounds, no timing asserted.
        const std::string log = dir + "/sig" + std::to_string(signals[i]) + ".csv";
        // The run is still alive here, so its rows must reach the file as they are logged and not
        // only at exit.
        const std::size_t rows = rows_with(split_lines(read_file(log)), "sample");
        EXPECT_GE(rows, 3u);
        EXPECT_LE(rows, 12u);
        kill(runs[i].pid, signals[i]);
    }
    for (std::size_t i = 0; i < signals.size(); ++i) {
        SCOPED_TRACE(signals[i]);
        ProcessResult r = wait_process(runs[i], 20.0);
        expect_no_race(r);
        // Exit code 0 shows that the program handled the signal: the default action would have
        // killed it without a shutdown row.
        EXPECT_EQ(r.exit_code, 0);
        expect_frame_log(dir + "/sig" + std::to_string(signals[i]) + ".csv", 3, 12);
    }
}

TEST_F(WindowMonitorTest, ClosingTheWindowWritesOneShutdownRow) {
    const std::string log = dir + "/close.csv";
    RunningProcess p = start_process(iotally_argv({"--logging", log, "--interval", "0.3"}));
    const Window w = find_top_level(d, kWindowTitle, 15.0);
    ASSERT_NE(w, 0u);
    // Waiting for three rows, not for a fixed time, guarantees the lower bound checked at the end.
    // The upper one is loose because the length of the wait is not known.
    ASSERT_TRUE(wait_until([&] { return rows_with(split_lines(read_file(log)), "sample") >= 3; }, 15.0));
    send_protocol_message(d, w, "WM_DELETE_WINDOW");
    ProcessResult r = wait_process(p, 20.0);
    expect_no_race(r);
    EXPECT_EQ(r.exit_code, 0);
    expect_frame_log(log, 3, 100);
}

TEST_F(WindowMonitorTest, RefusedLogFileEndsTheRunBeforeTheWindowShows) {
    // Near misses of the expected header: another column, two extra columns, a trailing space, and
    // the right columns in the wrong order. Each must be refused, so the comparison is exact and
    // not by prefix or by set of names.
    const std::vector<std::string> first_lines = {
        "timestamp,app,event,other",
        "timestamp,app,event,disk_reads_completed,disk_writes_completed,disk_read_sectors,disk_write_sectors",
        std::string(kFrameHeader) + " ",
        "timestamp,app,event,disk_write_sectors,disk_read_sectors",
    };
    // Created before the first start, so that an early mapping is not missed.
    MapWatcher watcher;
    std::vector<RunningProcess> runs;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < first_lines.size(); ++i) {
        paths.push_back(dir + "/refused" + std::to_string(i) + ".csv");
        // The header line ends in a carriage return and a newline, yet the message below quotes it
        // without the carriage return.
        write_file(paths[i], first_lines[i] + "\r\n2024-05-01T12:00:07Z,iotally,sample,1,2\n");
        runs.push_back(start_process(iotally_argv({"--logging", paths[i], "--interval", "0.3"})));
    }
    for (std::size_t i = 0; i < first_lines.size(); ++i) {
        SCOPED_TRACE(first_lines[i]);
        ProcessResult r = wait_process(runs[i], 20.0);
        expect_no_race(r);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "error: logging file " + paths[i] + " exists with different header '" + first_lines[i] +
                             "', expected '" + kFrameHeader + "'; refusing to append/truncate\n");
        // The refused file must be unchanged to the byte, line endings included.
        EXPECT_EQ(read_file(paths[i]), first_lines[i] + "\r\n2024-05-01T12:00:07Z,iotally,sample,1,2\n");
    }
    EXPECT_EQ(watcher.maps(), 0) << "a window was mapped";
}

TEST_F(WindowMonitorTest, HugeLoggingIntervalNeitherCrashesNorSpins) {
    // Each value is beyond a signed 64-bit count of seconds, which ends near 9.2e18, so converting
    // it straight to an integer would overflow.
    const std::vector<std::string> intervals = {"1e300", "1e19", "1e308"};
    std::vector<RunningProcess> runs;
    for (const std::string& v : intervals) {
        runs.push_back(start_process(iotally_argv({"--logging", dir + "/huge" + v + ".csv", "--interval", v})));
    }
    ASSERT_TRUE(wait_until([&] { return find_top_level(d, kWindowTitle, 0.1) != 0; }, 15.0));
    wait_seconds(1.5);
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        SCOPED_TRACE(intervals[i]);
        // Signal 0 delivers nothing and only asks whether the process exists.
        ASSERT_EQ(kill(runs[i].pid, 0), 0) << "the run ended by itself";
        // A spinning wait would burn most of the 1.5 s.
        EXPECT_LT(cpu_seconds(runs[i].pid), 0.75);
        kill(runs[i].pid, SIGTERM);
    }
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        SCOPED_TRACE(intervals[i]);
        // The 20 s limit is far below the logging interval, so the signal has to break into the
        // wait.
        ProcessResult r = wait_process(runs[i], 20.0);
        expect_no_race(r);
        EXPECT_EQ(r.exit_code, 0);
        // One sample is written at the start and the next is never due, so exactly one must be
        // there.
        expect_frame_log(dir + "/huge" + intervals[i] + ".csv", 1, 1);
    }
}

TEST_F(WindowMonitorTest, ClosingWhileTheScreenshotIsPendingNeverCapturesAClosedDisplay) {
    // Around the capture at 2 s the close can come before, during or after
    // it; every outcome must be a clean exit 0 with one shutdown row.
    const std::vector<double> delays = {0.2, 1.7, 1.9, 2.0, 2.1, 2.2, 2.4};
    struct Run {
        RunningProcess process;
        Window window = 0;
        std::chrono::steady_clock::time_point started, close_at, closed;
        std::string shot, log;
    };
    std::vector<Run> runs(delays.size());
    std::vector<Window> seen;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        runs[i].shot = dir + "/pending" + std::to_string(i) + ".png";
        runs[i].log = dir + "/pending" + std::to_string(i) + ".csv";
        // Taken before the process starts, so a delay counts from the launch and not from the
        // moment the window is found.
        const auto started = std::chrono::steady_clock::now();
        runs[i].started = started;
        runs[i].process = start_process(iotally_argv(
            {"--screenshot", runs[i].shot, "--logging", runs[i].log, "--interval", "0.5", "--geometry", "300x200"}));
        runs[i].window = find_and_place(d, seen);
        ASSERT_NE(runs[i].window, 0u);
        // The clock counts whole ticks, so the fractional seconds need an explicit cast.
        runs[i].close_at = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(delays[i]));
    }
    std::vector<std::size_t> order(delays.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Closes are sent in order of due time, so that sleeping for a later one does not delay an
    // earlier one.
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return runs[a].close_at < runs[b].close_at; });
    for (std::size_t i : order) {
        // Returns at once if the time has passed. A slow start can thus make a close late, which
        // is why the real time is recorded after sending.
        std::this_thread::sleep_until(runs[i].close_at);
        send_protocol_message(d, runs[i].window, "WM_DELETE_WINDOW");
        runs[i].closed = std::chrono::steady_clock::now();
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(delays[i]);
        ProcessResult r = wait_process(runs[i].process, 20.0);
        expect_no_race(r);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        // The search is case-sensitive, so the check for "error" above would not find "X Error".
        EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
        // A capture that ran wrote its file and said so; else neither.
        const bool written = !read_file(runs[i].shot).empty();
        // Both sides must agree: a file together with exactly this notice, or no file and no such
        // notice.
        EXPECT_EQ(written, r.err == "screenshot written to " + runs[i].shot + "\n") << r.err;
        expect_frame_log(runs[i].log, 1, 10);
        std::printf("closed at %.2f s: %s\n", delays[i], written ? "captured first" : "no capture");
    }
    // A close well before the capture is due must stop it.
    if (runs[0].closed - runs[0].started < std::chrono::milliseconds(1500)) {
        EXPECT_TRUE(read_file(runs[0].shot).empty()) << "closed early yet captured";
    }
}

}  // namespace
