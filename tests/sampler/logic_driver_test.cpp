// SPDX-License-Identifier: MIT
#include "sampler/logic_driver.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/csv_output.h"
#include "sampler/json_output.h"
#include "sampler/output_text.h"
#include "sampler/prometheus_output.h"
#include "sampler/report.h"
#include "sampler/refusal_note.h"
#include "tests/sampler/fake_proc.h"
#include "tests/sampler/in_child.h"
#include "tests/support/expected_help.h"
#include "tests/support/text_pattern.h"

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Drives the command-line logic from arguments to exit status, output text and error lines. Cases
// that must end before sampling get a /proc root that does not exist, while sampling cases run on
// small fixture trees whose counters change between two readings. A real sample never lasts
// exactly as long as asked, so rates are cut out of text reports and checked against a range, and
// JSON and Prometheus reports are compared using the window they state. Where refused files
// matter, the driver runs in a forked child without root's rights and its result is carried back
// as text. The option passes are also called directly, in the order first pass, help, second pass.
const std::string help_text = std::string(
    "iotally - processes doing the most disk I/O right now\n"
    "Usage: iotally [-n N] [--interval SEC] [--selftest]\n"
    "  -n N          show top N (default 10)\n"
    "  --interval SEC sampling interval (default 1.0)\n"
    "  --selftest    one 0.2s sample and exit 0\n"
    "  --help        show this help\n"
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     CSV log, append (header timestamp,app,event,disk_reads_completed,"
    "disk_writes_completed,disk_read_sectors,disk_write_sectors)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
    "  --verbose / --quiet    common-option diagnostics\n"
    "watch options:\n"
    "  --watch                a report for every window, back to back, until q, Ctrl-C or SIGTERM\n"
    "  --count N              stop after N reports (implies --watch)\n"
    "output options:\n"
    "  --format FORMAT        text (default), json, csv or prometheus\n"
    "  --output FILE          write each report to FILE, replaced whole, mode 0644\n")
    + kReportAndRecordingHelp;

// Commands that end before any sampling: their whole output is known.
struct FixedCase {
    Args args;
    int rc;
    std::string out;
    Lines err;
};

// The value is quoted just as it was typed, so an empty one shows as '' and a trailing blank stays
// visible.
std::string invalid_interval(const std::string& value) {
    return "iotally: error: invalid --interval '" + value + "' (want seconds > 0)";
}

std::string invalid_top(const std::string& value) {
    return "iotally: error: invalid -n '" + value + "' (want a whole number from 0 to 1000000)";
}

// The driver's version is the program's.
const std::string version_line = "iotally " IOTALLY_VERSION "\n";

std::string invalid_count(const std::string& value) {
    return "iotally: error: invalid --count '" + value + "' (want a whole number >= 1)";
}

// The cases run on a root that does not exist. One that went on to sample would end with status 1
// and a message about /proc, so it could not pass for any of the answers expected here.
TEST(LogicDriver, AnswersWithoutSampling) {
    // The message names the option without its value: "--theme=dark" is reported as --theme.
    const std::string gui = "iotally: error: console-only app: GUI option ";
    const std::string no_file = "iotally: error: --logging needs a file";
    const std::string no_value = "iotally: error: --interval needs a value (seconds > 0)";
    const std::string no_format = "iotally: error: --format needs a value (text, json, csv or prometheus)";
    const auto bad_format = [](const std::string& value) {
        return "iotally: error: invalid --format '" + value + "' (want text, json, csv or prometheus)";
    };
    const std::string no_output = "iotally: error: --output needs a file";
    // The table fixes which answer wins. Bad values and GUI options are found before help is
    // given, so "--interval nan --help" is an error. Unknown options are found after it, so
    // "--version --bogus" prints the version. Of --help and --version the first one given is
    // answered. A word taken as a value loses its own meaning: in "--logging -n --version" the log
    // is named "-n". A final "-n" with nothing after it is reported as an unknown option.
    const std::vector<FixedCase> cases = {
        {{"--help"}, 0, help_text, {}},
        {{"-h", "-n", "3"}, 0, help_text, {}},
        {{"--version"}, 0, version_line, {}},
        {{"--help", "--version"}, 0, help_text, {}},
        {{"--version", "--help"}, 0, version_line, {}},
        {{"--version", "--bogus"}, 0, version_line, {}},
        {{"--verbose", "--version"}, 0, version_line, {}},
        {{"--theme=dark", "--help"}, 2, "", {gui + "--theme is not supported"}},
        {{"--geometry", "10x10"}, 2, "", {gui + "--geometry is not supported"}},
        {{"--fullscreen"}, 2, "", {gui + "--fullscreen is not supported"}},
        {{"-n", "2", "--screenshot=a.png"}, 2, "", {gui + "--screenshot is not supported"}},
        {{"--live", "--help"}, 2, "", {gui + "--live is not supported"}},
        {{"--themes"}, 2, "", {"iotally: unknown option --themes"}},
        {{"--logging"}, 2, "", {no_file}},
        {{"--logging="}, 2, "", {no_file}},
        {{"--interval"}, 2, "", {no_value}},
        {{"-n", "3", "--interval"}, 2, "", {no_value}},
        {{"--interval", "0"}, 2, "", {invalid_interval("0")}},
        {{"--interval", "-1"}, 2, "", {invalid_interval("-1")}},
        {{"--interval", "2x"}, 2, "", {invalid_interval("2x")}},
        {{"--interval", "2 "}, 2, "", {invalid_interval("2 ")}},
        {{"--interval", "nan"}, 2, "", {invalid_interval("nan")}},
        {{"--interval", "inf"}, 2, "", {invalid_interval("inf")}},
        {{"--interval", "1e309"}, 2, "", {invalid_interval("1e309")}},
        {{"--interval", ""}, 2, "", {invalid_interval("")}},
        {{"--interval="}, 2, "", {invalid_interval("")}},
        {{"--interval=abc"}, 2, "", {invalid_interval("abc")}},
        {{"--interval", "nan", "--help"}, 2, "", {invalid_interval("nan")}},
        {{"--format"}, 2, "", {no_format}},
        {{"--format="}, 2, "", {no_format}},
        {{"--format", ""}, 2, "", {no_format}},
        {{"-n", "3", "--format"}, 2, "", {no_format}},
        {{"--format", "xml"}, 2, "", {bad_format("xml")}},
        {{"--format=JSON"}, 2, "", {bad_format("JSON")}},
        {{"--format", "json "}, 2, "", {bad_format("json ")}},
        {{"--format", "--output", "x.json"}, 2, "", {bad_format("--output")}},
        {{"--format=csv=1"}, 2, "", {bad_format("csv=1")}},
        {{"--format", "prom", "--help"}, 2, "", {bad_format("prom")}},
        {{"--formats", "json"}, 2, "", {"iotally: unknown option --formats"}},
        {{"--format", "json", "--bogus"}, 2, "", {"iotally: unknown option --bogus"}},
        {{"--output"}, 2, "", {no_output}},
        {{"--output="}, 2, "", {no_output}},
        {{"--output", ""}, 2, "", {no_output}},
        {{"--format", "csv", "--output"}, 2, "", {no_output}},
        {{"--output", "x.json", "--help"}, 0, help_text, {}},
        {{"-n"}, 2, "", {"iotally: unknown option -n"}},
        {{"-n", "3", "-n"}, 2, "", {"iotally: unknown option -n"}},
        // "-n" takes digits only, 0 to 1000000, checked with the other
        // option errors: before help, never taking an option as its count.
        {{"-n", "abc"}, 2, "", {invalid_top("abc")}},
        {{"-n", "-3"}, 2, "", {invalid_top("-3")}},
        {{"-n", "0x10"}, 2, "", {invalid_top("0x10")}},
        {{"-n", "2147483648"}, 2, "", {invalid_top("2147483648")}},
        {{"-n", "1000001"}, 2, "", {invalid_top("1000001")}},
        {{"-n", "5x"}, 2, "", {invalid_top("5x")}},
        {{"-n", "+5"}, 2, "", {invalid_top("+5")}},
        {{"-n", " 5"}, 2, "", {invalid_top(" 5")}},
        {{"-n", "5 "}, 2, "", {invalid_top("5 ")}},
        {{"-n", ""}, 2, "", {invalid_top("")}},
        {{"-n", "--selftest"}, 2, "", {invalid_top("--selftest")}},
        {{"-n", "--help"}, 2, "", {invalid_top("--help")}},
        {{"-n", "x", "--version"}, 2, "", {invalid_top("x")}},
        {{"--help", "-n", "x"}, 2, "", {invalid_top("x")}},
        {{"--verbose", "-n", "x"}, 2, "", {invalid_top("x")}},
        {{"-n", "2", "--interval", "0.1", "-n", "x"}, 2, "", {invalid_top("x")}},
        {{"-n", "x", "--interval", "0"}, 2, "", {invalid_top("x")}},
        {{"--logging", "-n", "--version"}, 0, version_line, {}},
        {{"foo"}, 2, "", {"iotally: unknown option foo"}},
        {{"-n5"}, 2, "", {"iotally: unknown option -n5"}},
        {{"--selftest", "-x"}, 2, "", {"iotally: unknown option -x"}},
        {{"--verbose", "-x"}, 2, "",
         {"iotally: console options: logging=off interval=5s verbosity=1", "iotally: unknown option -x"}},
        {{"--interval=0.5", "--quiet", "--verbose", "stray"}, 2, "",
         {"iotally: console options: logging=off interval=0.5s verbosity=1", "iotally: unknown option stray"}},
        // Watch options: errors come in argument order with the others,
        // before help, and a single call never loops.
        {{"--count"}, 2, "", {"iotally: error: --count needs a value (a whole number >= 1)"}},
        {{"--watch", "-n", "3", "--count"}, 2, "", {"iotally: error: --count needs a value (a whole number >= 1)"}},
        {{"--count="}, 2, "", {invalid_count("")}},
        {{"--count", ""}, 2, "", {invalid_count("")}},
        {{"--count", "0"}, 2, "", {invalid_count("0")}},
        {{"--count", "000"}, 2, "", {invalid_count("000")}},
        {{"--count", "-1"}, 2, "", {invalid_count("-1")}},
        {{"--count", "+1"}, 2, "", {invalid_count("+1")}},
        {{"--count", " 1"}, 2, "", {invalid_count(" 1")}},
        {{"--count", "1 "}, 2, "", {invalid_count("1 ")}},
        {{"--count=1.5"}, 2, "", {invalid_count("1.5")}},
        {{"--count=0x10"}, 2, "", {invalid_count("0x10")}},
        {{"--count", "1000000001"}, 2, "", {invalid_count("1000000001")}},
        {{"--count", "18446744073709551617"}, 2, "", {invalid_count("18446744073709551617")}},
        {{"--count", "x", "--help"}, 2, "", {invalid_count("x")}},
        {{"--count", "x", "--theme=dark"}, 2, "", {invalid_count("x")}},
        {{"--theme=dark", "--count", "x"}, 2, "", {gui + "--theme is not supported"}},
        {{"--count", "x", "--interval", "0"}, 2, "", {invalid_count("x")}},
        {{"--watch", "--help"}, 0, help_text, {}},
        {{"--count", "3", "--version"}, 0, version_line, {}},
        {{"--watch"}, 2, "", {"iotally: error: --watch needs the console watch loop"}},
        {{"--count=2"}, 2, "", {"iotally: error: --watch needs the console watch loop"}},
        {{"--watch=1"}, 2, "", {"iotally: unknown option --watch=1"}},
    };
    for (const FixedCase& c : cases) {
        const LogicOutput output = run_logic(c.args, "/nonexistent-proc-root");
        // Each argument is put in brackets, so an empty one or one with a blank, such as [2 ], can
        // be told apart in a failure.
        std::ostringstream name;
        for (const std::string& arg : c.args) name << '[' << arg << ']';
        EXPECT_EQ(output.rc, c.rc) << name.str();
        EXPECT_EQ(output.out, c.out) << name.str();
        EXPECT_EQ(output.err, c.err) << name.str();
    }
}

// The message says /proc although another root was passed, so a test cannot tell the roots apart
// by it.
TEST(LogicDriver, UnreadableProcRoot) {
    const LogicOutput output = run_logic({"-n", "3"}, "/nonexistent-proc-root");
    EXPECT_EQ(output.rc, 1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, Lines{"iotally: /proc: No such file or directory"});
}

// Seven processes that write 7000, 6000, ... 1000 bytes during the sample:
// 28000 bytes in all.
std::unique_ptr<FakeProc> busy_proc() {
    auto proc = std::make_unique<FakeProc>();
    // i = 1 gives pid 101, w1 and 7000 bytes, i = 7 gives pid 107, w7 and 1000. Pid order is
    // therefore also rank order, which lets the expected reports be built by counting up. The two
    // texts are the counters before and after the sample.
    for (int i = 1; i <= 7; ++i)
        proc->add_changing(100 + i, {io_text(0, 0), io_text(0, 1000u * static_cast<unsigned>(8 - i))},
                           "w" + std::to_string(i) + "\n");
    return proc;
}

// A row is known by the bar's closing '|'. The total and the selftest line do not end in one, so
// they are not counted.
int row_count(const std::string& out) {
    int rows = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 1 && line.back() == '|') ++rows;
    return rows;
}

// The longest a sample of this window may take: the readings, and a
// loaded machine's late wake-up, which is a delay of its own whatever the
// window (a 0.25 s window has run 0.78 s under ASan on two busy cores).
// Where a report carries its window, its rates are checked exactly
// against it; a text rate is only bounded by the window and this.
double longest_window(double window) { return window + 1.5; }

// A rate of the report ("%.1f" and a unit of 1024 steps) as bytes per second.
double rate_value(const std::string& text) {
    static const char* const units[] = {"B/s", "kB/s", "MB/s", "GB/s"};
    std::istringstream in(text);
    double value = 0;
    std::string unit;
    in >> value >> unit;
    // Each unit passed over multiplies by 1024: "2.0 kB/s" skips B/s once and gives 2048.
    for (const char* name : units) {
        if (unit == name) return value;
        value *= 1024;
    }
    // An unknown unit gives -1, which lies below any real rate, so the range check that uses it
    // fails.
    return -1;
}

// bytes over the time that passed: at most over the window asked for, at
// least over the window and its lateness, give or take the text's one
// decimal.
::testing::AssertionResult rate_over_window(const std::string& text, uint64_t bytes, double window) {
    // The limits are formatted and read back like the rate itself, so all three carry the same
    // rounding. For 28000 bytes over 0.25 s the highest is 112000 B/s, shown as 109.4 kB/s, and
    // the lowest is 28000 over 1.75 s, shown as 15.6 kB/s. For 0 bytes both limits are 0, so only
    // a zero rate passes.
    const double got = rate_value(text);
    const double fastest = rate_value(format_rate(rate_of(bytes, window)));
    const double slowest = rate_value(format_rate(rate_of(bytes, longest_window(window))));
    if (got >= slowest && got <= fastest) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rate " << text << " is not " << bytes << " bytes over " << window
                                         << " s or a little longer";
}

// A report's text with every rate taken out, in order, each left as "RATE".
std::string without_rates(const std::string& text, Lines& rates) {
    // The pattern takes the blanks before a rate with it. Reports pad rates to a fixed width, so
    // "R    0.0 B/s" and "R  512.0 B/s" both become "R RATE" and can be compared.
    static const TextPattern rate(" +([0-9]+\\.[0-9] (B|kB|MB|GB)/s)");
    std::string skeleton;
    std::size_t from = 0;
    const std::vector<std::string> whole = every_match(text, rate, 0);
    const std::vector<std::string> values = every_match(text, rate, 1);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // The search starts behind the previous match, because the same rate text may occur
        // several times, as the zero read rates do in each row.
        const std::size_t at = text.find(whole[i], from);
        skeleton.append(text, from, at - from);
        skeleton += " RATE";
        // Rates are added to what the caller's list already holds, so each report needs a list of
        // its own.
        rates.push_back(values[i]);
        from = at + whole[i].size();
    }
    skeleton.append(text, from);
    return skeleton;
}

// The expected text is split in two: the last line with its rates replaced by a word, and the byte
// counts those rates must stand for. That allows an exact comparison of everything except the
// timing.
struct SampleCase {
    Args args;
    double window;  // asked for; the 28000 bytes' total rate is over it
    int rows;
    std::string last_line;  // with its rates as "RATE"
    std::vector<uint64_t> last_line_bytes;  // what each of its rates counts
    Lines err;
};

TEST(LogicDriver, SamplesWithTheChosenCountAndWindow) {
    // The bar has 30 places and is scaled to the busiest process, rounded down: w7 has 1000 of
    // 7000 bytes, which is 4.28 places and draws 4. In the same way w2's 6000 bytes give 25.7 and
    // draw 25.
    const std::string seventh_row = "   107 w7                 R RATE  W RATE |####--------------------------|";
    const std::string selftest = "selftest: ok (7 processes sampled, total RATE)";
    // "--interval=0.25" sets only the logging interval and leaves the window at 1.0 s, while
    // "--interval 0.25" as two words sets both. A selftest takes its 0.2 s and five rows whatever
    // -n and --interval say, and wherever it stands among them. For repeated options the last one
    // counts.
    const std::vector<SampleCase> cases = {
        {{}, 1.0, 7, seventh_row, {0, 1000}, {}},
        {{"--interval=0.25", "--verbose"}, 1.0, 7, seventh_row, {0, 1000},
         {"iotally: console options: logging=off interval=0.25s verbosity=1"}},
        {{"--selftest", "-n", "3", "--interval", "4"}, 0.2, 5, selftest, {28000}, {}},
        {{"--interval", "0.25", "--verbose"}, 0.25, 7, seventh_row, {0, 1000},
         {"iotally: console options: logging=off interval=0.25s verbosity=1"}},
        {{"-n", "9", "--interval", "0.5", "-n", "2", "--verbose", "--quiet"}, 0.5, 2,
         "   102 w2                 R RATE  W RATE |#########################-----|", {0, 6000}, {}},
        // No rows asked for, but processes moved bytes: the total alone.
        {{"--interval", "0.1", "-n", "0"}, 0.1, 0, "total disk I/O in sample: RATE", {}, {}},
        {{"--interval", "0.1", "-n", "000"}, 0.1, 0, "total disk I/O in sample: RATE", {}, {}},
        {{"--interval", "0.1", "-n", "1000000"}, 0.1, 7, seventh_row, {0, 1000}, {}},
        {{"--interval", "0.1", "-n", "3", "--selftest"}, 0.2, 5, selftest, {28000}, {}},
    };
    for (const SampleCase& c : cases) {
        // Each case gets a tree of its own, since the fixture's counters move during the sample.
        const std::unique_ptr<FakeProc> proc = busy_proc();
        const LogicOutput output = run_logic(c.args, proc->root());
        std::ostringstream name;
        for (const std::string& arg : c.args) name << '[' << arg << ']';
        EXPECT_EQ(output.rc, 0) << name.str();
        EXPECT_EQ(output.err, c.err) << name.str();
        Lines rates;
        const std::string skeleton = without_rates(output.out, rates);
        EXPECT_EQ(skeleton.rfind("total disk I/O in sample: RATE\n", 0), 0u) << name.str() << output.out;
        // This has to stop the test rather than just record a failure: the index below is found by
        // subtraction and would wrap around if there were too few rates.
        ASSERT_GE(rates.size(), 1 + c.last_line_bytes.size()) << name.str() << output.out;
        EXPECT_TRUE(rate_over_window(rates.front(), 28000, c.window)) << name.str();
        // The last line's rates are the last ones collected. With seven rows there are 1 + 7 * 2 =
        // 15 rates, so w7's two are at 13 and 14.
        const std::size_t last = rates.size() - c.last_line_bytes.size();
        for (std::size_t i = 0; i < c.last_line_bytes.size(); ++i)
            EXPECT_TRUE(rate_over_window(rates[last + i], c.last_line_bytes[i], c.window)) << name.str();
        EXPECT_EQ(row_count(output.out), c.rows) << name.str() << output.out;
        const std::string tail = c.last_line + "\n";
        // Needed before the substr below, whose start would wrap for an output shorter than the
        // expected last line.
        ASSERT_GE(skeleton.size(), tail.size()) << name.str();
        EXPECT_EQ(skeleton.substr(skeleton.size() - tail.size()), tail) << name.str() << output.out;
    }
}

// A report replacing the log would lose its history: the first pass
// refuses the pair before anything is opened, whichever way the one file
// is spelled, and even before help.
TEST(LogicDriver, OutputAndLogNamingOneFileAreRefused) {
    TempDir dir("iotally-same");
    const std::string log = dir / "io.csv";
    const std::string old = "timestamp,app,event,disk_reads_completed,disk_writes_completed,disk_read_sectors,"
                            "disk_write_sectors\n2024-05-01T12:00:07Z,iotally,sample,,,,\n";
    // The log gets content before the cases run, so the end of the test can show that a refused
    // pair left it as it was.
    write_file(log, old);
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
    // A hard link shares no part of its path with the log, so comparing names, even resolved ones,
    // would not find that both are one file.
    ASSERT_EQ(::link(log.c_str(), (dir / "hard.csv").c_str()), 0);
    // The link points at its own directory, so here/io.csv reaches the log through a directory
    // that is a symbolic link.
    ASSERT_EQ(::symlink(".", (dir / "here").c_str()), 0);
    const std::string same = "iotally: error: --output and --logging name the same file";
    struct Case {
        Args args;
        bool refused;
    };
    // new.csv does not exist yet, so there is no file to look at and the two spellings must be
    // matched by their directory and last name. The accepted cases guard the other side: the same
    // last name in another directory is a different file, and --output without a log has nothing
    // to clash with.
    const Case cases[] = {
        {{"--logging", log, "--output", log, "--format", "csv"}, true},
        {{"--output", log, "--logging", log}, true},
        {{"--logging", log, "--output", dir / "./d/../io.csv"}, true},
        {{"--logging", log, "--output", dir / "hard.csv"}, true},
        {{"--logging", dir / "here/io.csv", "--output=" + log}, true},
        {{"--logging=" + dir / "new.csv", "--output", dir / "d/../new.csv"}, true},
        {{"--logging", log, "--output", log, "--help"}, true},
        {{"--logging", log, "--output", dir / "d/io.csv"}, false},
        {{"--logging", dir / "new.csv", "--output", dir / "other.csv"}, false},
        {{"--output", log}, false},
    };
    for (const Case& c : cases) {
        DriverOptions options;
        LogicOutput output;
        // The pass returns false when the run is over, with status and message already in output.
        // Otherwise output must be left untouched, which the two checks below rely on.
        EXPECT_EQ(parse_first_pass(c.args, options, output), !c.refused) << testing::PrintToString(c.args);
        EXPECT_EQ(output.err, c.refused ? Lines{same} : Lines{}) << testing::PrintToString(c.args);
        EXPECT_EQ(output.rc, c.refused ? 2 : 0) << testing::PrintToString(c.args);
    }
    // The same refusal through the whole driver. The old content must survive, and no new.csv may
    // have appeared from the cases above.
    const LogicOutput output = run_logic({"--logging", log, "--format", "csv", "--output", log}, dir / "d");
    EXPECT_EQ(output.err, Lines{same});
    EXPECT_EQ(output.rc, 2);
    EXPECT_EQ(read_file(log), old);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.csv"));
}

TEST(LogicDriver, OptionPassesOnTheirOwn) {
    DriverOptions options;
    LogicOutput output;
    // "-n" follows --logging and is taken as the file name, so only the later "-n 4" sets the
    // count. "--interval 3" is passed on to the second pass, while "--interval=7" is not and
    // changes the logging interval alone.
    ASSERT_TRUE(parse_first_pass({"--logging", "-n", "--interval", "3", "--interval=7", "-n", "4", "--quiet"},
                                 options, output));
    EXPECT_EQ(options.logging_path, "-n");
    EXPECT_EQ(options.logging_interval, 7.0);
    EXPECT_EQ(options.verbosity, -1);
    EXPECT_EQ(options.forwarded, (Args{"--interval", "3", "-n", "4"}));
    EXPECT_FALSE(options.help_requested);
    EXPECT_FALSE(answer_help(options, output));
    // The second pass works on the forwarded words, so it can run only after the first has filled
    // them. It finds 3 s for the window and not the 7 of the logging interval.
    ASSERT_TRUE(parse_second_pass(options, output));
    EXPECT_EQ(options.settings.top_n, 4);
    EXPECT_EQ(options.sample_window, 3.0);
    EXPECT_TRUE(output.err.empty());

    // A help word taken as the file name asks for help but finds none.
    DriverOptions consumed;
    ASSERT_TRUE(parse_first_pass({"--logging", "--version"}, consumed, output));
    EXPECT_TRUE(consumed.help_requested);
    EXPECT_EQ(consumed.logging_path, "--version");
    // False means that no answer was given and the run goes on, here with a log file named
    // --version.
    EXPECT_FALSE(answer_help(consumed, output));
    EXPECT_EQ(output.out, "");
}

// Root may open any file, so when the tests run as root the driver runs as
// nobody: the fixture's unreadable io file is then refused for real.
// run_logic in a child that gave up its privileges; the status, the size of
// out, out itself and the err lines come back as text, one after the other.
LogicOutput run_logic_unprivileged(const Args& args, const std::string& proc_root, const std::string& sys_root) {
    const std::string bytes = report_from_child([&] {
        // If the rights cannot be given up, status 99 with an empty output is sent back. The
        // caller's check of the status then fails instead of passing on a run made as root.
        if (!drop_to_nobody()) return std::string("99 0\n");
        const LogicOutput output = run_logic(args, proc_root, sys_root);
        // The size of out goes ahead of it because out has line feeds of its own. A report of 20
        // bytes is sent as "0 20", a line feed, those 20 bytes and then the error lines.
        std::string text = std::to_string(output.rc) + " " + std::to_string(output.out.size()) + "\n" + output.out;
        for (const std::string& line : output.err) text += line + "\n";
        return text;
    });
    LogicOutput output;
    std::istringstream in(bytes);
    std::size_t out_size = 0;
    // Text that does not start with two numbers, such as "no fork", becomes status -1 with that
    // text as the error line, so the cause shows in the failing comparison.
    if (!(in >> output.rc >> out_size)) return {"", {bytes}, -1};
    // Takes the line feed after the size. Left in place, it would become the first byte of out and
    // shift the rest by one.
    in.get();
    output.out.resize(out_size);
    in.read(output.out.data(), static_cast<std::streamsize>(out_size));
    // Whatever follows out is error lines. The note that a child failed is added at the very end,
    // so it arrives here as one line too many and the comparison fails.
    for (std::string line; std::getline(in, line);) output.err.push_back(line);
    return output;
}

// Puts new diskstats in place once the first reading has read the file, so
// the reading after the sample sees the disks having moved. The file is
// rewritten in place, as procfs builds it anew for a descriptor kept open.
struct DiskstatsSwap {
    std::thread worker;
    // The watch is set up here and not in the thread, so it is in place when the constructor
    // returns. A reading started after that cannot be missed, however late the thread gets to run.
    DiskstatsSwap(const std::string& proc_root, std::string after) {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(fd, proc_root.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE);
        worker = std::thread([fd, proc_root, after = std::move(after)] {
            pollfd ready{fd, POLLIN, 0};
            bool seen = false;
            // The wait ends after ten seconds without an event, so a driver that never opens
            // diskstats makes the test fail and does not leave the destructor waiting for good.
            // The file is rewritten in that case too.
            while (!seen && ::poll(&ready, 1, 10000) > 0) {
                // The buffer is read as inotify_event structures, so it needs their alignment.
                alignas(inotify_event) char events[4096];
                const ssize_t n = ::read(fd, events, sizeof events);
                // One read can return several events, each a fixed header followed by a name of
                // len bytes, so the step to the next one is the sum of both. An event about the
                // directory itself has no name, hence the check of len.
                for (ssize_t at = 0; n > 0 && at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    seen = seen || (event->len > 0 && std::string(event->name) == "diskstats");
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            write_file(proc_root + "/diskstats", after);
            ::close(fd);
        });
    }
    // Waits for the thread, so the rewriting is over before the fixture's tree can be removed.
    // This holds as long as the swap is declared after the tree it works on.
    ~DiskstatsSwap() { worker.join(); }
};

// Three processes, the last one's io file unreadable; one disk, sda, with
// a /sys tree beside the /proc one.
void refusing_machine(FakeProc& proc) {
    ::chmod(proc.root().c_str(), 0755);
    // The counters of these processes do not change, so the report has a zero total and no rows.
    // What the disks moved then has to come from diskstats alone.
    proc.add(201, io_text(10, 10), "readable\n");
    proc.add(202, io_text(20, 20), "readable\n");
    proc.add(203, io_text(30, 30), "secret\n");
    ::chmod((proc.root() + "/203/io").c_str(), 0);
    write_file(proc.root() + "/diskstats", "8 0 sda 1 0 100 0 1 0 100 0 0 0 0\n");
    // The slaves directory stays empty: nothing lies below sda, so its own figures are the ones to
    // count.
    for (const char* dir : {"/sys", "/sys/block", "/sys/block/sda", "/sys/block/sda/slaves"})
        ::mkdir((proc.root() + dir).c_str(), 0755);
}

TEST(LogicDriver, NoteAfterTheReportWhenProcessesWereRefused) {
    const std::string note_start = "iotally: note: 1 of 3 processes could not be read (permission denied)";
    // 1 MiB read and 2 MiB written over the 0.25 s window or a little
    // longer: the rate is checked apart, RATE stands for it.
    const std::string moved = "; the disks moved RATE in the sample window";
    const std::string root_line = "iotally: note: run as root to see every process";
    const std::string verbose = "iotally: console options: logging=off interval=0.25s verbosity=1";
    // With sys false the driver is pointed at a directory that does not exist. The disk figure is
    // then unknown, and the note must leave it out instead of stating 0.
    struct Case {
        Args args;
        bool sys;
        Lines err;
    };
    // --quiet drops both note lines, and the later of --quiet and --verbose wins, which brings
    // them back in the last case.
    const std::vector<Case> cases = {
        {{"--interval", "0.25"}, true, {note_start + moved, root_line}},
        {{"--verbose", "--interval", "0.25"}, true, {verbose, note_start + moved, root_line}},
        {{"--interval", "0.25"}, false, {note_start, root_line}},
        {{"--interval", "0.25", "--quiet"}, true, {}},
        {{"--quiet", "--verbose", "-n", "1", "--interval", "0.25"}, true, {verbose, note_start + moved, root_line}},
    };
    for (const Case& c : cases) {
        FakeProc proc;
        refusing_machine(proc);
        std::ostringstream name;
        for (const std::string& arg : c.args) name << '[' << arg << ']';
        LogicOutput output;
        {
            // Reads go from 100 to 2148 sectors, which is 2048 * 512 bytes or 1 MiB, and writes
            // from 100 to 4196, which is 2 MiB. The driver runs in a child, but the watch is on
            // the directory itself, so the thread in the parent still sees the child read the
            // file.
            DiskstatsSwap swap(proc.root(), "8 0 sda 1 0 2148 0 1 0 4196 0 0 0 0\n");
            output = run_logic_unprivileged(c.args, proc.root(), c.sys ? proc.root() + "/sys" : proc.root() + "/none");
        }
        EXPECT_EQ(output.rc, 0) << name.str();
        // Each line that states a disk rate has it checked and replaced, so the whole list can
        // then be compared exactly. Lines without one are skipped unchanged.
        for (std::string& line : output.err) {
            const std::size_t from = line.find("; the disks moved ");
            const std::size_t to = line.find(" in the sample window");
            if (from == std::string::npos || to == std::string::npos) continue;
            const std::size_t at = from + std::strlen("; the disks moved ");
            // The note gives reads and writes as one figure: 1 MiB and 2 MiB make the 3 << 20
            // bytes checked here.
            EXPECT_TRUE(rate_over_window(line.substr(at, to - at), 3u << 20, 0.25)) << name.str();
            line.replace(at, to - at, "RATE");
        }
        EXPECT_EQ(output.err, c.err) << name.str();
        // The report is the design's, the note adds nothing to it.
        EXPECT_EQ(output.out, "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.2s sample window\n")
            << name.str();
    }
}

// A writer whose second thread waits and a process stalled on I/O that
// moves no bytes, under a delay accounting switch (null: none, an older
// kernel).
std::unique_ptr<FakeProc> waiting_proc(const char* accounting) {
    auto proc = std::make_unique<FakeProc>();
    // Without a setting the file is not created at all, which differs from a file that says 0.
    if (accounting != nullptr) proc->add_file("sys/kernel/task_delayacct", accounting);
    proc->add_changing(51, {io_text(0, 0), io_text(0, 8192)}, "writer\n");
    proc->add_thread(51, 51, {stat_text(51, "writer", 2, 0)});
    // The writer's wait grows from 0 to 25 in its second thread while the first stays at 0, so
    // reading the main thread alone would miss it.
    proc->add_thread(51, 52, {stat_text(52, "writer", 2, 0), stat_text(52, "writer", 2, 25)});
    // A process of one thread is read through that thread's io file.
    proc->add(53, io_text(1, 1), "stalled\n");
    proc->add_thread_io(53, 53, {io_text(1, 1)});
    // The wait grows by 50 here against the writer's 25, so this process leads a ranking by wait
    // although it moved no bytes.
    proc->add_thread(53, 53, {stat_text(53, "stalled", 1, 10), stat_text(53, "stalled", 1, 60)});
    return proc;
}

// --wait and --sort wait through the driver on fixture trees: ranked by
// wait with the stalled process shown, the wait in the formats, and with
// delay accounting off never a 0: an error for --sort wait, unknown values
// and one note for --wait.
TEST(LogicDriver, WaitUnderEachDelayAccountingSetting) {
    const std::string sort_error =
        "iotally: error: --sort wait needs delay accounting (sysctl kernel.task_delayacct=1)";
    // Such a row appears only because of its wait: both rates are zero and the bar is empty.
    const std::string stalled_row =
        "    53 stalled            R    0.0 B/s  W    0.0 B/s |------------------------------|\n";
    struct Case {
        const char* accounting;
        Args args;
        int rc;
        std::string out_part;  // a part of the output
        Lines err;
    };
    // Some arguments are listed twice so that two parts of the same output can be looked for. With
    // the switch at 0, sorting by wait is refused with status 2, while --wait still reports and
    // writes null or an empty value. --quiet drops the note, and without --wait there is none.
    // With no switch file, sorting by wait works as it does with the switch at 1.
    const std::vector<Case> cases = {
        {"0\n", {"--sort", "wait"}, 2, "", {sort_error}},
        {"0\n", {"--sort=wait", "--format", "json"}, 2, "", {sort_error}},
        {"0\n", {"--wait", "--format", "json"}, 0, "\"comm\":\"writer\",\"read_bytes\":0,\"write_bytes\":8192,", {wait_unknown_line}},
        {"0\n", {"--wait", "--format", "json"}, 0, "\"io_wait\":null}", {wait_unknown_line}},
        {"0\n", {"--wait", "--format", "csv"}, 0, ",writer,0,8192,", {wait_unknown_line}},
        {"0\n", {"--wait", "--quiet"}, 0, "writer", {}},
        {"0\n", {}, 0, "writer", {}},
        {"1\n", {"--sort", "wait"}, 0, "total disk I/O in sample: ", {}},
        {"1\n", {"--sort", "wait"}, 0, "\n" + stalled_row, {}},
        {"1\n", {"--wait", "--format", "prometheus"}, 0, "iotally_process_io_wait_ratio{pid=\"51\",comm=\"writer\"} ", {}},
        {nullptr, {"--sort", "wait"}, 0, stalled_row, {}},
    };
    for (const Case& c : cases) {
        std::ostringstream name;
        name << (c.accounting ? c.accounting : "(none) ");
        for (const std::string& arg : c.args) name << '[' << arg << ']';
        const std::unique_ptr<FakeProc> proc = waiting_proc(c.accounting);
        Args args = c.args;
        // The short window is added after the case's own arguments, which keeps eleven samples
        // quick.
        for (const char* word : {"--interval", "0.05"}) args.emplace_back(word);
        const LogicOutput output = run_logic(args, proc->root());
        EXPECT_EQ(output.rc, c.rc) << name.str();
        EXPECT_EQ(output.err, c.err) << name.str();
        // A refused run must print no report. The search below proves nothing for these cases,
        // since an empty part is found in any text.
        if (c.rc != 0) {
            EXPECT_EQ(output.out, "") << name.str();
        }
        EXPECT_NE(output.out.find(c.out_part), std::string::npos) << name.str() << "\n" << output.out;
    }
}

// The wait's note comes once, after the notes about refused processes.
TEST(LogicDriver, WaitNoteAfterTheOtherNotes) {
    FakeProc proc;
    refusing_machine(proc);
    proc.add_file("sys/kernel/task_delayacct", "0\n");
    // The sys root does not exist, so the first note has no disk rate in it and the lines can be
    // compared as they are.
    const LogicOutput output = run_logic_unprivileged({"--wait", "--interval", "0.05"}, proc.root(), proc.root() + "/none");
    EXPECT_EQ(output.rc, 0);
    EXPECT_EQ(output.err, (Lines{"iotally: note: 1 of 3 processes could not be read (permission denied)",
                                 "iotally: note: run as root to see every process", wait_unknown_line}));
}

struct WatchCase {
    Args args;
    bool watch;
    // 0 when no --count was given. The option itself does not accept 0, so the two cannot be
    // confused.
    int count;
    std::string logging_path;
    Args forwarded;
};

TEST(LogicDriver, WatchAndCountInTheFirstPass) {
    // --count switches watching on by itself, and the last one given wins: 5 and then 2 leaves 2.
    // Leading zeros are plain decimal, so "007" is 7. 1000000000 is the highest value taken. Words
    // used by the first pass are not forwarded, while -n and a two-word --interval are. A file
    // named --watch does not start a watch.
    const std::vector<WatchCase> cases = {
        {{}, false, 0, "", {}},
        {{"--watch"}, true, 0, "", {}},
        {{"--count", "1"}, true, 1, "", {}},
        {{"--count=1000000000"}, true, max_watch_count, "", {}},
        {{"--count", "007", "-n", "2"}, true, 7, "", {"-n", "2"}},
        {{"--count", "5", "--watch", "--count=2"}, true, 2, "", {}},
        // A value is taken whatever it looks like, as for --logging.
        {{"--logging", "--count", "--watch"}, true, 0, "--count", {}},
        {{"--logging", "--watch"}, false, 0, "--watch", {}},
        {{"--interval", "2", "--watch"}, true, 0, "", {"--interval", "2"}},
    };
    for (const WatchCase& c : cases) {
        DriverOptions options;
        LogicOutput output;
        std::ostringstream name;
        for (const std::string& arg : c.args) name << '[' << arg << ']';
        ASSERT_TRUE(parse_first_pass(c.args, options, output)) << name.str();
        EXPECT_EQ(options.watch, c.watch) << name.str();
        EXPECT_EQ(options.count, c.count) << name.str();
        EXPECT_EQ(options.logging_path, c.logging_path) << name.str();
        EXPECT_EQ(options.forwarded, c.forwarded) << name.str();
    }
}

// --count implies --watch, so it clashes with --selftest as well. Both parsing passes accept the
// pair, and the refusal comes from a check of its own that has to run after them.
TEST(LogicDriver, WatchIsNoSelftest) {
    const std::pair<Args, bool> cases[] = {
        {{"--watch", "--selftest"}, false},
        {{"--selftest", "--count", "2"}, false},
        {{"--watch", "-n", "3"}, true},
        {{"--selftest"}, true},
    };
    for (const auto& [args, accepted] : cases) {
        DriverOptions options;
        LogicOutput output;
        ASSERT_TRUE(parse_first_pass(args, options, output));
        ASSERT_TRUE(parse_second_pass(options, output));
        EXPECT_EQ(check_watch_combination(options, output), accepted) << args[0];
        EXPECT_EQ(output.rc, accepted ? 0 : 2);
        EXPECT_EQ(output.err,
                  accepted ? Lines{} : Lines{"iotally: error: --watch cannot be combined with --selftest"});
    }
}

int64_t utc_millis_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Rounding down keeps the start of a span from lying after a time that is taken later within
    // the same millisecond.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The time a report carries, found among the milliseconds the run took.
bool report_time(const std::string& text, int64_t from, int64_t to, int64_t& millis) {
    // Tries each millisecond of the span as text and leaves the one that matched in millis, so the
    // caller can build the expected report with that very time. If none matches, millis ends one
    // past the span and must not be used.
    for (millis = from; millis <= to; ++millis)
        if (text.find(utc_millis_text(millis)) != std::string::npos) return true;
    return false;
}

// busy_proc on a machine with one disk, sda, which reads 1 MiB and writes
// 2 MiB during the sample.
struct BusyMachine {
    // Set up before the constructor's body runs, which needs the tree's root to put the disk files
    // in.
    std::unique_ptr<FakeProc> proc = busy_proc();
    BusyMachine() {
        write_file(proc->root() + "/diskstats", "8 0 sda 1 0 100 0 1 0 100 0 0 0 0\n");
        for (const char* dir : {"/sys", "/sys/block", "/sys/block/sda", "/sys/block/sda/slaves"})
            ::mkdir((proc->root() + dir).c_str(), 0755);
    }
    // run_logic with the time span it ran in.
    LogicOutput run(const Args& args, int64_t& from, int64_t& to) {
        // Must exist before the driver starts, or the first reading of diskstats could go
        // unnoticed. It is destroyed after the end time is taken, so waiting for its thread does
        // not lengthen the span.
        DiskstatsSwap swap(proc->root(), "8 0 sda 1 0 2148 0 1 0 4196 0 0 0 0\n");
        from = utc_millis_now();
        LogicOutput output = run_logic(args, proc->root(), proc->root() + "/sys");
        to = utc_millis_now();
        return output;
    }
};

// What the busy machine's report holds: its first top_n writers, over the
// seconds the sample took.
Report busy_figures(int64_t millis, double window, int top_n) {
    Report figures;
    figures.time_millis = millis;
    figures.window_seconds = window;
    // Nothing is refused on this machine, so both counts are 7 whatever number of rows is shown.
    figures.processes_listed = figures.processes_sampled = 7;
    figures.disk_known = true;
    figures.disk_read_bytes = 1u << 20;
    figures.disk_write_bytes = 2u << 20;
    // Rows stop at the seven processes there are, so a top_n of 9 or 10 gives seven rows. The
    // bytes follow the same rule as in busy_proc and have to be changed together with it.
    for (int i = 1; i <= top_n && i <= 7; ++i)
        figures.rows.push_back({100 + i, "w" + std::to_string(i), 0, 1000u * static_cast<unsigned>(8 - i)});
    return figures;
}

// The window a JSON report or an exposition says it covers: the time that
// passed, the window asked for and at most its lateness more. 0 when the
// form does not carry it.
double window_in(const std::string& out, double asked) {
    static const TextPattern json("\"window_seconds\":([^,]+),");
    static const TextPattern exposition("\niotally_sample_window_seconds ([^\n]+)\n");
    std::vector<std::string> found = first_groups(out, json);
    // The JSON form is tried first and the Prometheus one only when it is not found.
    if (found.empty()) found = first_groups(out, exposition);
    // The caller takes 0 to mean that the form states no window and uses the one asked for
    // instead.
    if (found.empty()) return 0;
    const double seconds = std::stod(found[1]);
    // The stated window is checked here because the caller builds the expected report from it.
    // Without these limits a wrong window would agree with itself.
    EXPECT_GE(seconds, asked) << out;
    EXPECT_LE(seconds, longest_window(asked)) << out;
    return seconds;
}

// CSV rows carry no window: each row is the wanted one but for its two
// rates, which are its bytes over the window asked for or a little longer.
void expect_csv_rows(const std::string& out, const std::string& want, double asked) {
    const Lines got_lines = split_lines(out);
    const Lines want_lines = split_lines(want);
    // The loop below uses the same index for both lists, so unequal lengths have to end the check
    // here.
    ASSERT_EQ(got_lines.size(), want_lines.size()) << out;
    EXPECT_EQ(got_lines.front(), want_lines.front());
    for (std::size_t i = 1; i < got_lines.size(); ++i) {
        std::vector<std::string> got, wanted;
        for (auto [line, fields] : {std::pair{&got_lines[i], &got}, std::pair{&want_lines[i], &wanted}}) {
            std::istringstream in(*line);
            // A plain split at commas is enough because the fixture's names hold neither commas
            // nor quotes. An empty last field is dropped by getline, but in both lines alike, so
            // the counts still match.
            for (std::string field; std::getline(in, field, ',');) fields->push_back(field);
        }
        ASSERT_EQ(got.size(), wanted.size()) << got_lines[i];
        // The highest column used below is 8, the cancelled rate, so nine fields are needed.
        ASSERT_GE(got.size(), 9u) << got_lines[i];
        // Each rate column with the bytes column it is the rate of.
        const std::vector<std::pair<std::size_t, std::size_t>> rates = {{5, 3}, {6, 4}, {8, 7}};
        for (std::size_t column = 0; column < got.size(); ++column) {
            const auto rate = std::find_if(rates.begin(), rates.end(), [&](auto r) { return r.first == column; });
            // Everything that is not a rate has to match exactly, including the time, which the
            // caller took from the output.
            if (rate == rates.end()) {
                EXPECT_EQ(got[column], wanted[column]) << "column " << column << ": " << got_lines[i];
                continue;
            }
            // The bytes come from the row itself. Their column lies before that of the rate, so
            // they have already been compared with the wanted row.
            const uint64_t bytes = std::stoull(got[rate->second]);
            const uint64_t per_second = std::stoull(got[column]);
            // For w1's 7000 bytes and a window of 0.25 s the rate may lie between 4000, which is
            // 7000 over 1.75 s, and 28000.
            EXPECT_LE(per_second, rate_of(bytes, asked)) << got_lines[i];
            EXPECT_GE(per_second, rate_of(bytes, longest_window(asked))) << got_lines[i];
        }
    }
}

TEST(LogicDriver, ReportsInEveryFormat) {
    struct Case {
        Args args;
        std::string header;
        // The function that writes the format also builds the expected text. The test therefore
        // covers the figures the driver hands over and not the format's own details.
        void (*append)(std::string&, const Report&);
        double window;
        int top_n;
    };
    // Kept apart from the rows because append_csv_rows writes rows alone, while the driver puts
    // this line first.
    const std::string csv_header =
        "time,pid,comm,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second"
        ",cancelled_write_bytes,cancelled_write_bytes_per_second,exited,io_wait\n";
    // A selftest in JSON is a normal report with the selftest's five rows and 0.2 s. Of two
    // --format options the last one counts.
    const std::vector<Case> cases = {
        {{"--format", "json", "-n", "2", "--interval", "0.25"}, "", append_json_report, 0.25, 2},
        {{"--interval", "0.25", "--format=csv", "-n", "3"}, csv_header, append_csv_rows, 0.25, 3},
        {{"-n", "1", "--format", "prometheus", "--interval", "0.5"}, "", append_prometheus_report, 0.5, 1},
        {{"--format", "json", "--selftest"}, "", append_json_report, 0.2, 5},
        {{"--format", "csv", "--format", "json", "-n", "9", "--interval", "0.25"}, "", append_json_report, 0.25, 9},
    };
    for (const Case& c : cases) {
        std::ostringstream name;
        for (const std::string& arg : c.args) name << '[' << arg << ']';
        BusyMachine machine;
        int64_t from = 0, to = 0, millis = 0;
        const LogicOutput output = machine.run(c.args, from, to);
        EXPECT_EQ(output.rc, 0) << name.str();
        EXPECT_EQ(output.err, Lines{}) << name.str();
        // The Prometheus form carries no time, so the search is skipped for it and millis stays 0.
        ASSERT_TRUE(c.append == append_prometheus_report || report_time(output.out, from, to, millis))
            << name.str() << " carries no time of its run: " << output.out;
        const double window = window_in(output.out, c.window);
        std::string want = c.header;
        // The expected report uses the window the output states, which makes its rates exact. CSV
        // states none, so the window asked for is used and the rates are compared as a range.
        c.append(want, busy_figures(millis, window > 0 ? window : c.window, c.top_n));
        if (c.append == append_csv_rows) expect_csv_rows(output.out, want, c.window);
        else EXPECT_EQ(output.out, want) << name.str();
    }
}

TEST(LogicDriver, TextFormatIsTheReport) {
    // Two machines, because each sample needs a tree and a diskstats change of its own.
    BusyMachine plain, text;
    int64_t from = 0, to = 0;
    const LogicOutput report = plain.run({"-n", "4", "--interval", "0.25"}, from, to);
    const LogicOutput chosen = text.run({"-n", "4", "--format", "text", "--interval", "0.25"}, from, to);
    EXPECT_EQ(row_count(report.out), 4);
    // The same report but for its rates: two samples never last exactly
    // as long.
    Lines report_rates, chosen_rates;
    // Each call fills its own list of rates, so the order in which the two arguments are evaluated
    // makes no difference.
    EXPECT_EQ(without_rates(chosen.out, chosen_rates), without_rates(report.out, report_rates));
    EXPECT_EQ(chosen_rates.size(), report_rates.size());
    EXPECT_EQ(chosen.rc, 0);
}

TEST(LogicDriver, ReportToAnOutputFile) {
    const TempDir dir("iotally-driver-output");
    // A plain file where a directory is needed makes the write fail for root too, which a missing
    // permission would not do.
    write_file(dir.path + "/plain", "not a directory\n");
    const std::string log = dir.path + "/io.csv";
    struct Case {
        std::string path;
        int rc;
        Lines err;
    };
    // The first case has to create both parent directories, and the second finds the file of the
    // first and must leave just the new report in it.
    const std::vector<Case> cases = {
        {dir.path + "/new/parents/report.json", 0, {}},
        {dir.path + "/new/parents/report.json", 0, {}},  // replaced
        {dir.path + "/plain/report.json", 1,
         {"iotally: error: cannot write output file " + dir.path + "/plain/report.json: Not a directory"}},
    };
    for (const Case& c : cases) {
        BusyMachine machine;
        int64_t from = 0, to = 0, millis = 0;
        // The same log is named in each run, so its lines add up over the cases and can be counted
        // at the end.
        const LogicOutput output =
            machine.run({"--logging", log, "--format", "json", "--output", c.path, "--interval", "0.25"}, from, to);
        EXPECT_EQ(output.rc, c.rc) << c.path;
        EXPECT_EQ(output.err, c.err) << c.path;
        EXPECT_EQ(output.out, "") << "the report went to standard output, not only to " << c.path;
        // The failed case has no report to read back. Its message and empty standard output have
        // been checked by now.
        if (c.rc != 0) continue;
        const std::string written = read_file(c.path);
        ASSERT_TRUE(report_time(written, from, to, millis)) << written;
        std::string want;
        // No -n is given, so the default of 10 applies and all seven writers are in the file.
        append_json_report(want, busy_figures(millis, window_in(written, 0.25), 10));
        EXPECT_EQ(written, want);
    }
    // Every run still logged its sample, the failed one too.
    std::istringstream lines(read_file(log));
    int samples = 0;
    // Adds 1 for each line with a sample event. The header has no such field, so three runs give
    // 3.
    for (std::string line; std::getline(lines, line);) samples += line.find(",sample,") != std::string::npos;
    EXPECT_EQ(samples, 3);
    // The failed write must not have touched the file that stood in its way.
    EXPECT_EQ(read_file(dir.path + "/plain"), "not a directory\n");
}


}  // namespace
