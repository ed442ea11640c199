// SPDX-License-Identifier: MIT
// What a replay prints, read back by the real clients of each format:
// python3's json and csv modules, jq and promtool. The recording is made
// up with exactly known bytes, so every figure can be checked: one report
// over a span, and every window's report one after the other.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/sampler/hostile_names.h"
#include "tests/support/process_runner.h"
#include "tests/support/synthetic_recording.h"

namespace {

// 2026-12-22T03:00:00Z: the first of six 10 s windows ends then.
constexpr int64_t kThree = 1797908400000;
// Each limit lies beyond the recording, whose windows run from 02:59:50 to 03:00:50, so a report
// over this span takes in all six and its rates divide by 60 s.
const std::vector<std::string> kSpan = {"--from", "2026-12-22T02:59Z", "--to", "2026-12-22T03:01Z"};

// The recording is written once for the suite and the tests only read io.db; a test that needs
// other contents writes its own file beside it, as the one on hostile names does.
class ReplayFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("iotally-replay-formats");
        SyntheticRecording synthetic;
        // The windows end at 03:00:00, 03:00:10 and so on to 03:00:50; the times expected below
        // follow from this and the count of six.
        synthetic.first_end_ms = kThree;
        synthetic.windows = 6;
        std::string error;
        ASSERT_TRUE(write_synthetic_recording(*dir_ / "io.db", synthetic, error)) << error;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Puts --replay and the file ahead of the caller's options and expects a clean exit. The check
    // is an EXPECT, since an ASSERT cannot stand in a function that returns a value; after a
    // failed run the caller still goes on with whatever was printed.
    static ProcessResult replay(std::vector<std::string> args, const std::string& file = "io.db") {
        args.insert(args.begin(), {"--replay", *dir_ / file});
        ProcessOptions options;
        options.unset_env = {"DISPLAY", "TERM"};
        // The text heading is expected with a +00:00 offset, so the zone is set here and not left
        // to the machine that runs the test.
        options.set_env = {{"TZ", "UTC"}};
        options.timeout_seconds = 20;
        ProcessResult r = run_process(iotally_argv(args), options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r;
    }

    static std::vector<std::string> span_with(std::vector<std::string> args) {
        args.insert(args.end(), kSpan.begin(), kSpan.end());
        return args;
    }

    static TempDir* dir_;
};
TempDir* ReplayFormats::dir_ = nullptr;

// Matches whole lines only: "pid int 100" is not found in "pid int 1002". The newline put in front
// lets the first line match too, while a last line without its newline does not.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Six windows of 10 s; worker-i read (i+1) * 4096 and wrote (i+1) * 65536
// bytes in each.
TEST_F(ReplayFormats, OneReportOverASpanInJson) {
    // worker-2 read 3 * 4096 * 6 = 73728 bytes and wrote 3 * 65536 * 6 = 1179648. Over 60 s that
    // is 1228.8 and 19660.8 per second, expected cut down to 1228 and 19660, not rounded. All
    // three wrote (1 + 2 + 3) * 65536 * 6 = 2359296.
    const ProcessResult r = replay(span_with({"--format", "json"}));
    // The reader prints a line for each value with its path, type and value, strings in hex, so a
    // number written as a string would fail too. The report's time is the end of the last window.
    const ProcessResult read = python_read_back("json", r.out);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    for (const std::string& line :
         {std::string("report 0"), std::string("time str ") + hex_of("2026-12-22T03:00:50.000Z"),
          std::string("window_seconds int 60"), std::string("disk_write_bytes int 2359296"),
          std::string("processes.0.pid int 1002"), std::string("processes.0.comm str ") + hex_of("worker-2"),
          std::string("processes.0.read_bytes int 73728"), std::string("processes.0.write_bytes int 1179648"),
          std::string("processes.0.read_bytes_per_second int 1228"),
          std::string("processes.0.write_bytes_per_second int 19660"), std::string("processes.2.pid int 1000"),
          std::string("processes.2.write_bytes int 393216")})
        EXPECT_TRUE(has_line(read.out, line)) << line << "\n" << read.out;
    // The comma in the filter gives two results, so two lines. The busiest process comes first, as
    // the sort is by total.
    const ProcessResult jq = run_on_input({"jq", "-c", "[.processes[].pid], .sort"}, r.out);
    EXPECT_EQ(jq.out, "[1002,1001,1000]\n\"total\"\n");
}

TEST_F(ReplayFormats, RowChoicesApplyToTheSpan) {
    // "queue=0" is in no process name, only in a command line, so the filter has to look at both.
    // The pid list picks rows without ordering them: 1000,1002 still comes out as 1002, 1000 by
    // total. With -n 0 the list is there but empty.
    const struct {
        std::vector<std::string> args;
        std::string pids;
    } cases[] = {
        {{"-n", "1"}, "[1002]"},
        {{"--sort", "read", "-n", "2"}, "[1002,1001]"},
        {{"--filter", "worker-1"}, "[1001]"},
        {{"--filter", "queue=0"}, "[1000]"},
        {{"--user", "nobody"}, "[1001]"},
        {{"--pid", "1000,1002"}, "[1002,1000]"},
        {{"-n", "0"}, "[]"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = span_with({"--format", "json"});
        // The case's options follow the span's, so each choice is made on the summed six windows
        // and not on a single one.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = replay(args);
        EXPECT_EQ(run_on_input({"jq", "-c", "[.processes[].pid]"}, r.out).out, c.pids + "\n")
            << testing::PrintToString(c.args);
    }
}

TEST_F(ReplayFormats, OneReportOverASpanInCsvPrometheusAndText) {
    const ProcessResult csv = replay(span_with({"--format", "csv"}));
    const ProcessResult rows = python_read_back("csv", csv.out);
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    const std::vector<std::string> lines = split_lines(rows.out);
    // A header and three processes. This has to stop the test when it fails, as the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 4u) << rows.out;
    // Builds a row as the csv reader prints it, each field in hex with a space between. The space
    // is left out while the line is still empty, so the first value must not be empty.
    auto fields = [](std::initializer_list<const char*> values) {
        std::string line;
        for (const char* value : values) line += (line.empty() ? "" : " ") + hex_of(value);
        return line;
    };
    // Names and order are both compared, since a reader may pick columns by either.
    EXPECT_EQ(lines[0], fields({"time", "pid", "comm", "read_bytes", "write_bytes", "read_bytes_per_second",
                                "write_bytes_per_second", "cancelled_write_bytes",
                                "cancelled_write_bytes_per_second", "exited", "io_wait"}));
    // The recording holds no cancelled bytes, exits or waits: the columns
    // as a live run without them writes them.
    EXPECT_EQ(lines[1], fields({"2026-12-22T03:00:50.000Z", "1002", "worker-2", "73728", "1179648", "1228", "19660",
                                "0", "0", "0", ""}));

    const ProcessResult prometheus = replay(span_with({"--format", "prometheus"}));
    // promtool judges the syntax and the metric metadata; the figures are checked separately in
    // the raw text below.
    const ProcessResult check = run_on_input({"promtool", "check", "metrics"}, prometheus.out);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_TRUE(has_line(prometheus.out, "iotally_process_write_bytes_per_second{pid=\"1002\",comm=\"worker-2\"} 19660"))
        << prometheus.out;
    EXPECT_TRUE(has_line(prometheus.out, "iotally_sample_window_seconds 60")) << prometheus.out;

    // Without --format the report is text: a heading, the total and three rows, hence five lines.
    const ProcessResult text = replay(kSpan);
    const std::vector<std::string> report = split_lines(text.out);
    ASSERT_EQ(report.size(), 5u) << text.out;
    // The heading gives the start of the first window and the end of the last one, not the limits
    // asked for with --from and --to.
    EXPECT_EQ(report[0], "# 2026-12-22T02:59:50+00:00 to 2026-12-22T03:00:50+00:00, 6 windows");
    // All three moved 6 * 4096 + 6 * 65536 = 417792 bytes in each 10 s window, 41779.2 a second,
    // and a kB here is 1024 bytes: 40.8.
    EXPECT_EQ(report[1], "total disk I/O in sample: 40.8 kB/s");
    EXPECT_EQ(report[2], "  1002 worker-2           R   1.2 kB/s  W  19.2 kB/s |##############################|");
}

TEST_F(ReplayFormats, EveryWindowOneAfterTheOther) {
    const ProcessResult json = replay({"--format", "json"});
    const ProcessResult read = python_read_back("json", json.out);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // jq runs the filter on each JSON document in turn, so six reports give six lines. Every
    // window stands alone: 3 * 65536 = 196608 bytes for worker-2 and 10 s, with nothing carried
    // over.
    EXPECT_EQ(run_on_input({"jq", "-c", "[.time, .window_seconds, .processes[0].write_bytes]"}, json.out).out,
              "[\"2026-12-22T03:00:00.000Z\",10,196608]\n[\"2026-12-22T03:00:10.000Z\",10,196608]\n"
              "[\"2026-12-22T03:00:20.000Z\",10,196608]\n[\"2026-12-22T03:00:30.000Z\",10,196608]\n"
              "[\"2026-12-22T03:00:40.000Z\",10,196608]\n[\"2026-12-22T03:00:50.000Z\",10,196608]\n");
    // Totals since the first window printed.
    const ProcessResult totals = replay({"--format", "json", "--accumulate", "--to", "2026-12-22T03:00:20Z"});
    // The window that ends exactly at --to is still included, so there are three reports. Both
    // bytes and seconds grow, 196608 over 10 s up to 589824 over 30 s, which keeps the rates
    // right.
    EXPECT_EQ(run_on_input({"jq", "-c", "[.window_seconds, .processes[0].write_bytes, .accumulate]"}, totals.out).out,
              "[10,196608,true]\n[20,393216,true]\n[30,589824,true]\n");
    // CSV with its header once.
    const ProcessResult csv = replay({"--format", "csv"});
    const ProcessResult rows = python_read_back("csv", csv.out);
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    // A header before every window would make this 6 * 4 = 24 lines instead of 19.
    EXPECT_EQ(split_lines(rows.out).size(), 1u + 6 * 3);
    // Text, each report after the time line of its second reading.
    const ProcessResult text = replay({"--from", "2026-12-22T03:00:35Z"});
    const std::vector<std::string> lines = split_lines(text.out);
    // The window from 03:00:30 to 03:00:40 counts although it began before --from: its end
    // decides. With the last one that makes two reports of five lines, so the second heading is at
    // index 5.
    ASSERT_EQ(lines.size(), 2u * 5) << text.out;
    EXPECT_EQ(lines[0], "# 2026-12-22T03:00:40.000Z");
    EXPECT_EQ(lines[5], "# 2026-12-22T03:00:50.000Z");
}

// Names as the recording holds them, through each writer's own cleaning.
TEST_F(ReplayFormats, HostileNamesComeOutAsEachFormatShowsThem) {
    SyntheticRecording synthetic;
    synthetic.first_end_ms = kThree;
    synthetic.windows = 1;
    // No made-up processes, so the row inserted below is the only one and processes[0] must be it.
    synthetic.processes = 0;
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(*dir_ / "hostile.db", synthetic, error)) << error;
    // The made-up processes, renamed after the hostile names.
    const std::vector<HostileName> names = hostile_names();
    // The name goes in as a hex literal, so quotes or control bytes in it can't break the SQL, and
    // the cast stores it as text. The sample must follow its process at once, as
    // last_insert_rowid() ties the two together.
    ASSERT_EQ(run_process({"/usr/bin/env", "sqlite3", *dir_ / "hostile.db",
                           "INSERT INTO processes (run_id, pid, start_time, uid, comm, cmdline, last_window) "
                           "VALUES (1, 4242, 1, 0, CAST(X'" + hex_of(names[6].raw) + "' AS TEXT), '', 1); "
                           "INSERT INTO samples VALUES (1, last_insert_rowid(), 0, 4096, NULL, NULL, NULL);"})
                  .exit_code,
              0);
    const ProcessResult json = replay({"--format", "json"}, "hostile.db");
    // Compared in base64, so that control bytes or newlines in the name can't blur the comparison.
    EXPECT_EQ(run_on_input({"jq", "-r", ".processes[0].comm | @base64"}, json.out).out, base64_of(names[6].text) + "\n");
    const ProcessResult text = replay({}, "hostile.db");
    // The text report is held to the same cleaned form of the name as CSV.
    EXPECT_NE(text.out.find(" 4242 " + names[6].csv), std::string::npos) << text.out;
    // Looks at the whole output, not just the name: an escape byte would reach the user's terminal
    // and could steer it.
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
}

}  // namespace
