// SPDX-License-Identifier: MIT
// The options that choose a report's rows, through the built program:
// their errors, exit 2 in the driver's first pass, at top level in both
// forms and after "--logic run"; a value that starts with "--" is refused
// as missing; what the JSON report says of them; and a real reader and
// writer ranked and filtered by them.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"

namespace {

// Leaves the exit code to the caller, as some tests here expect 2 and others 0. The time limit
// ends a run that starts sampling where it should have refused its options.
ProcessResult run_iotally(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM"};
    options.timeout_seconds = 20;
    return run_process(iotally_argv(args), options);
}

TEST(ReportOptions, ErrorsAsTheDriverFindsThem) {
    // The whole of stderr is compared with these, so a changed wording or a second line of output
    // fails the test.
    const std::string no_sort = "iotally: error: --sort needs a value (total, read, write or wait)\n";
    const std::string no_filter = "iotally: error: --filter needs a value\n";
    const std::string no_user = "iotally: error: --user needs a value\n";
    const std::string no_pid = "iotally: error: --pid needs a value\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A value is missing in three ways: nothing follows, nothing stands after the "=", or the next
    // word starts with "--". Values are case sensitive, so "Read" is refused, and a bad one wins
    // over a later --help. The numbers sit on the edges: 4294967295 is the uid -1, which no user
    // can have, and 2147483648 is one more than a signed 32-bit pid holds.
    const std::vector<Case> cases = {
        {{"--sort"}, no_sort},
        {{"--sort="}, no_sort},
        {{"--sort", "--all"}, no_sort},
        {{"--logic", "run", "--sort"}, no_sort},
        {{"--sort", "Read"}, "iotally: error: invalid --sort 'Read' (want total, read, write or wait)\n"},
        {{"--sort=size"}, "iotally: error: invalid --sort 'size' (want total, read, write or wait)\n"},
        {{"--logic", "run", "--sort", "bytes", "--help"}, "iotally: error: invalid --sort 'bytes' (want total, read, write or wait)\n"},
        {{"--filter"}, no_filter},
        {{"--filter="}, no_filter},
        {{"--filter", "--pid"}, no_filter},
        {{"--user"}, no_user},
        {{"--user", "--sort"}, no_user},
        {{"--user", "no-such-user-here"}, "iotally: error: unknown --user 'no-such-user-here' (no such user)\n"},
        {{"--user=4294967295"}, "iotally: error: unknown --user '4294967295' (no such user)\n"},
        {{"--pid"}, no_pid},
        {{"--pid", "--all"}, no_pid},
        {{"--pid", "0"}, "iotally: error: invalid --pid '0' (want PID[,PID...])\n"},
        {{"--pid=1,,2"}, "iotally: error: invalid --pid '1,,2' (want PID[,PID...])\n"},
        {{"--pid", "12a"}, "iotally: error: invalid --pid '12a' (want PID[,PID...])\n"},
        {{"--pid", "2147483648"}, "iotally: error: invalid --pid '2147483648' (want PID[,PID...])\n"},
        {{"--pid", "1,"}, "iotally: error: invalid --pid '1,' (want PID[,PID...])\n"},
        {{"--all=yes"}, ""},  // a flag takes no value: not an option of this program
        {{"--wait=yes"}, ""},
        {{"--sort", "--wait"}, no_sort},
        {{"--sort", "Wait"}, "iotally: error: invalid --sort 'Wait' (want total, read, write or wait)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run_iotally(c.args);
        EXPECT_EQ(r.exit_code, 2);
        // Errors go to stderr alone, so a program that reads the report from a pipe gets nothing
        // to misread.
        EXPECT_EQ(r.out, "");
        // An empty err marks the flags given a value. For these only the first line is compared,
        // as more may follow it, and it names the word as typed, "--all=yes" and not "--all".
        if (!c.err.empty()) EXPECT_EQ(r.err, c.err);
        else EXPECT_EQ(r.err.rfind("error: unknown option " + c.args[0] + "\n", 0), 0u) << r.err;
    }
}

// Both forms at top level and after "--logic run", carried into the JSON
// report's members.
TEST(ReportOptions, JsonNamesTheSettings) {
    struct Case {
        std::vector<std::string> args;
        std::string members;
    };
    // Settings not given are null, while the flags are false, and every member is present either
    // way.
    const std::string defaults =
        "\"sort\":\"total\",\"accumulate\":false,\"all\":false,\"filter\":null,\"user\":null,\"pids\":null";
    // The user comes back as it was typed, "root" or "0", not turned into the other form. The
    // quote in a"b checks that the filter is escaped as JSON requires.
    const std::vector<Case> cases = {
        {{}, defaults},
        {{"--sort", "read", "--filter=sh", "--user", "root", "--pid", "1,22", "--accumulate", "--all"},
         "\"sort\":\"read\",\"accumulate\":true,\"all\":true,\"filter\":\"sh\",\"user\":\"root\",\"pids\":[1,22]"},
        {{"--sort=write", "--user=0", "--filter", "a\"b"},
         "\"sort\":\"write\",\"accumulate\":false,\"all\":false,\"filter\":\"a\\\"b\",\"user\":\"0\",\"pids\":null"},
    };
    for (const Case& c : cases) {
        // The same options go in directly and behind "--logic run", and both ways must give the
        // same members.
        for (const bool through_logic : {false, true}) {
            std::vector<std::string> args;
            if (through_logic) args = {"--logic", "run"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            // Only the settings are looked at, so the window is kept very short; four runs or more
            // would otherwise add up.
            for (const char* word : {"--format", "json", "--interval", "0.05"}) args.emplace_back(word);
            SCOPED_TRACE(testing::PrintToString(args));
            const ProcessResult r = run_iotally(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            // Compares raw text, so the members must stand together in just this order. The comma
            // on each side makes the first and last one match in full.
            EXPECT_NE(r.out.find("," + c.members + ","), std::string::npos) << r.out;
        }
    }
}

// The row of a pid in the text report, or an empty string.
std::string row_of(const std::string& report, pid_t pid) {
    // Pids are right-aligned in six columns, so 1002 is looked for as "  1002 ". The space after
    // it keeps a pid from matching a longer one that begins with the same digits.
    const std::string start = std::string(6 - std::to_string(pid).size(), ' ') + std::to_string(pid) + " ";
    std::size_t at = 0;
    // Compares at the start of each line only, so the same digits further along in a name or a
    // rate are not taken for the pid. A last line without a newline is not looked at.
    for (std::size_t end; (end = report.find('\n', at)) != std::string::npos; at = end + 1)
        if (report.compare(at, start.size(), start) == 0) return report.substr(at, end - at);
    return {};
}

// Runs against the machine's own processes, so the checks speak only of the two started here and
// of their order, never of exact rates or row numbers.
TEST(ReportOptions, RealProcessesRankedAndFiltered) {
    DiskWriter writer("iot-opt-writer");
    DiskReader reader("iot-opt-reader");
    ::usleep(200000);
    // The high row limit keeps both processes in the report even when many others are busy; with a
    // low one a row could be missing for a reason that has nothing to do with the options tested.
    const std::vector<std::string> window = {"--interval", "0.5", "-n", "1000"};
    auto report = [&](std::vector<std::string> args) {
        args.insert(args.end(), window.begin(), window.end());
        const ProcessResult r = run_iotally(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    const std::string by_read = report({"--sort", "read"});
    // Compares offsets in the report: the row nearer the top has the smaller one. The same two
    // processes must change places when sorted by write below, so an order that ignored the option
    // would fail one of the two checks.
    EXPECT_LT(by_read.find(row_of(by_read, reader.pid)), by_read.find(row_of(by_read, writer.pid))) << by_read;
    const std::string by_write = report({"--sort=write"});
    EXPECT_LT(by_write.find(row_of(by_write, writer.pid)), by_write.find(row_of(by_write, reader.pid))) << by_write;
    // A part of a name is enough: "opt-read" is in iot-opt-reader and not in iot-opt-writer.
    const std::string filtered = report({"--filter", "opt-read"});
    EXPECT_NE(row_of(filtered, reader.pid), "") << filtered;
    EXPECT_EQ(row_of(filtered, writer.pid), "") << filtered;
    const std::string one = report({"--pid", std::to_string(writer.pid)});
    EXPECT_NE(row_of(one, writer.pid), "") << one;
    EXPECT_EQ(row_of(one, reader.pid), "") << one;
    // The total line is the sum of what passed the filter.
    EXPECT_EQ(one.substr(0, one.find('\n')).find("total disk I/O in sample: 0.0 B/s"), std::string::npos) << one;
    // Needs the tests to run as some other user than nobody, and no process of that user to do
    // disk I/O in the half second. A report left with no rows says so in words and still exits
    // with 0.
    const std::string nobody = report({"--user", "nobody"});
    EXPECT_EQ(row_of(nobody, writer.pid), "") << nobody;
    EXPECT_NE(nobody.find("no process did disk I/O"), std::string::npos) << nobody;
}

}  // namespace
