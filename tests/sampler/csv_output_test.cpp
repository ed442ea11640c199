// SPDX-License-Identifier: MIT
#include "sampler/csv_output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/output_text.h"
#include "tests/sampler/client_check.h"
#include "tests/sampler/hostile_names.h"

namespace {

// Checks the CSV text made from a report: the header, one line per row, the quoting of a single
// field, and what Python reads back. Each test appends to a string, and what was there before must
// stay in place. The reports all share one time and a window of half a second, so a per-second
// figure is twice its byte count unless doubling would overflow.
Report figures_with(std::vector<ReportRow> rows) {
    Report figures;
    figures.time_millis = 1797922252250;
    figures.window_seconds = 0.5;
    figures.rows = std::move(rows);
    return figures;
}

TEST(CsvOutput, HeaderAndRows) {
    std::string out;
    append_csv_header(out);
    ReportRow waiting{4242, "dd", 8192, 10485760};
    waiting.io_wait = 0.125;  // seconds of the half-second window
    // The braces fill only the first four members of a row, so the others are set afterwards. The
    // second row's io_wait keeps its default, which comes out as the empty last field.
    Report figures = figures_with({waiting, {7, "a,\"b\"\n", 0, 1}});
    figures.rows[1].cancelled_write_bytes = 4096;
    figures.rows[1].exited = true;
    append_csv_rows(out, figures);
    // The wait is a share of the window; an unknown one is an empty field.
    EXPECT_EQ(out,
              "time,pid,comm,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second,"
              "cancelled_write_bytes,cancelled_write_bytes_per_second,exited,io_wait\n"
              "2026-12-22T06:50:52.250Z,4242,dd,8192,10485760,16384,20971520,0,0,0,0.25\n"
              "2026-12-22T06:50:52.250Z,7,\"a,\"\"b\"\"?\",0,1,0,2,4096,8192,1,\n");
}

TEST(CsvOutput, ReportWithoutRowsWritesNothing) {
    std::string out = "kept\n";
    append_csv_rows(out, figures_with({}));
    EXPECT_EQ(out, "kept\n");
}

// Quotes go around a field only when it holds a comma, a quote, CR or LF, and quotes inside are
// doubled. Spaces or an empty field need none. A line feed survives here, while append_csv_rows
// writes ? for the one in a comm.
TEST(CsvOutput, FieldQuoting) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},   {"", ""},           {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},   {"cr\r", "\"cr\r\""}, {"lf\n", "\"lf\n\""},   {" spaced ", " spaced "},
    };
    for (const auto& [field, written] : cases) {
        std::string out;
        append_csv_field(out, field);
        EXPECT_EQ(out, written) << field;
    }
}

TEST(CsvOutput, PythonReadsBackTheSameFields) {
    const std::vector<HostileName> names = hostile_names();
    std::vector<ReportRow> rows;
    // Twice the largest 64-bit count does not fit, so its rate is expected to stay at
    // 18446744073709551615, while write_bytes of i gives 2 * i.
    for (std::size_t i = 0; i < names.size(); ++i)
        rows.push_back({static_cast<int32_t>(1000 + i), names[i].raw, 18446744073709551615u, i});
    std::string out;
    append_csv_header(out);
    append_csv_rows(out, figures_with(rows));
    ReportRow waited{1, "second report", 3, 0};
    waited.io_wait = 1.5;  // three threads waiting the whole half second
    append_csv_rows(out, figures_with({waited}));

    const ProcessResult python = python_read_back("csv", out);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    // Hex keeps spaces, commas and line breaks inside a name from being taken for separators in
    // the compared lines.
    auto record = [](const std::vector<std::string>& fields) {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? " " : "") + hex_of(fields[i]);
        return line;
    };
    std::vector<std::string> want{record({"time", "pid", "comm", "read_bytes", "write_bytes", "read_bytes_per_second",
                                          "write_bytes_per_second", "cancelled_write_bytes",
                                          "cancelled_write_bytes_per_second", "exited", "io_wait"})};
    const std::string time = "2026-12-22T06:50:52.250Z";
    for (std::size_t i = 0; i < names.size(); ++i)
        want.push_back(record({time, std::to_string(1000 + i), names[i].csv, "18446744073709551615", std::to_string(i),
                               "18446744073709551615", std::to_string(2 * i), "0", "0", "0", ""}));
    want.push_back(record({time, "1", "second report", "3", "0", "6", "0", "0", "0", "0", "3"}));
    EXPECT_EQ(split_lines(python.out), want);
}

}  // namespace
