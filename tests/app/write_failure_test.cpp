// SPDX-License-Identifier: MIT
// The built program when its writes fail for real: standard output on
// /dev/full and on a pipe nobody reads, and the console log on a tmpfs
// that is full. A failure is reported with its reason and a status, never
// as success, and nothing already in the log is lost or half-appended.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/console_log_events.h"
#include "tests/support/process_runner.h"
#include "tests/support/scratch_tmpfs.h"

namespace {

const std::string kNoSpace = "iotally: error: cannot write standard output: No space left on device\n";
const std::string kReportStart = "total disk I/O in sample: ";

ProcessResult run_with_stdout(const std::vector<std::string>& args, int stdout_fd) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "QUARLE_THEME"};
    options.stdout_fd = stdout_fd;
    options.timeout_seconds = 20.0;
    return run_process(iotally_argv(args), options);
}

ProcessResult run_console(const std::vector<std::string>& args) { return run_with_stdout(args, -1); }

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Everything that goes to standard output in a console run.
const std::vector<std::vector<std::string>> kStdoutRuns = {
    {"--logic", "mock"},       {"--help"},
    {"--version"},             {"--theme"},
    {"--logic", "run", "--help"}, {"--logic", "run", "--version"},
    {"-n", "1", "--interval", "0.1"},
};

TEST(WriteFailure, FullStandardOutput) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "/dev/full: " << std::strerror(errno);
    for (const std::vector<std::string>& args : kStdoutRuns) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult r = run_with_stdout(args, full);
        EXPECT_EQ(r.exit_code, 1);
        // Notes of an unprivileged sample may come first; the error is last.
        EXPECT_TRUE(ends_with(r.err, kNoSpace)) << r.err;
    }
    // With a console log the log is complete all the same.
    const TempDir dir("iotally-full");
    const ProcessResult r = run_with_stdout({"--logging", dir.path + "/io.csv", "-n", "1", "--interval", "0.1"}, full);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(ends_with(r.err, kNoSpace)) << r.err;
    EXPECT_EQ(console_events(dir.path + "/io.csv"), (std::vector<std::string>{"sample", "shutdown"}));
    ::close(full);
}

TEST(WriteFailure, ClosedPipeEndsQuietlyWith141) {
    const TempDir dir("iotally-pipe");
    std::vector<std::vector<std::string>> runs = kStdoutRuns;
    runs.push_back({"--logging", dir.path + "/io.csv", "-n", "1", "--interval", "0.1"});
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);  // nobody will ever read
        const ProcessResult r = run_with_stdout(args, ends[1]);
        ::close(ends[1]);
        // An exit of its own with the status a shell shows for SIGPIPE, not
        // a death by the signal (which would skip the log's last row).
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 141);
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    }
    EXPECT_EQ(console_events(dir.path + "/io.csv"), (std::vector<std::string>{"sample", "shutdown"}));
}

// Old log content of exactly `size` bytes: the header, then filler rows.
std::string old_log_of_size(std::size_t size) {
    return log_of_size(kConsoleHeader, "2024-05-01T12:00:07Z,iotally,sample,,,,\n", size, 'x');
}

// A run that can write again: the old bytes first, then whole rows.
void expect_rows_appended(const std::string& file, const std::string& old) {
    SCOPED_TRACE(file);
    const ProcessResult r = run_console({"--logging", file, "-n", "1", "--interval", "0.1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(read_file(file).compare(0, old.size(), old), 0);
    const std::vector<std::string> events = console_events(file);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (std::vector<std::string>{"sample", "shutdown"}));
}

TEST(WriteFailure, ConsoleLogOnAFullFileSystem) {
    ScratchTmpfs fs(64 * 1024);
    IOTALLY_REQUIRE_TMPFS(fs);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        const char* name;
        std::string file;
        bool exists;
        std::string content;
    };
    // A full page takes nothing more; ten bytes left take part of a row,
    // which must be cut off again; a new file gets not even its header.
    const std::vector<Case> cases = {
        {"page full", fs / "full-page.csv", true, old_log_of_size(page)},
        {"ten bytes left", fs / "ten-left.csv", true, old_log_of_size(page - 10)},
        {"new file", fs / "new.csv", false, ""},
    };
    for (const Case& c : cases)
        if (c.exists) write_file(c.file, c.content);
    ASSERT_TRUE(fs.fill());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run_console({"--logging", c.file, "-n", "1", "--interval", "0.1"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out.rfind(kReportStart, 0), 0u) << "the report is still printed:\n" << r.out;
        const std::string line = "iotally: error: cannot write logging file " + c.file + ": No space left on device\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << "reported more than once:\n" << r.err;
        EXPECT_EQ(read_file(c.file), c.content);
    }
    // With room again the same files take whole rows after the old ones.
    fs.release();
    for (const Case& c : cases) expect_rows_appended(c.file, c.content);
}

}  // namespace
