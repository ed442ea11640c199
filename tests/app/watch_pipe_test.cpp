// SPDX-License-Identifier: MIT
// Watch mode in a pipe, through the built program: timestamped reports one
// window apart with a real writer in each, the console log's rows, the
// ways a run ends, and the option errors and combinations.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/note_lines.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"

namespace {

using Lines = std::vector<std::string>;

// One report of the output: its time line and the lines after it.
struct Report {
    // The whole line with its leading "# ", the form that stamp_seconds takes.
    std::string stamp;
    Lines lines;
};

// A line that starts with "# " opens a report and the lines after it belong to that report. Lines
// before the first one are dropped, which is why a test that cares about them has to look at the
// raw output. A report counts as soon as its time line is there, complete or not.
std::vector<Report> split_reports(const std::string& out) {
    std::vector<Report> reports;
    for (const std::string& line : split_lines(out)) {
        if (line.rfind("# ", 0) == 0) reports.push_back({line, {}});
        else if (!reports.empty()) reports.back().lines.push_back(line);
    }
    return reports;
}

// "# 2026-12-22T06:50:52.250Z" as seconds since the epoch; -1 when the
// line has another form.
double stamp_seconds(const std::string& stamp) {
    std::tm parts{};
    int millis = -1;
    char zone = 0;
    int consumed = 0;
    // %n stores how many characters were read but does not count as a conversion, so a full match
    // returns 8. The widths are upper limits and would accept a one-digit month; the fixed length
    // of 26, two for "# " and 24 for the time, rules that out.
    if (std::sscanf(stamp.c_str(), "# %4d-%2d-%2dT%2d:%2d:%2d.%3d%c%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis, &zone, &consumed) != 8 ||
        zone != 'Z' || static_cast<std::size_t>(consumed) != stamp.size() || stamp.size() != 26)
        return -1;
    // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the parts as UTC, matching the Z, where mktime would apply the local time zone.
    // The milliseconds are added as a fraction, 250 as 0.25.
    return static_cast<double>(::timegm(&parts)) + millis / 1000.0;
}

// The row of pid in a report, empty when absent.
std::string row_of(const Report& report, pid_t pid) {
    char start[16];
    // The pid is right-aligned to six places and closed by a space, so 42 cannot match the row of
    // 420. A longer pid widens the field and still fits the buffer.
    std::snprintf(start, sizeof start, "%6d ", static_cast<int>(pid));
    for (const std::string& line : report.lines)
        if (line.rfind(start, 0) == 0) return line;
    return {};
}

// A report as the single report prints it: the total line, then rows or
// the empty-window line, and nothing else.
bool is_whole_report(const Report& report) {
    if (report.lines.empty() || report.lines[0].rfind("total disk I/O in sample: ", 0) != 0) return false;
    for (std::size_t i = 1; i < report.lines.size(); ++i) {
        const std::string& line = report.lines[i];
        // A row is known by its shape: more than 80 characters, a closing bar and the read column.
        // A row broken off in the middle lacks the bar, which is how the signal test notices half
        // a report.
        const bool row = line.size() > 80 && line.back() == '|' && line.find(" R ") != std::string::npos;
        if (!row && line.rfind("no process did disk I/O in the ", 0) != 0) return false;
    }
    return true;
}

// With dir as the working directory, a relative name such as io.csv lands in the test's own
// directory and not where the tests were started.
ProcessOptions console_options(const std::string& dir = "") {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "QUARLE_THEME"};
    options.working_dir = dir;
    options.timeout_seconds = 30;
    return options;
}

Lines log_events(const std::string& path) {
    Lines events;
    const Lines lines = split_lines(read_file(path));
    // Starts at 1 to skip the header row.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t first = lines[i].find(',');
        const std::size_t second = lines[i].find(',', first + 1);
        const std::size_t third = lines[i].find(',', second + 1);
        // The text between the second and third comma is the event: "t,app,sample,5" gives
        // "sample". The columns before it must not contain commas themselves.
        events.push_back(lines[i].substr(second + 1, third - second - 1));
    }
    return events;
}

TEST(WatchPipe, CountedReportsOneWindowApartWithTheWriterInEach) {
    DiskWriter writer("iot-pipe-writer");
    const TempDir dir("iotally-watch");
    const ProcessResult result =
        run_process(iotally_argv({"--count", "3", "--interval", "0.4", "-n", "500", "--logging", "io.csv"}),
                    console_options(dir.path));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(without_note(result.err), "");
    const std::vector<Report> reports = split_reports(result.out);
    ASSERT_EQ(reports.size(), 3u) << result.out;
    // split_reports would silently drop anything printed before the first time line, so the raw
    // text is checked here.
    EXPECT_EQ(result.out.rfind("# ", 0), 0u) << "output starts with a time line";
    double previous = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const double at = stamp_seconds(reports[i].stamp);
        ASSERT_GT(at, 0) << reports[i].stamp;
        EXPECT_TRUE(is_whole_report(reports[i])) << result.out;
        const std::string row = row_of(reports[i], writer.pid);
        // row_of returns an empty string for a missing process, so this check fails as well when
        // the writer has no row at all.
        EXPECT_NE(row.find(" iot-pipe-writer "), std::string::npos) << "report " << i << "\n" << result.out;
        // The writer is at work in each window, so a write rate of zero means that its bytes were
        // missed.
        EXPECT_EQ(row.find("W    0.0 B/s"), std::string::npos) << row;
        // The nominal window apart, give or take a loaded machine.
        if (i > 0) {
            // Around the 0.4 s asked for, the limits are uneven on purpose: a loaded machine can
            // delay a report by a lot but can hardly bring it forward. The first report has none
            // before it to measure from.
            EXPECT_GE(at - previous, 0.3) << reports[i].stamp;
            EXPECT_LE(at - previous, 1.2) << reports[i].stamp;
        }
        previous = at;
    }
    const Lines log = split_lines(read_file(dir.path + "/io.csv"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0],
              "timestamp,app,event,disk_reads_completed,disk_writes_completed,disk_read_sectors,disk_write_sectors");
    // One sample row for each of the three reports, then the shutdown row that closes the log.
    EXPECT_EQ(log_events(dir.path + "/io.csv"), (Lines{"sample", "sample", "sample", "shutdown"}));
}

// Reads the child's standard output until want reports have begun and the
// last of them is complete.
std::string read_reports(RunningProcess& process, std::size_t want, double timeout_seconds) {
    std::string out;
    // The clock counts whole seconds here, so the limit can end up to a second early; it guards
    // against a hang and measures nothing.
    const time_t deadline = ::time(nullptr) + static_cast<time_t>(timeout_seconds);
    while (::time(nullptr) < deadline) {
        pollfd fd = {process.out_fd, POLLIN, 0};
        // Waiting at most 100 ms at a time brings the loop back to its deadline even when the
        // child prints nothing.
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[65536];
            const ssize_t got = ::read(process.out_fd, buffer, sizeof buffer);
            // End of output or a read error ends the wait, and the caller gets what has arrived.
            // Callers must therefore check the number of reports themselves.
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        const std::vector<Report> reports = split_reports(out);
        // The closing newline shows that the text does not stop in the middle of a line. A single
        // read may bring in more reports than were wanted.
        if (reports.size() >= want && !out.empty() && out.back() == '\n') break;
    }
    return out;
}

TEST(WatchPipe, SignalsEndBetweenReportsWithoutAHalfOne) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const TempDir dir("iotally-watch");
        RunningProcess process = start_process(iotally_argv({"--watch", "--interval", "0.3", "--logging", "io.csv"}),
                                               console_options(dir.path));
        std::string out = read_reports(process, 2, 20);
        // Exactly two, because the signal is meant to fall into the third window.
        ASSERT_EQ(split_reports(out).size(), 2u) << out;
        // Into the third window, which the signal cuts short.
        ::usleep(100000);
        ::kill(process.pid, signal_number);
        const ProcessResult rest = wait_process(process, 20);
        // Joins what was read before the signal and what came after it, so that a report split
        // between the two is judged as a whole.
        out += rest.out;
        EXPECT_EQ(rest.exit_code, 0) << signal_number << " " << rest.err;
        EXPECT_EQ(without_note(rest.err), "") << signal_number;
        const std::vector<Report> reports = split_reports(out);
        EXPECT_GE(reports.size(), 2u);
        for (const Report& report : reports) EXPECT_TRUE(is_whole_report(report)) << out;
        // Whether the window that was cut short gives a report is left open; what must hold is
        // that the log has exactly one sample row for each report printed, followed by shutdown.
        Lines events(reports.size(), "sample");
        events.push_back("shutdown");
        EXPECT_EQ(log_events(dir.path + "/io.csv"), events) << signal_number;
    }
}

TEST(WatchPipe, ClosedPipeEndsQuietlyWithTheShutdownRow) {
    const TempDir dir("iotally-watch");
    RunningProcess process =
        start_process(iotally_argv({"--watch", "--interval", "0.2", "--logging", "io.csv"}), console_options(dir.path));
    // One report is read first, so the pipe breaks in the middle of a working run and not at its
    // start.
    const std::string out = read_reports(process, 1, 20);
    ASSERT_EQ(split_reports(out).size(), 1u) << out;
    ::close(process.out_fd);
    // The number in out_fd is no longer valid after the close. With /dev/null in its place, later
    // use finds an open descriptor that is at its end at once.
    process.out_fd = ::open("/dev/null", O_RDONLY);
    const ProcessResult rest = wait_process(process, 20);
    // The status by which a shell shows a death by SIGPIPE: 128 + 13 = 141 on Linux.
    EXPECT_EQ(rest.exit_code, 128 + SIGPIPE);
    EXPECT_EQ(without_note(rest.err), "");
    const Lines events = log_events(dir.path + "/io.csv");
    // At least one sample and the shutdown. The exact number is open, since a further window may
    // have been logged before the write failed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "shutdown");
}

// The monotonic clock does not jump when the system time is set, so differences between two
// readings are true durations.
double monotonic_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The next whole line of the child's standard output; empty at its end or
// after timeout_seconds. buffer keeps what came after the line.
std::string next_line(RunningProcess& process, std::string& buffer, double timeout_seconds) {
    const double deadline = monotonic_seconds() + timeout_seconds;
    for (;;) {
        // The buffer is searched before the pipe is read: one read may bring several lines, and a
        // line already held must not wait for new output.
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        const double left = deadline - monotonic_seconds();
        pollfd fd = {process.out_fd, POLLIN, 0};
        // The added millisecond rounds up: with 0.4 ms left the cast gives 0, and poll would
        // return without waiting. A timeout and an error both give the empty line.
        if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) return {};
        char chunk[65536];
        const ssize_t got = ::read(process.out_fd, chunk, sizeof chunk);
        // At the end of the output, text without a newline stays in buffer and is not returned as
        // a line.
        if (got <= 0) return {};
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// The number after "key": in a JSON object, from `from` on; -1 when absent.
double json_number(const std::string& json, const std::string& key, std::size_t from = 0) {
    // The quotes and the colon make the key match in full, so write_bytes does not stop at
    // write_bytes_per_second.
    const std::string member = "\"" + key + "\":";
    const std::size_t at = json.find(member, from);
    // strtod stops at the first character that cannot belong to a number, here the comma or brace
    // after the value.
    return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + member.size(), nullptr);
}

// The report's "time" as seconds since the epoch.
double json_time(const std::string& json) {
    const std::size_t at = json.find("\"time\":\"");
    // The searched text is 8 characters long and the time 24. Putting "# " in front gives the 26
    // characters that stamp_seconds insists on.
    return at == std::string::npos ? -1 : stamp_seconds("# " + json.substr(at + 8, 24));
}

// What the report says pid wrote per second; -1 when it is not listed.
double written_per_second(const std::string& json, pid_t pid) {
    // The comma after the number keeps pid 12 from matching 123. The rate is then looked up from
    // this position on, which skips the processes listed earlier.
    const std::size_t at = json.find("{\"pid\":" + std::to_string(pid) + ",");
    return at == std::string::npos ? -1 : json_number(json, "write_bytes_per_second", at);
}

unsigned long long write_bytes_of(pid_t pid) {
    const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    // The leading newline is needed because cancelled_write_bytes ends in the same words. The
    // searched text has 14 characters, so the number starts at 14 past the match; if there is
    // none, the result is 0.
    const std::size_t at = io.find("\nwrite_bytes: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 14));
}

// Stopped from outside for longer than a window and continued: the report
// after it covers the whole stop with its true length, at the writer's
// real rate, and the next report is a whole window later, so nothing fell
// between two reports.
TEST(WatchPipe, AStopIsReportedWithItsTrueLength) {
    constexpr double kStopSeconds = 2.5;
    const PacedWriter writer("iot-paced", 256 * 1024, 4.0 * 1024 * 1024);
    while (writer.synced->load() < 1024 * 1024) ::usleep(10000);
    // Started after the writer has synced 1 MiB, so it is already at work when the first window
    // opens.
    RunningProcess process = start_process(
        iotally_argv({"--watch", "--format", "json", "--interval", "1", "-n", "1000000"}), console_options());
    std::string buffer;
    const std::string first = next_line(process, buffer, 20);
    // The clock and the writer's counter are read right after the line arrives, and before any
    // check, so that both belong to the moment of the report. The same order is kept after the
    // stop.
    const double first_seen = monotonic_seconds();
    const unsigned long long first_bytes = write_bytes_of(writer.pid);
    ASSERT_FALSE(first.empty());
    ::kill(process.pid, SIGSTOP);
    ::usleep(static_cast<useconds_t>(kStopSeconds * 1e6));
    ::kill(process.pid, SIGCONT);
    const std::string after_stop = next_line(process, buffer, 20);
    const double after_stop_seen = monotonic_seconds();
    const unsigned long long after_stop_bytes = write_bytes_of(writer.pid);
    const std::string next = next_line(process, buffer, 20);
    const double next_seen = monotonic_seconds();
    ::kill(process.pid, SIGTERM);
    const ProcessResult rest = wait_process(process, 20);
    EXPECT_EQ(rest.exit_code, 0) << rest.err;
    ASSERT_FALSE(after_stop.empty());
    ASSERT_FALSE(next.empty());

    // From one report seen to the next: the 2.5 s stop and whatever the window took besides.
    const double passed = after_stop_seen - first_seen;
    const double window = json_number(after_stop, "window_seconds");
    EXPECT_GT(passed, kStopSeconds);
    // A tolerance of a tenth: for 3 s passed, the window may be off by 0.3 s. A report that
    // claimed the nominal 1 s would fail clearly.
    EXPECT_NEAR(window, passed, 0.1 * passed) << after_stop;
    // Continuous: the window reaches back to the reading before.
    EXPECT_NEAR(json_time(after_stop) - json_time(first), window, 0.1) << first << "\n" << after_stop;
    // Measured from the kernel's own count over the same span and not taken from the pace the
    // writer was given, since a slow disk may hold it back. Dividing the bytes of the whole stop
    // by the nominal 1 s would give a rate at least 2.5 times too high.
    const double real_rate = static_cast<double>(after_stop_bytes - first_bytes) / passed;
    const double reported_rate = written_per_second(after_stop, writer.pid);
    std::printf("stopped %.2f s: window %.3f s, writer %.0f B/s, reported %.0f B/s\n", passed, window, real_rate,
                reported_rate);
    EXPECT_NEAR(reported_rate, real_rate, 0.1 * real_rate) << after_stop;
    // The next window is a whole one from the report after the stop.
    EXPECT_GT(next_seen - after_stop_seen, 0.5);
    // After the long window the length is back at the 1 s asked for.
    EXPECT_NEAR(json_number(next, "window_seconds"), 1.0, 0.1) << next;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;       // exact, or the start of it when err_prefix
    bool err_prefix;
    int reports;           // time lines on standard output
};

const std::string kCountValue = "iotally: error: --count needs a value (a whole number >= 1)\n";
// The value is quoted back exactly as typed, sign and trailing letters included.
std::string invalid_count(const std::string& value) {
    return "iotally: error: invalid --count '" + value + "' (want a whole number >= 1)\n";
}
const std::string kWithSelftest = "iotally: error: --watch cannot be combined with --selftest\n";

TEST(WatchPipe, OptionErrorsAndCombinations) {
    // A few rows need care. "+2" is refused although common number parsers accept a sign. --theme
    // is an error after --logic run but accepted with --watch at top level. In the last row
    // --logging takes --count as its file name, so no watch starts and the run ends well without a
    // time line.
    const std::vector<OptionCase> cases = {
        {"count without value", {"--count"}, 2, kCountValue, false, 0},
        {"count zero", {"--count", "0"}, 2, invalid_count("0"), false, 0},
        {"count signed", {"--count", "+2"}, 2, invalid_count("+2"), false, 0},
        {"count attached", {"--count=2x"}, 2, invalid_count("2x"), false, 0},
        {"count too large", {"--count=1000000001"}, 2, invalid_count("1000000001"), false, 0},
        {"after --logic run", {"--logic", "run", "--count", "-1"}, 2, invalid_count("-1"), false, 0},
        {"watch and selftest", {"--watch", "--selftest"}, 2, kWithSelftest, false, 0},
        {"selftest first", {"--selftest", "--count", "2"}, 2, kWithSelftest, false, 0},
        {"logic run selftest", {"--logic", "run", "--selftest", "--watch"}, 2, kWithSelftest, false, 0},
        {"console refuses window options", {"--logic", "run", "--watch", "--theme", "nord"}, 2,
         "iotally: error: console-only app: GUI option --theme is not supported\n", false, 0},
        {"unknown top-level form", {"--watch=1"}, 2, "error: unknown option --watch=1\n", true, 0},
        {"count implies watch", {"--count", "2", "--interval", "0.1"}, 0, "", false, 2},
        {"watch after logic run", {"--logic", "run", "--watch", "--count=1", "--interval", "0.1"}, 0, "", false, 1},
        {"watch with a theme at top level", {"--watch", "--count", "1", "--theme", "nord", "--interval", "0.1"}, 0, "",
         false, 1},
        {"a file named --count is no count", {"--logic", "run", "--logging", "--count", "--interval", "0.1"}, 0, "",
         false, 0},
    };
    // The working directory of every case; the last one names its log file --count, which must not
    // end up in the source tree.
    const TempDir dir("iotally-watch");
    for (const OptionCase& c : cases) {
        ProcessOptions options = console_options(dir.path);
        // A display that cannot be opened: watch never needs one.
        options.set_env = {{"DISPLAY", ":987"}};
        const ProcessResult result = run_process(iotally_argv(c.args), options);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.err;
        if (c.err_prefix) {
            EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.name << "\n" << result.err;
        } else {
            EXPECT_EQ(without_note(result.err), c.err) << c.name;
        }
        EXPECT_EQ(static_cast<int>(split_reports(result.out).size()), c.reports) << c.name << "\n" << result.out;
        if (c.exit_code != 0) {
            // Needed besides the count of reports, because split_reports ignores lines that come
            // before a time line: a failed run must print nothing at all to standard output.
            EXPECT_EQ(result.out, "") << c.name;
        }
    }
}

}  // namespace
