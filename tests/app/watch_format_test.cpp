// SPDX-License-Identifier: MIT
// Watch runs in the machine-readable formats and into output files,
// through the built program: JSON Lines and one CSV header on standard
// output, a file replaced after every report, never the full-screen view,
// and a file that can no longer be written ending the run with status 1.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/scratch_tmpfs.h"

namespace {

// Eleven columns, the number that the CSV test expects of each record. Changing the columns means
// changing both.
const std::string kCsvHeader =
    "time,pid,comm,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second"
    ",cancelled_write_bytes,cancelled_write_bytes_per_second,exited,io_wait";

// A display, theme or terminal type set on the machine that runs the tests must not alter the
// output. The time limit keeps a run that hangs from blocking the suite.
ProcessOptions console() {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "QUARLE_THEME", "TERM"};
    options.timeout_seconds = 30.0;
    return options;
}

ProcessResult run_iotally(const std::vector<std::string>& args) { return run_process(iotally_argv(args), console()); }

// The values jq prints for a filter, one per line.
std::vector<std::string> jq_lines(const std::string& filter, const std::string& input) {
    // jq applies the filter to each JSON value in the input, so three JSON lines give three
    // results. -r prints strings without their quotes, which lets callers compare plain text. A jq
    // failure is recorded but does not stop the test, and the caller gets whatever was printed.
    const ProcessResult r = run_on_input({"jq", "-r", filter}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err << input;
    return split_lines(r.out);
}

// Comparing text is enough because the times have a fixed width and run from year to millisecond.
// Two equal times make it false; an empty list or a single time makes it true, so callers check
// the number separately.
bool strictly_rising(const std::vector<std::string>& times) {
    for (std::size_t i = 1; i < times.size(); ++i)
        if (!(times[i - 1] < times[i])) return false;
    return true;
}

TEST(WatchFormat, JsonLinesOnePerReport) {
    // Gives every window a real process with disk writes to report; it is started before the run
    // so that the first window can see it too.
    DiskWriter writer("jsonwriter");
    // The large -n keeps busier processes on the machine from pushing the writer out of the rows.
    const ProcessResult r = run_iotally({"--watch", "--count", "3", "--interval", "0.3", "-n", "100000", "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 3u) << r.out;
    const ProcessResult python = python_read_back("json", r.out);
    EXPECT_EQ(python.exit_code, 0) << python.err << r.out;
    EXPECT_EQ(count_of(python.out, "report "), 3);
    const std::vector<std::string> times = jq_lines(".time", r.out);
    EXPECT_EQ(times.size(), 3u);
    EXPECT_TRUE(strictly_rising(times)) << r.out;
    const std::string pid = std::to_string(writer.pid);
    // A report without a matching row still yields a line, since first gives null on an empty
    // array and // turns that into an empty string. The failure then shows which report lacked the
    // writer, instead of a list that is merely shorter.
    EXPECT_EQ(jq_lines("[.processes[] | select(.pid == " + pid + " and .write_bytes > 0) | .comm] | first // \"\"", r.out),
              (std::vector<std::string>{"jsonwriter", "jsonwriter", "jsonwriter"}))
        << r.out;
    EXPECT_EQ(r.out.find("# "), std::string::npos) << "time lines belong to the text reports";
}

TEST(WatchFormat, CsvHeaderOnceOnStandardOutput) {
    DiskWriter writer("csvwriter");
    // There is no --watch here: --count by itself makes the run a watch. The options are also
    // given in their attached form, --count=3 and --format=csv.
    const ProcessResult r = run_iotally({"--count=3", "--interval", "0.3", "-n", "100000", "--format=csv"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], kCsvHeader);
    EXPECT_EQ(count_of(r.out, kCsvHeader), 1) << r.out;
    const ProcessResult python = python_read_back("csv", r.out);
    ASSERT_EQ(python.exit_code, 0) << python.err << r.out;
    // The writer has a row in every report, each report with its own time.
    std::set<std::string> times;
    for (const std::string& record : split_lines(python.out)) {
        // Fields one space apart; an empty one (the wait, not asked for) stays in its place.
        std::vector<std::string> row(1);
        // "a  b" becomes the three fields "a", "" and "b". A split that merged spaces would give
        // two, and the count of 11 below would fail.
        for (const char c : record)
            if (c == ' ') row.emplace_back();
            else row.back().push_back(c);
        ASSERT_EQ(row.size(), 11u) << record;
        // The fields are compared in hex, the form in which they are read back, so a space inside
        // a name cannot be taken for a field border. Since times is a set, reaching three takes
        // three reports with different times.
        if (row[1] == hex_of(std::to_string(writer.pid)) && row[2] == hex_of("csvwriter")) times.insert(row[0]);
    }
    EXPECT_EQ(times.size(), 3u) << r.out;
}

// Each file holds the last report alone, CSV with its header on top.
TEST(WatchFormat, OutputFileReplacedAfterEveryReport) {
    const TempDir dir("iotally-watch-output");
    struct Case {
        std::string format;
        // What the file must begin with; it tells whether the format's opening, such as the CSV
        // header, is in place.
        std::string start;
        std::string once;  // once per report
        // A command that reads the written file on its standard input and must exit with 0; left
        // empty where no outside tool is used.
        std::vector<std::string> check;
    };
    const Case cases[] = {
        {"prometheus", "# HELP ", "\niotally_sample_window_seconds ", {"promtool", "check", "metrics"}},
        {"json", "{\"time\":\"", "{\"time\":\"", {"jq", "-e", ".processes_sampled > 0"}},
        {"csv", kCsvHeader + "\n", kCsvHeader, {}},
        {"text", "# ", "total disk I/O in sample: ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Nothing in the test creates the subdirectory named after the format, so the run has to
        // make it itself.
        const std::string path = dir.path + "/" + c.format + "/iotally.out";
        const ProcessResult r =
            run_iotally({"--watch", "--count", "3", "--interval", "0.2", "--format", c.format, "--output", path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // The listing must hold the report alone: a temporary left behind by one of the three
        // replacements would appear beside it.
        EXPECT_EQ(names_in(dir.path + "/" + c.format), std::set<std::string>{"iotally.out"});
        const std::string written = read_file(path);
        EXPECT_EQ(written.compare(0, c.start.size(), c.start), 0) << written;
        EXPECT_EQ(count_of(written, c.once), 1) << "more than the last report:\n" << written;
        if (!c.check.empty()) {
            // With -e the exit status of jq follows the filter's result, so a report with
            // processes_sampled at 0 fails here even though it is valid JSON.
            const ProcessResult reader = run_on_input(c.check, written);
            EXPECT_EQ(reader.exit_code, 0) << reader.out << reader.err << written;
        }
    }
}

TEST(WatchFormat, PrometheusWatchNeedsAFile) {
    const std::string needs = "iotally: error: --format prometheus with --watch needs --output FILE\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The later rows combine mistakes to pin down which one is reported. The fourth has no output
    // file either, but the clash with --selftest wins; in the fifth, --output without its value is
    // named rather than a lacking file.
    const std::vector<Case> cases = {
        {{"--watch", "--format", "prometheus"}, needs},
        {{"--format=prometheus", "--count", "2"}, needs},
        {{"--logic", "run", "--count=1", "--format", "prometheus", "-n", "3"}, needs},
        {{"--watch", "--selftest", "--format", "prometheus"}, "iotally: error: --watch cannot be combined with --selftest\n"},
        {{"--watch", "--format", "prometheus", "--output"}, "iotally: error: --output needs a file\n"},
        {{"--watch", "--format", "yaml"}, "iotally: error: invalid --format 'yaml' (want text, json, csv or prometheus)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run_iotally(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// On a terminal that could show the view, a format or a file still gives
// the reports as in a pipe.
TEST(WatchFormat, NeverTheFullScreenViewForMachines) {
    const TempDir dir("iotally-watch-tty");
    struct Case {
        std::vector<std::string> args;
        std::string shows;  // on the terminal once per report; empty: nothing shows
        int reports;
    };
    // Each run makes two reports. JSON therefore shows its opening twice, while the CSV header
    // appears once for the whole run.
    const std::vector<Case> cases = {
        {{"--format", "json"}, "{\"time\":\"", 2},
        {{"--format", "csv"}, kCsvHeader, 1},
        {{"--output", dir.path + "/report.txt"}, "", 0},
        {{"--format", "prometheus", "--output", dir.path + "/iotally.prom"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv{iotally_binary(), "--watch", "--count", "2", "--interval", "0.2"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PtyOptions options;
        // A capable terminal type and a UTF-8 locale, so that the terminal is no reason to refuse
        // the view. LC_ALL and LC_CTYPE are unset because they would override LANG.
        options.set_env = {{"TERM", "xterm"}, {"LANG", "C.UTF-8"}};
        options.unset_env = {"DISPLAY", "LC_ALL", "LC_CTYPE"};
        // Errors get a pipe of their own; mixed into the terminal's output they would break the
        // cases that expect it to be empty.
        options.stderr_to_pipe = true;
        PtySession session;
        pty_start(session, argv, options);
        EXPECT_EQ(pty_wait_exit(session, 20), 0) << session.err;
        // The escape byte starts terminal control sequences, which a full-screen view cannot do
        // without and a plain report has no use for.
        EXPECT_EQ(session.output.find('\x1b'), std::string::npos) << session.output;
        if (c.shows.empty())
            EXPECT_EQ(session.output, "") << "a report for the file showed on the terminal";
        else
            EXPECT_EQ(count_of(session.output, c.shows), c.reports) << session.output;
    }
    EXPECT_EQ(read_file(dir.path + "/report.txt").rfind("# ", 0), 0u);
}

TEST(WatchFormat, AFileThatFillsUpEndsTheRunWithStatusOne) {
    ScratchTmpfs fs;
    IOTALLY_REQUIRE_TMPFS(fs);
    const std::string path = fs / "iotally.prom";
    const TempDir log_dir("iotally-watch-log");
    // The log lies outside the small file system, so the shutdown row can still be written once
    // that one is full.
    const std::string log = log_dir / "io.csv";
    RunningProcess run = start_process(
        iotally_argv({"--watch", "--count", "200", "--interval", "0.1", "--format", "prometheus", "--output", path,
                      "--logging", log}),
        console());
    // The first reports go in; then the file system fills up under the run.
    for (int i = 0; i < 200 && read_file(path).empty(); ++i) ::usleep(50000);
    const std::string before = read_file(path);
    // The loop above looks every 50 ms, at most 200 times, so it gives up after about ten seconds.
    // Filling the disk before a first report existed would test creating the file instead of
    // replacing it.
    ASSERT_FALSE(before.empty()) << "no report was written";
    ASSERT_TRUE(fs.fill());
    const ProcessResult r = wait_process(run, 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    const std::string error = "iotally: error: cannot write output file " + path + ": No space left on device\n";
    // Other messages may come before the error, so just the end of the text is compared. The size
    // must be checked first: on a shorter text the unsigned subtraction would wrap around and
    // substr would throw.
    ASSERT_GE(r.err.size(), error.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error);
    EXPECT_EQ(names_in(fs.path()), (std::set<std::string>{"filler", "iotally.prom"})) << "a temporary was left";
    const ProcessResult promtool = run_on_input({"promtool", "check", "metrics"}, read_file(path));
    EXPECT_EQ(promtool.exit_code, 0) << "the last good report was damaged: " << promtool.err;
    // The console log ends with its shutdown row, as every run does.
    const std::vector<std::string> rows = split_lines(read_file(log));
    // The header and at least one row after it; without this check, back() on an empty log would
    // be undefined.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows.back().find(",shutdown,"), std::string::npos) << rows.back();
}

}  // namespace
