// SPDX-License-Identifier: MIT
#include "sampler/json_output.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/output_text.h"
#include "sampler/proc_sampler.h"
#include "tests/sampler/client_check.h"
#include "tests/sampler/hostile_names.h"

namespace {

// Compares the JSON writer's output with literal text, and then lets Python and jq read it back,
// so that both the exact bytes and their meaning to other parsers are covered. The tests fill a
// Report by hand, turn it into one line with json_of and compare. The string and number helpers
// are tested on their own with edge values. The read-back tests join the lines of two reports into
// one input, so they also show that reports can follow each other in a stream.
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

// The half-second window makes each rate twice its byte count, for example 8192 bytes become 16384
// per second and 4097 become 8194. The second row keeps the defaults for the fields the first one
// sets, so both forms of them are seen.
Report two_processes() {
    Report figures;
    figures.time_millis = 1797922252250;
    figures.window_seconds = 0.5;
    SampleResult sample;
    sample.processes_listed = 312;
    sample.processes_sampled = 301;
    sample.processes_refused = 7;
    // Carries the three counts over from the sample. The refused 7 comes out as
    // processes_unreadable.
    set_sample_counts(figures, sample);
    figures.disk_known = true;
    figures.disk_read_bytes = 1000;
    figures.disk_write_bytes = 20971520;
    figures.rows = {{4242, "dd", 8192, 10485760}, {17, "jbd2/sda1-8", 0, 4097}};
    figures.rows[0].cancelled_write_bytes = 1024;
    figures.rows[0].exited = true;
    figures.exit_records = ExitRecords::on;
    figures.exit_records_lost = 3;
    return figures;
}

std::string json_of(const Report& figures) {
    std::string out;
    append_json_report(out, figures);
    return out;
}

// The comparison is byte for byte, so member order, the missing spaces and the closing line feed
// are all part of the format. Options that were not set are written as null or false rather than
// left out, which gives readers the same members in each report.
TEST(JsonReport, OneLineWithEveryMemberInOrder) {
    EXPECT_EQ(json_of(two_processes()),
              "{\"time\":\"2026-12-22T06:50:52.250Z\",\"window_seconds\":0.5,\"processes_listed\":312,"
              "\"processes_sampled\":301,\"processes_unreadable\":7,\"disk_read_bytes\":1000,"
              "\"disk_write_bytes\":20971520,\"sort\":\"total\",\"accumulate\":false,\"all\":false,\"filter\":null,\"user\":null,\"pids\":null,"
              "\"io_pressure_some\":null,\"io_pressure_full\":null,\"exit_records_lost\":3,\"processes\":["
              "{\"pid\":4242,\"comm\":\"dd\",\"read_bytes\":8192,\"write_bytes\":10485760,"
              "\"read_bytes_per_second\":16384,\"write_bytes_per_second\":20971520,"
              "\"cancelled_write_bytes\":1024,\"cancelled_write_bytes_per_second\":2048,\"exited\":true,"
              "\"io_wait\":null},"
              "{\"pid\":17,\"comm\":\"jbd2/sda1-8\",\"read_bytes\":0,\"write_bytes\":4097,"
              "\"read_bytes_per_second\":0,\"write_bytes_per_second\":8194,"
              "\"cancelled_write_bytes\":0,\"cancelled_write_bytes_per_second\":0,\"exited\":false,"
              "\"io_wait\":null}]}\n");
}

// A Report left at its defaults is still a complete line: time 0 prints as the start of 1970, the
// window 1.0 as plain 1, and the lost exit records as null because recording is not on.
TEST(JsonReport, UnknownDiskAndNoRows) {
    Report figures;
    figures.window_seconds = 1.0;
    figures.disk_read_bytes = 5;  // not known, so not written
    EXPECT_EQ(json_of(figures),
              "{\"time\":\"1970-01-01T00:00:00.000Z\",\"window_seconds\":1,\"processes_listed\":0,"
              "\"processes_sampled\":0,\"processes_unreadable\":0,\"disk_read_bytes\":null,"
              "\"disk_write_bytes\":null,\"sort\":\"total\",\"accumulate\":false,\"all\":false,\"filter\":null,\"user\":null,\"pids\":null,"
              "\"io_pressure_some\":null,\"io_pressure_full\":null,\"exit_records_lost\":null,\"processes\":[]}\n");
}

TEST(JsonString, EscapesExactlyTheNeededBytes) {
    // The case with a zero byte gives its length, since a C string would end there. "2J" is a
    // literal of its own because "\x9B2" would be read as one longer hex escape. Several cases sit
    // just outside an escaped range: U+00A0 follows the last C1 control and U+200A precedes
    // U+200B, and both must stay raw.
    const std::pair<std::string, std::string> cases[] = {
        {"plain/name", "\"plain/name\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"\x0b\x1b", "\"\\u000b\\u001b\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"\xC3\"", "\"\xEF\xBF\xBD\\\"\""},  // a cut sequence cannot swallow the quote
        // C1 controls and the marks: escaped, so no raw byte of them remains.
        {"\xC2\x80\xC2\x9B" "2J\xC2\x9F", "\"\\u0080\\u009b2J\\u009f\""},
        {"\xC2\xA0", "\"\xC2\xA0\""},
        {"\xD8\x9C\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAE",
         "\"\\u061c\\u200b\\u200f\\u2028\\u2029\\u202a\\u202e\""},
        {"\xE2\x81\xA6\xE2\x81\xA9\xEF\xBB\xBF", "\"\\u2066\\u2069\\ufeff\""},
        {"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xAA\xEF\xBB\xBE",
         "\"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xAA\xEF\xBB\xBE\""},
        {"\x9B\x85", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // lone C1 bytes are invalid: U+FFFD
    };
    for (const auto& [raw, literal] : cases) {
        std::string out;
        append_json_string(out, raw);
        // The name is shown in hex on a mismatch, which keeps its control bytes off the terminal.
        EXPECT_EQ(out, literal) << hex_of(raw);
    }
}

TEST(JsonNumber, ShortestTextThatReadsBack) {
    // JSON has no form for infinity or NaN, so both become null. The other texts are the shortest
    // that give back the same double: 0.2 stays 0.2 and does not grow to seventeen digits.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"}, {0.2, "0.2"}, {1.0 / 3, "0.3333333333333333"}, {1e308, "1e+308"}, {2.5e-7, "2.5e-07"},
        {std::numeric_limits<double>::infinity(), "null"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        append_json_number(out, value);
        EXPECT_EQ(out, text);
    }
}

// The leaves before "processes", as read_back.py prints them.
std::vector<std::string> head_leaves(const Report& f, int report, const std::string& window_leaf) {
    auto disk = [&](uint64_t bytes) { return f.disk_known ? "int " + std::to_string(bytes) : std::string("null -"); };
    // The text is fixed at 0.125, so a report passed here must have its pressures at that value or
    // unset.
    auto share = [](const std::optional<double>& value) { return value ? std::string("float 0.125") : "null -"; };
    // The leaves are in the order of the JSON members, since the caller compares whole lists. From
    // sort to pids they are constants, which holds for reports that leave those options at their
    // defaults.
    return {"report " + std::to_string(report),
            "time str " + hex_of(utc_millis_text(f.time_millis)),
            "window_seconds " + window_leaf,
            "processes_listed int " + std::to_string(f.processes_listed),
            "processes_sampled int " + std::to_string(f.processes_sampled),
            "processes_unreadable int " + std::to_string(f.processes_unreadable),
            "disk_read_bytes " + disk(f.disk_read_bytes),
            "disk_write_bytes " + disk(f.disk_write_bytes),
            "sort str " + hex_of("total"),
            "accumulate bool False",
            "all bool False",
            "filter null -",
            "user null -",
            "pids null -",
            "io_pressure_some " + share(f.io_pressure_some),
            "io_pressure_full " + share(f.io_pressure_full),
            "exit_records_lost " + (f.exit_records == ExitRecords::on ? "int " + std::to_string(f.exit_records_lost)
                                                                      : std::string("null -"))};
}

TEST(JsonReport, PythonReadsHostileNamesAndExactCounters) {
    Report figures;
    figures.time_millis = 1797922252250;
    figures.window_seconds = 1.0;
    figures.processes_listed = 2147483647;
    figures.disk_known = true;
    figures.disk_read_bytes = max64;
    figures.disk_write_bytes = 9007199254740993;  // 2^53 + 1: a double cannot hold it
    figures.io_pressure_some = 0.125;
    figures.io_pressure_full = 0.125;
    const std::vector<HostileName> names = hostile_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each row gets a different read count just below 2^64, so a swapped row or a counter that
        // went through a double would show.
        figures.rows.push_back({static_cast<int32_t>(i + 1), names[i].raw, max64 - i, 9007199254740993});
        if (i % 2 == 1) figures.rows.back().io_wait = 2.5;  // past the window: threads waiting at once
        figures.rows.back().cancelled_write_bytes = 9007199254740993;
    }
    std::string lines = json_of(figures);
    // The copy keeps the time, the listed count and the pressures. What is changed below is the
    // window, the disk figures, the exit records and the rows.
    Report second = figures;
    second.window_seconds = 0.25;
    second.disk_known = false;
    second.exit_records = ExitRecords::on;
    second.exit_records_lost = 9007199254740993;
    // 2^62 - 512 bytes over a quarter second: 2^64 - 2048 per second, exact in a double.
    second.rows = {{2147483647, "last", 4611686018427387392, 1}};
    second.rows[0].exited = true;
    lines += json_of(second);

    const ProcessResult python = python_read_back("json", lines);
    ASSERT_EQ(python.exit_code, 0) << python.err << "\n" << lines;
    // The window 1.0 is written as 1, which Python reads as an int. The second report's 0.25 comes
    // back as a float.
    std::vector<std::string> want = head_leaves(figures, 0, "int 1");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string at = "processes." + std::to_string(i) + ".";
        want.push_back(at + "pid int " + std::to_string(i + 1));
        want.push_back(at + "comm str " + hex_of(names[i].text));
        want.push_back(at + "read_bytes int " + std::to_string(max64 - i));
        want.push_back(at + "write_bytes int 9007199254740993");
        // Rates go through the double quotient, as in the text report.
        want.push_back(at + "read_bytes_per_second int 18446744073709551615");
        // The counter itself keeps its last digit 3, but the rate is computed in a double, where
        // 2^53 + 1 rounds to 2^53 and ends in 2.
        want.push_back(at + "write_bytes_per_second int 9007199254740992");
        want.push_back(at + "cancelled_write_bytes int 9007199254740993");
        want.push_back(at + "cancelled_write_bytes_per_second int 9007199254740992");
        want.push_back(at + "exited bool False");
        want.push_back(at + (i % 2 == 1 ? "io_wait float 2.5" : "io_wait null -"));
    }
    for (const std::string& line : head_leaves(second, 1, "float 0.25")) want.push_back(line);
    // The name is "last" in hex, and one byte over a quarter second is a rate of 4.
    for (const char* leaf : {"pid int 2147483647", "comm str 6c617374", "read_bytes int 4611686018427387392",
                             "write_bytes int 1", "read_bytes_per_second int 18446744073709549568",
                             "write_bytes_per_second int 4", "cancelled_write_bytes int 0",
                             "cancelled_write_bytes_per_second int 0", "exited bool True", "io_wait null -"})
        want.push_back(std::string("processes.0.") + leaf);
    EXPECT_EQ(split_lines(python.out), want);
}

TEST(JsonReport, JqReadsEveryLine) {
    Report figures = two_processes();
    figures.rows.clear();
    const std::vector<HostileName> names = hostile_names();
    for (std::size_t i = 0; i < names.size(); ++i) figures.rows.push_back({static_cast<int32_t>(i), names[i].raw, 1, 2});
    std::string lines = json_of(figures);
    Report unknown_disk = figures;
    // The byte figures stay set here, so the null jq finds must come from disk_known alone.
    unknown_disk.disk_known = false;
    lines += json_of(unknown_disk);

    // Base64 puts each name on a single line, whatever line feeds or control bytes it holds, so
    // splitting the output by lines is unambiguous.
    const ProcessResult comms = run_on_input({"jq", "-r", ".processes[].comm | @base64"}, lines);
    ASSERT_EQ(comms.exit_code, 0) << comms.err;
    std::vector<std::string> want;
    // Both reports carry the same rows, so the list of names is expected twice.
    for (int report = 0; report < 2; ++report)
        for (const HostileName& name : names) want.push_back(base64_of(name.text));
    EXPECT_EQ(split_lines(comms.out), want);

    const ProcessResult disks = run_on_input({"jq", "-c", "[.time, .disk_write_bytes, (.processes | length)]"}, lines);
    ASSERT_EQ(disks.exit_code, 0) << disks.err;
    const std::string count = std::to_string(names.size());
    EXPECT_EQ(disks.out, "[\"2026-12-22T06:50:52.250Z\",20971520," + count + "]\n[\"2026-12-22T06:50:52.250Z\",null," +
                             count + "]\n");
}

}  // namespace
