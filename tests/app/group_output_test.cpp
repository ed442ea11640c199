// SPDX-License-Identifier: MIT
// --group through the built program: its errors, exit 2 in the driver's
// first pass, at top level in both forms and after "--logic run"; and the
// grouped reports of real processes in every format, read by the real
// readers (python's json and csv modules, jq, promtool), one-shot and
// watching.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"

namespace {

// Dropping DISPLAY and TERM keeps the results independent of the desktop or terminal the tests
// were started from. The 30-second limit is far above the longest run asked for here, three
// windows of 0.3 s.
ProcessResult run_iotally(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM"};
    options.timeout_seconds = 30;
    return run_process(iotally_argv(args), options);
}

TEST(GroupOptions, ErrorsAsTheDriverFindsThem) {
    const std::string missing = "iotally: error: --group needs a value (process, cgroup, unit, container or user)\n";
    auto invalid = [](const char* value) {
        return std::string("iotally: error: invalid --group '") + value +
               "' (want process, cgroup, unit, container or user)\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The value must be a whole, lower-case kind: "Unit" and "units" are both refused. In "--group
    // --all" the next option is not taken as the value, so the message is the one for a missing
    // value. With "service" followed by "--help" the error wins over the help text.
    const std::vector<Case> cases = {
        {{"--group"}, missing},
        {{"--group="}, missing},
        {{"--group", "--all"}, missing},
        {{"--logic", "run", "--group"}, missing},
        {{"--group", "Unit"}, invalid("Unit")},
        {{"--group=pod"}, invalid("pod")},
        {{"--logic", "run", "--group", "service", "--help"}, invalid("service")},
        {{"--watch", "--group=units"}, invalid("units")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run_iotally(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Every kind in both forms and after --logic run: one report whose
// processes[] is empty and whose groups carry the kind.
TEST(GroupOptions, EveryKindInBothForms) {
    // Stays in scope across all twelve runs (four kinds, three spellings), so that there is disk
    // activity to group; these runs do not pass --all.
    DiskWriter writer("group-writer");
    for (const char* kind : {"cgroup", "unit", "container", "user"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--group", kind}, std::vector<std::string>{std::string("--group=") + kind},
              std::vector<std::string>{"--logic", "run", "--group", kind}}) {
            std::vector<std::string> argv = args;
            argv.insert(argv.end(), {"--interval", "0.3", "--format", "json"});
            SCOPED_TRACE(testing::PrintToString(argv));
            const ProcessResult r = run_iotally(argv);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // The filter prints three lines, for example "0", "unit", "true". Because of unique, a
            // report that mixed kinds would show up as "cgroup,unit" and fail the comparison.
            const ProcessResult read = run_on_input(
                {"jq", "-r", "(.processes | length), ([.groups[].kind] | unique | join(\",\")), (.groups | length > 0)"},
                r.out);
            EXPECT_EQ(read.out, std::string("0\n") + kind + "\ntrue\n") << r.out;
        }
    }
    // For the process kind the groups key must be absent altogether, which has() tells apart from
    // an empty list.
    const ProcessResult plain = run_iotally({"--group", "process", "--interval", "0.3", "--format", "json"});
    const ProcessResult read = run_on_input({"jq", "-r", "has(\"groups\"), (.processes | length > 0)"}, plain.out);
    EXPECT_EQ(read.out, "false\ntrue\n") << "process rows are today's report";
}

TEST(GroupOutput, EachFormatReadByItsReader) {
    DiskWriter writer("group-writer");
    const ProcessResult json = run_iotally({"--group", "user", "--interval", "0.5", "--format", "json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // Looks up the group of the effective user, whom the writer is expected to run as. If there is
    // no such group, [0] raises, stdout stays empty and the traceback appears through py.err. A
    // JSON null prints as None, so device_write_bytes must be present but unknown for this kind.
    const ProcessResult py = run_on_input(
        {"python3", "-c",
         "import json,os,pwd,sys\nr=json.load(sys.stdin)\n"
         "g=[x for x in r['groups'] if x['name']==pwd.getpwuid(os.geteuid()).pw_name][0]\n"
         "print(g['kind'], g['source'], g['process_count'] >= 1, g['write_bytes'] > 0, g['device_write_bytes'])"},
        json.out);
    EXPECT_EQ(py.out, "user processes True True None\n") << json.out << py.err;

    const ProcessResult csv = run_iotally({"--group", "cgroup", "--interval", "0.5", "--format", "csv", "--all"});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    // Each record must be as wide as the header and carry the kind in its second column. all() is
    // true over no rows, so the separate len(rows) > 1 proves there was data.
    const ProcessResult rows = run_on_input(
        {"python3", "-c",
         "import csv,sys\nrows=list(csv.reader(sys.stdin))\nprint(','.join(rows[0]))\n"
         "print(all(len(r)==len(rows[0]) and r[1]=='cgroup' for r in rows[1:]), len(rows) > 1)"},
        csv.out);
    EXPECT_EQ(rows.out,
              "time,kind,group,source,process_count,read_bytes,write_bytes,read_bytes_per_second,"
              "write_bytes_per_second,busiest_pid,busiest_comm,io_wait\nTrue True\n")
        << csv.out;

    const ProcessResult exposition =
        run_iotally({"--group", "unit", "--interval", "0.5", "--format", "prometheus"});
    ASSERT_EQ(exposition.exit_code, 0) << exposition.err;
    const ProcessResult promtool = run_on_input({"promtool", "check", "metrics"}, exposition.out);
    EXPECT_EQ(promtool.exit_code, 0) << promtool.out << promtool.err << exposition.out;
    // The leading line feed ties the match to the start of a line, so a HELP or TYPE comment
    // naming the metric cannot satisfy it. The text also fixes the label order, kind before name.
    EXPECT_NE(exposition.out.find("\niotally_group_write_bytes_per_second{kind=\"unit\",name=\""), std::string::npos)
        << exposition.out;
    EXPECT_EQ(exposition.out.find("iotally_process_"), std::string::npos) << exposition.out;
}

// A watch run: CSV with the group header once, JSON Lines of groups.
TEST(GroupOutput, WatchRunsReportGroupsEveryWindow) {
    DiskWriter writer("group-writer");
    const ProcessResult csv =
        run_iotally({"--watch", "--count", "3", "--interval", "0.3", "--group", "container", "--format", "csv"});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const std::vector<std::string> lines = split_lines(csv.out);
    // The header and at least one group row; a header alone would not show that groups were
    // reported.
    ASSERT_GE(lines.size(), 2u);
    int headers = 0;
    // rfind from position 0 matches only at the start of the line, and each match adds 1. A header
    // repeated for each of the three windows would give 3.
    for (const std::string& line : lines) headers += line.rfind("time,kind,group,", 0) == 0;
    EXPECT_EQ(headers, 1) << csv.out;
    const ProcessResult json =
        run_iotally({"--watch", "--count", "3", "--interval", "0.3", "--group", "unit", "--format", "json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // jq applies the filter to each JSON document in turn, so three windows give three lines. A
    // window without groups would leave an empty line instead of "unit".
    const ProcessResult kinds =
        run_on_input({"jq", "-r", "[.groups[].kind] | unique | join(\",\")"}, json.out);
    EXPECT_EQ(kinds.out, "unit\nunit\nunit\n") << json.out;
}

}  // namespace
