// SPDX-License-Identifier: MIT
// The built program's machine-readable reports, read back by the real
// clients: python3's json and csv modules, jq and promtool. Real writers
// with hostile names (quotes, backslashes, control bytes, invalid UTF-8)
// run during the sample, so their rows must come through intact. The
// output file gets mode 0644 under any umask, and a write that fails says
// so with status 1 and leaves no temporary behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/scratch_tmpfs.h"

namespace {

// One hostile name and the form each reader must hand back. JSON and CSV are compared after a real
// parser has decoded them; the label is compared in its raw escaped form, because the Prometheus
// test searches the page text itself.
struct Writer {
    std::string comm;  // as the kernel keeps it (at most 15 bytes)
    std::string text;  // what a JSON or Prometheus reader decodes
    std::string csv;   // the CSV field once read back
    std::string label; // the label value between its quotes
};

// An entry's index is also its index in HostileWriters::pids. In the second name JSON keeps the
// bytes 01 and 7F, while CSV and the label show one '?' for each. In the third, FF, FE and the
// cut-off C3 are each invalid UTF-8: each becomes one U+FFFD (EF BF BD) in JSON and the label, and
// one '?' in CSV. Take care when adding names: a \x escape swallows every hex digit that follows
// it.
const std::vector<Writer> kWriters = {
    {"say \"hi\"\\x", "say \"hi\"\\x", "say \"hi\"\\x", "say \\\"hi\\\"\\\\x"},
    {"a,b\x01\x7f", "a,b\x01\x7f", "a,b??", "a,b??"},
    {"\xFF\xFE ok\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD ok\xEF\xBF\xBD", "?? ok?",
     "\xEF\xBF\xBD\xEF\xBF\xBD ok\xEF\xBF\xBD"},
};

// Children that rename themselves and write with fdatasync, paced, on a
// real file system (tmpfs does not count write bytes), until stopped.
struct HostileWriters {
    // Initialised before the constructor body runs, so the directory exists before the first child
    // opens its file in it.
    std::string dir = disk_backed_temp_dir("iotally-writers");
    std::vector<pid_t> pids;
    HostileWriters() {
        for (std::size_t i = 0; i < kWriters.size(); ++i) {
            const std::string path = dir + "/w" + std::to_string(i);
            const pid_t pid = ::fork();
            // The child never comes back from this call. If it did, it would go on with the loop,
            // fork writers of its own and then run the tests a second time.
            if (pid == 0) write_forever(kWriters[i].comm, path);
            pids.push_back(pid);
        }
        ::usleep(100000);  // renamed and writing before the sample starts
    }
    // Each writer is killed and reaped before the directory goes, so none still has its file open
    // there and no zombie is left for the next test's sample.
    ~HostileWriters() {
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // With an error code the removal reports a failure instead of throwing it; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Runs only in the forked child. The death signal ends it if the test dies without reaching
    // the destructor, and it leaves by _exit so that the exit handlers and buffered output
    // inherited from the test are not run or printed twice.
    [[noreturn]] static void write_forever(const std::string& comm, const std::string& path) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NAME, comm.c_str());
        // If the open fails, fd is negative, the loop below is never entered and the child exits
        // with 1; the tests then miss its row.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> chunk(64 * 1024, 'w');
        for (unsigned n = 0; fd >= 0; ++n) {
            chunk[0] = static_cast<char>(n);
            // Writing at offset 0 keeps the file at 64 KiB however long the test takes. The kernel
            // counts write bytes when a clean page is made dirty, so the sync is needed for the
            // next pass to count again. With the 20 ms pause there are at most 50 passes a second,
            // about 3.2 MB/s.
            if (::pwrite(fd, chunk.data(), chunk.size(), 0) < 0 || ::fdatasync(fd) != 0) break;
            ::usleep(20000);
        }
        ::_exit(1);
    }
};

// A null display removes DISPLAY from the program's environment, any other value sets it, so the
// result does not depend on the desktop the tests are run from.
ProcessResult run_iotally(const std::vector<std::string>& args, const char* display = nullptr) {
    ProcessOptions options;
    options.unset_env = {"QUARLE_THEME"};
    if (display != nullptr)
        options.set_env = {{"DISPLAY", display}};
    else
        options.unset_env.push_back("DISPLAY");
    options.timeout_seconds = 20.0;
    return run_process(iotally_argv(args), options);
}

// The same under a umask, through a shell.
ProcessResult run_with_umask(const std::string& mask, const std::vector<std::string>& args) {
    // The word "sh" after the script becomes $0, so "$@" is the binary and its arguments, passed
    // on without being parsed again. Only mask is pasted into the script text. The umask is set in
    // the child shell, leaving the test's own alone, and exec makes the exit status the program's.
    std::vector<std::string> argv{"/bin/sh", "-c", "umask " + mask + " && exec \"$@\"", "sh", iotally_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "QUARLE_THEME"};
    options.timeout_seconds = 20.0;
    return run_process(argv, options);
}

// The row limit is far above the usual number of processes, so that a quiet writer is not cut from
// the report. The 0.5 s interval is the lower bound that the JSON and Prometheus tests check the
// window against; change them together.
const std::vector<std::string> kAllRows = {"-n", "100000", "--interval", "0.5"};

std::vector<std::string> with_rows(std::vector<std::string> args) {
    args.insert(args.end(), kAllRows.begin(), kAllRows.end());
    return args;
}

TEST(FormatOutput, JsonReadByPythonAndJq) {
    HostileWriters writers;
    const ProcessResult r = run_iotally(with_rows({"--format", "json"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 1u) << "one report is one line";
    const ProcessResult python = python_read_back("json", r.out);
    EXPECT_EQ(python.exit_code, 0) << python.err << r.out;
    EXPECT_NE(python.out.find("\nprocesses_listed int "), std::string::npos) << python.out;
    // With -e, jq exits non-zero when the result is false or null, so the exit status alone
    // carries all these conditions.
    const ProcessResult counts = run_on_input(
        {"jq", "-e", ".processes_sampled > 0 and .processes_listed >= .processes_sampled + .processes_unreadable "
                     "and .window_seconds >= 0.5 and .window_seconds < 0.75 "
                     "and (.disk_write_bytes | type) == \"number\""},
        r.out);
    EXPECT_EQ(counts.exit_code, 0) << counts.out << counts.err << r.out;
    for (std::size_t i = 0; i < kWriters.size(); ++i) {
        SCOPED_TRACE("writer " + std::to_string(i));
        const std::string pid = std::to_string(writers.pids[i]);
        // Base64 keeps control bytes and replacement characters comparable as plain text. A writer
        // with no row, or with no bytes written in the window, gives empty output and fails the
        // comparison.
        const ProcessResult comm = run_on_input(
            {"jq", "-r", ".processes[] | select(.pid == " + pid + ") | select(.write_bytes > 0) | .comm | @base64"},
            r.out);
        EXPECT_EQ(comm.exit_code, 0) << comm.err;
        EXPECT_EQ(comm.out, base64_of(kWriters[i].text) + "\n") << r.out;
    }
}

TEST(FormatOutput, CsvReadByPython) {
    HostileWriters writers;
    const ProcessResult r = run_iotally(with_rows({"--format=csv"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ProcessResult python = python_read_back("csv", r.out);
    ASSERT_EQ(python.exit_code, 0) << python.err << r.out;
    const std::vector<std::string> records = split_lines(python.out);
    ASSERT_FALSE(records.empty());
    std::string header;
    for (const char* field :
         {"time", "pid", "comm", "read_bytes", "write_bytes", "read_bytes_per_second", "write_bytes_per_second",
          "cancelled_write_bytes", "cancelled_write_bytes_per_second", "exited", "io_wait"})
        header += (header.empty() ? "" : " ") + hex_of(field);
    EXPECT_EQ(records[0], header);
    std::set<std::string> found;
    // Record 0 is the header, checked above.
    for (std::size_t n = 1; n < records.size(); ++n) {
        // Fields one space apart; an empty one stays in its place.
        std::vector<std::string> row(1);
        // Splitting by hand keeps an empty last field: "a b " gives three fields, the last one
        // empty. That is the case here, as io_wait is last and empty; reading with getline would
        // drop it and give 10 fields instead of 11.
        for (const char c : records[n])
            if (c == ' ') row.emplace_back();
            else row.back().push_back(c);
        ASSERT_EQ(row.size(), 11u) << records[n];
        EXPECT_EQ(row[10], "") << "no wait without --wait: unknown, not 0";
        for (std::size_t i = 0; i < kWriters.size(); ++i)
            if (row[1] == hex_of(std::to_string(writers.pids[i]))) {
                EXPECT_EQ(row[2], hex_of(kWriters[i].csv)) << "writer " << i;
                found.insert(row[1]);
            }
    }
    // The set holds pids, so it reaches full size only if every writer had a row; the comparison
    // in the loop alone would pass with no writer listed.
    EXPECT_EQ(found.size(), kWriters.size()) << r.out;
}

TEST(FormatOutput, PrometheusCheckedByPromtool) {
    HostileWriters writers;
    const ProcessResult r = run_iotally(with_rows({"--format", "prometheus"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ProcessResult promtool = run_on_input({"promtool", "check", "metrics"}, r.out);
    EXPECT_EQ(promtool.exit_code, 0) << promtool.out << promtool.err << r.out;
    // Any remark from promtool fails the test, even one that comes with status 0.
    EXPECT_EQ(promtool.out + promtool.err, "") << r.out;
    for (std::size_t i = 0; i < kWriters.size(); ++i) {
        // The leading newline ties the match to the start of a line, and the closing quote and
        // brace make the label match whole. The rate after it is not checked.
        const std::string series = "\niotally_process_write_bytes_per_second{pid=\"" +
                                   std::to_string(writers.pids[i]) + "\",comm=\"" + kWriters[i].label + "\"} ";
        EXPECT_NE(r.out.find(series), std::string::npos) << "writer " << i << ":\n" << r.out;
    }
    // The time that passed between the readings: the 0.5 s asked for and
    // what the readings and a loaded machine's late wake-up took (up to
    // half a second under ASan on two busy cores).
    const std::string window_line = "\niotally_sample_window_seconds ";
    const std::size_t at = r.out.find(window_line);
    ASSERT_NE(at, std::string::npos) << r.out;
    const double window = std::strtod(r.out.c_str() + at + window_line.size(), nullptr);
    EXPECT_GE(window, 0.5) << r.out;
    EXPECT_LT(window, 1.5) << r.out;
}

// Each format to a file in directories that do not exist yet, under a
// umask that would hide it from every other user.
TEST(FormatOutput, OutputFileUnderUmask077) {
    const TempDir dir("iotally-output");
    struct Case {
        std::string format;
        std::string start;  // how the file begins
        std::vector<std::string> check;  // a real reader that must accept it
    };
    // An empty check means that only the beginning of the file is compared.
    const Case cases[] = {
        {"text", "total disk I/O in sample: ", {}},
        {"json", "{\"time\":\"", {"jq", "-e", ".processes_sampled > 0"}},
        {"csv", "time,pid,comm,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second"
                ",cancelled_write_bytes,cancelled_write_bytes_per_second,exited,io_wait\n",
         {}},
        {"prometheus", "# HELP ", {"promtool", "check", "metrics"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string parent = dir.path + "/" + c.format + "/new";
        const std::string path = parent + "/iotally." + c.format;
        const ProcessResult r = run_with_umask("077", {"--format", c.format, "--output=" + path, "--interval", "0.2"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "") << "the report went to standard output too";
        struct stat info{};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        // A file created plainly under umask 077 would end as 0600 (0644 without the bits in 077),
        // so 0644 shows the mode is set regardless of the mask. The 07777 drops the file type bits
        // and keeps the special ones.
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        EXPECT_EQ(names_in(parent), std::set<std::string>{"iotally." + c.format}) << "a temporary was left";
        const std::string written = read_file(path);
        EXPECT_EQ(written.compare(0, c.start.size(), c.start), 0) << written;
        if (c.check.empty()) continue;
        const ProcessResult reader = run_on_input(c.check, written);
        EXPECT_EQ(reader.exit_code, 0) << reader.out << reader.err << written;
    }
}

TEST(FormatOutput, WriteFailureIsStatusOneAndLeavesNoTemporary) {
    ScratchTmpfs fs;
    IOTALLY_REQUIRE_TMPFS(fs);
    const std::string path = fs / "iotally.prom";
    // Both files must be written before the file system is filled, as there is no room for their
    // contents afterwards.
    write_file(path, "old 1\n");
    write_file(fs / "plain", "a file\n");
    ASSERT_TRUE(fs.fill());
    struct Case {
        std::string path;
        std::string reason;
    };
    // The first path fails for lack of space, the second because its parent, "plain", is a regular
    // file.
    const Case cases[] = {
        {path, "No space left on device"},
        {fs / "plain/iotally.prom", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult r = run_iotally({"--format", "prometheus", "--output", c.path, "--interval", "0.1"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        const std::string error = "iotally: error: cannot write output file " + c.path + ": " + c.reason + "\n";
        // Only the end of the error output is compared, since other messages may come before it.
        // This check must stay fatal: with shorter output the subtraction below would wrap round
        // and substr would throw.
        ASSERT_GE(r.err.size(), error.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error);
        EXPECT_EQ(names_in(fs.path()), (std::set<std::string>{"filler", "iotally.prom", "plain"}));
        EXPECT_EQ(read_file(path), "old 1\n") << "the earlier file was changed";
    }
    // With room again the same command replaces it.
    fs.release();
    // The release also takes the filler away, so the last check expects just the two files.
    const ProcessResult again = run_iotally({"--format", "prometheus", "--output", path, "--interval", "0.1"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_file(path).compare(0, 7, "# HELP "), 0);
    EXPECT_EQ(names_in(fs.path()), (std::set<std::string>{"iotally.prom", "plain"}));
}

// At top level the options are the console sampler's, with or without a
// display, and their errors are the sampler's.
TEST(FormatOutput, TopLevelOptionsAndErrors) {
    const char* dead_display = ":99999";
    const std::string no_format = "iotally: error: --format needs a value (text, json, csv or prometheus)\n";
    const std::string no_output = "iotally: error: --output needs a file\n";
    struct Case {
        std::vector<std::string> args;
        const char* display;
        int rc;
        std::string out_start;
        std::string err;
    };
    // An empty out_start matches any output, so for the failing cases the check on rc below
    // demands empty output. Error output is compared whole, so successful runs must print none.
    // The values are case-sensitive ('Csv' is refused), and the mock logic prints its text report
    // even when asked for json.
    const std::vector<Case> cases = {
        {{"--format"}, nullptr, 2, "", no_format},
        {{"--format="}, dead_display, 2, "", no_format},
        {{"--format", "yaml"}, nullptr, 2, "", "iotally: error: invalid --format 'yaml' (want text, json, csv or prometheus)\n"},
        {{"--format=Csv"}, dead_display, 2, "", "iotally: error: invalid --format 'Csv' (want text, json, csv or prometheus)\n"},
        {{"--output"}, nullptr, 2, "", no_output},
        {{"--output="}, dead_display, 2, "", no_output},
        {{"--logic", "run", "--format"}, nullptr, 2, "", no_format},
        {{"--logic", "run", "--output"}, nullptr, 2, "", no_output},
        {{"--format", "json", "-n", "0", "--interval", "0.1"}, dead_display, 0, "{\"time\":\"", ""},
        {{"--format=csv", "-n", "0", "--interval", "0.1"}, dead_display, 0, "time,pid,comm,", ""},
        {{"--logic", "run", "--format", "prometheus", "--interval", "0.1"}, nullptr, 0, "# HELP ", ""},
        {{"--format", "text", "-n", "0", "--interval", "0.1"}, dead_display, 0, "total disk I/O in sample: ", ""},
        {{"--logic", "mock", "--format", "json"}, nullptr, 0, "total disk I/O in sample: 15.8 MB/s\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run_iotally(c.args, c.display);
        EXPECT_EQ(r.exit_code, c.rc);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.compare(0, c.out_start.size(), c.out_start), 0) << r.out;
        if (c.rc != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace
