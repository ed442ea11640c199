// SPDX-License-Identifier: MIT
#include "sampler/report_model.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/report.h"
#include "tests/sampler/client_check.h"

namespace {

// Checks the report model from three sides. The rows built from a sample table must match those
// the text report prints from the global sample_table. Then one fixture report goes through the
// JSON, CSV and Prometheus writers, and the names found in the output are compared with the field
// tables, in order. The grouped tests derive their fixture from the same report and do this again
// with the group table, adding literal names and values. The output is read back with jq and
// Python's csv module, so both must be installed.
SampleRecord record_of(int pid, const char* name, uint64_t read_delta, uint64_t write_delta) {
    return SampleRecord{pid, name, read_delta, write_delta};
}

// The pids of the rows the text report printed for the same table.
std::vector<int> pids_in_text_report(const std::vector<SampleRecord>& table, int top_n) {
    // append_report takes its records from this global and not from an argument, so the table has
    // to be in place before the call.
    sample_table = table;
    std::string out;
    append_report(out, top_n, ReportWindow{1.0, 1.0}, 0, false, 0);
    std::vector<int> pids;
    for (const std::string& line : split_lines(out)) {
        int pid = 0;
        // A process row has " R " in it and begins with its pid; other lines of the report fail
        // one of the two.
        if (line.find(" R ") != std::string::npos && std::sscanf(line.c_str(), "%d", &pid) == 1) pids.push_back(pid);
    }
    return pids;
}

// Takes the rows out of a full report, with a one-second window and the other figures zero, so the
// tests below can compare rows alone.
std::vector<ReportRow> report_rows(const std::vector<SampleRecord>& table, int top_n) {
    return report_of_table(table, top_n, ReportWindow{1.0, 1.0}, 0, false, 0).rows;
}

TEST(ReportRows, AreTheRowsOfTheTextReport) {
    const std::vector<SampleRecord> ranked = {record_of(11, "a", 50, 0), record_of(12, "b", 0, 40),
                                              record_of(13, "c", 1, 1), record_of(14, "idle", 0, 0),
                                              record_of(15, "idle", 0, 0)};
    // Not ranked: an idle record in the middle still uses up a place.
    const std::vector<SampleRecord> unranked = {record_of(21, "a", 5, 0), record_of(22, "idle", 0, 0),
                                                record_of(23, "c", 0, 9)};
    struct Case {
        const std::vector<SampleRecord>* table;
        int top_n;
        std::vector<int> pids;
    };
    const std::vector<SampleRecord> empty;
    // The cut to top_n comes before idle records are dropped. With the unranked table a top of 2
    // covers 21 and the idle 22, leaving 21; a top of 3 also reaches 23. Zero and negative give no
    // rows.
    const Case cases[] = {
        {&ranked, 10, {11, 12, 13}}, {&ranked, 2, {11, 12}}, {&ranked, 0, {}},   {&ranked, -4, {}},
        {&unranked, 2, {21}},        {&unranked, 3, {21, 23}}, {&empty, 10, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> pids;
        for (const ReportRow& row : report_rows(*c.table, c.top_n)) pids.push_back(row.pid);
        EXPECT_EQ(pids, c.pids) << "top " << c.top_n;
        EXPECT_EQ(pids, pids_in_text_report(*c.table, c.top_n)) << "top " << c.top_n;
    }
    // Emptied so these records do not reach a later test through the global.
    sample_table.clear();
}

TEST(ReportRows, CarryNameAndBytes) {
    // Quotes, non-ASCII bytes and the largest 64-bit value have to arrive in the row unescaped and
    // unclipped.
    const std::vector<SampleRecord> table = {record_of(7, "caf\xC3\xA9 \"x\"", 18446744073709551615u, 3)};
    const std::vector<ReportRow> rows = report_rows(table, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].comm, "caf\xC3\xA9 \"x\"");
    EXPECT_EQ(rows[0].read_bytes, 18446744073709551615u);
    EXPECT_EQ(rows[0].write_bytes, 3u);
}

}  // namespace

// Every format of one fixture report writes exactly what the field table
// declares for it, in its order: a figure added to the table reaches each
// format it names, and no writer keeps a list of its own.
#include "sampler/csv_output.h"
#include "sampler/json_output.h"
#include "sampler/prometheus_output.h"
#include "sampler/report_fields.h"

namespace {

// Fills in the figures that may be absent, such as disk, pressure and exit records, so that no
// declared report field is missing from the output for lack of data. Only the first row has an
// io_wait, yet the JSON test expects the same keys in both rows.
Report fixture_report() {
    Report report;
    report.time_millis = 1797922252250;
    report.window_seconds = 0.5;
    report.processes_listed = 3;
    report.processes_sampled = 3;
    report.disk_known = true;
    report.disk_write_bytes = 4096;
    report.io_pressure_some = 0.5;
    report.io_pressure_full = 0.25;
    report.rows = {{4242, "dd", 8192, 10485760}, {17, "sync", 0, 4097}};
    report.rows[0].io_wait = 0.1;
    report.exit_records = ExitRecords::on;
    return report;
}

TEST(FieldTable, EveryFormatWritesWhatTheTableDeclares) {
    const Report report = fixture_report();
    std::vector<std::string> json_rows, json_report, csv, prometheus;
    // A null name means the field is not part of that format. In CSV the report's columns come
    // first and the process columns follow on the same line, so both loops add to one list; JSON
    // and Prometheus keep the two apart.
    for (const ReportField& field : report_fields()) {
        if (field.json) json_report.push_back(field.json);
        if (field.csv) csv.push_back(field.csv);
        if (field.prometheus) prometheus.push_back(field.prometheus);
    }
    std::vector<std::string> prometheus_rows;
    for (const RowField& field : process_fields()) {
        if (field.json) json_rows.push_back(field.json);
        if (field.csv) csv.push_back(field.csv);
        if (field.prometheus) prometheus_rows.push_back(field.prometheus);
    }
    // The array of rows is not a field of the table, but it is the last member of the JSON object.
    json_report.push_back("processes");

    std::string json;
    append_json_report(json, report);
    // keys_unsorted keeps the order in which the members were written, where keys would sort them
    // and hide a wrong order. It prints one line for the report and one for each process, three in
    // all.
    const ProcessResult keys =
        run_on_input({"jq", "-r", "(keys_unsorted | join(\",\")), (.processes[] | keys_unsorted | join(\",\"))"}, json);
    ASSERT_EQ(keys.exit_code, 0) << keys.err;
    auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
        return text;
    };
    EXPECT_EQ(split_lines(keys.out), (std::vector<std::string>{joined(json_report), joined(json_rows), joined(json_rows)}));

    std::string csv_text;
    append_csv_header(csv_text);
    append_csv_rows(csv_text, report);
    const std::vector<std::string> csv_lines = split_lines(csv_text);
    // The header and two processes. Checked first, as the next line indexes into the list.
    ASSERT_EQ(csv_lines.size(), 3u);
    EXPECT_EQ(csv_lines[0], joined(csv));

    std::string exposition;
    append_prometheus_report(exposition, report);
    std::vector<std::string> families;
    // "# TYPE " is 7 characters long, so the name starts at index 7 and runs to the next space.
    // These lines give the metric families in the order written.
    for (const std::string& line : split_lines(exposition))
        if (line.rfind("# TYPE ", 0) == 0) families.push_back(line.substr(7, line.find(' ', 7) - 7));
    // Unlike CSV, the exposition puts the process families before those of the report.
    std::vector<std::string> want = prometheus_rows;
    want.insert(want.end(), prometheus.begin(), prometheus.end());
    EXPECT_EQ(families, want);
}

TEST(FieldTable, NamesAreUniqueWithinEachFormat) {
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have different types and could not share one initializer list.
    for (const auto& pick : {+[](const RowField& f) { return f.json; }, +[](const RowField& f) { return f.csv; },
                             +[](const RowField& f) { return f.prometheus; }, +[](const RowField& f) { return f.name; }}) {
        std::set<std::string> seen;
        for (const RowField& field : process_fields()) {
            // Null names are skipped: many fields may be absent from a format without counting as
            // duplicates.
            if (pick(field)) {
                EXPECT_TRUE(seen.insert(pick(field)).second) << pick(field);
            }
        }
    }
    std::set<std::string> sort_keys;
    for (const RowField& field : process_fields()) {
        if (field.sort) {
            EXPECT_TRUE(sort_keys.insert(sort_key_name(*field.sort)).second) << field.name;
        }
    }
    // Compared as a whole set, so a sort key added to or removed from the table has to be changed
    // here as well.
    EXPECT_EQ(sort_keys, (std::set<std::string>{"total", "read", "write", "wait"}));
    // Each name is parsed to its key and turned back into the same name.
    for (const char* name : {"total", "read", "write", "wait"}) {
        SortKey key = SortKey::total;
        ASSERT_TRUE(parse_sort_key(name, key)) << name;
        EXPECT_STREQ(sort_key_name(key), name);
    }
    // Names are case-sensitive, and a failed parse leaves the caller's key alone.
    SortKey untouched = SortKey::read;
    EXPECT_FALSE(parse_sort_key("Total", untouched));
    EXPECT_EQ(untouched, SortKey::read);
}

}  // namespace

// A report of groups: each format walks the group table in place of the
// process one, and the members and columns are those that programs reading
// grouped output rely on.
namespace {

// The two groups are opposites: nginx has its figures from io.stat and a busiest process but no
// device figures, cron has device figures but no busiest process. Absent values thus appear in
// both rows. The comma and quotes in cron's name force quoting in CSV and escaping in JSON. The
// half-second window is kept, so rates are twice the bytes.
Report grouped_fixture() {
    Report report = fixture_report();
    report.rows.clear();
    report.settings.group = GroupKind::unit;
    GroupRow nginx;
    nginx.name = "nginx.service";
    nginx.from_io_stat = true;
    nginx.write_bytes = 1 << 20;
    nginx.process_count = 2;
    nginx.busiest_pid = 812;
    nginx.busiest_comm = "nginx";
    GroupRow cron;
    cron.name = "cron,\"daily\".service";
    cron.read_bytes = 4096;
    cron.device_known = true;
    cron.device_read_bytes = 8192;
    report.groups = {nginx, cron};
    return report;
}

std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// The table is compared with literal lists as well as with the output. A renamed field would
// change table and output together and still agree, but programs that read the names would break;
// the literals catch that.
TEST(FieldTable, GroupedFormatsWriteWhatTheGroupTableDeclares) {
    const Report report = grouped_fixture();
    std::vector<std::string> json_rows, csv, prometheus_rows;
    for (const ReportField& field : report_fields())
        if (field.csv) csv.push_back(field.csv);
    for (const GroupField& field : group_fields()) {
        if (field.json) json_rows.push_back(field.json);
        if (field.csv) csv.push_back(field.csv);
        if (field.prometheus) prometheus_rows.push_back(field.prometheus);
    }
    EXPECT_EQ(joined_names(json_rows),
              "kind,name,source,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second,"
              "device_read_bytes,device_write_bytes,device_read_bytes_per_second,device_write_bytes_per_second,"
              "process_count,busiest_pid,busiest_comm,io_wait,io_pressure_some,io_pressure_full");
    EXPECT_EQ(joined_names(csv), "time,kind,group,source,process_count,read_bytes,write_bytes,read_bytes_per_second,"
                                 "write_bytes_per_second,busiest_pid,busiest_comm,io_wait");

    std::string json;
    append_json_report(json, report);
    // Prints the number of processes, the keys of both groups, then a few values of each as a
    // compact array. tostring leaves one line per group, which makes the comparison simple.
    const ProcessResult keys = run_on_input(
        {"jq", "-r", "(.processes | length), (.groups[] | keys_unsorted | join(\",\")), "
                     "(.groups[] | [.kind, .name, .source, .device_read_bytes, .busiest_pid] | tostring)"},
        json);
    ASSERT_EQ(keys.exit_code, 0) << keys.err;
    // No processes, as the fixture cleared them. A device figure or pid that is not known is
    // written as null, not as 0, and its key stays.
    EXPECT_EQ(split_lines(keys.out),
              (std::vector<std::string>{"0", joined_names(json_rows), joined_names(json_rows),
                                        R"(["unit","nginx.service","io.stat",null,812])",
                                        R"(["unit","cron,\"daily\".service","processes",8192,null])"}));

    std::string csv_text;
    // The header needs the report here: it decides between process and group columns.
    append_csv_header(csv_text, report);
    append_csv_rows(csv_text, report);
    // A real CSV reader undoes the quoting, and joining with '|' shows where the columns fell. The
    // comma in cron's name must not split it in two.
    const ProcessResult rows = run_on_input(
        {"python3", "-c", "import csv,sys\nfor r in csv.reader(sys.stdin): print('|'.join(r))"}, csv_text);
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    // 1048576 bytes in half a second are 2097152 per second. The 8192 in cron's row is its read
    // rate, 4096 / 0.5, not the device figure, which has no CSV column. Unknown values are empty
    // columns.
    EXPECT_EQ(split_lines(rows.out),
              (std::vector<std::string>{
                  "time|kind|group|source|process_count|read_bytes|write_bytes|read_bytes_per_second|"
                  "write_bytes_per_second|busiest_pid|busiest_comm|io_wait",
                  "2026-12-22T06:50:52.250Z|unit|nginx.service|io.stat|2|0|1048576|0|2097152|812|nginx|",
                  "2026-12-22T06:50:52.250Z|unit|cron,\"daily\".service|processes|0|4096|0|8192|0|||"}));

    std::string exposition;
    append_prometheus_report(exposition, report);
    std::vector<std::string> families;
    for (const std::string& line : split_lines(exposition))
        if (line.rfind("# TYPE ", 0) == 0) families.push_back(line.substr(7, line.find(' ', 7) - 7));
    // Guards the begin() + 2 below, which would run past the end of a shorter list.
    ASSERT_GE(families.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(families.begin(), families.begin() + 2), prometheus_rows)
        << "no process family, the group families first";
    // The newline in front ties the match to the start of a line, and the one at the end makes the
    // value match in full.
    EXPECT_NE(exposition.find("\niotally_group_write_bytes_per_second{kind=\"unit\",name=\"nginx.service\"} 2097152\n"),
              std::string::npos)
        << exposition;
}

TEST(FieldTable, GroupNamesAreUniqueWithinEachFormat) {
    // Labels are checked along with the names, because two fields with one label name would clash
    // within a sample. As above, the plus signs give the lambdas a common type.
    for (const auto& pick : {+[](const GroupField& f) { return f.json; }, +[](const GroupField& f) { return f.csv; },
                             +[](const GroupField& f) { return f.prometheus; },
                             +[](const GroupField& f) { return f.prometheus_label; }}) {
        std::set<std::string> seen;
        for (const GroupField& field : group_fields()) {
            if (pick(field)) {
                EXPECT_TRUE(seen.insert(pick(field)).second) << pick(field);
            }
        }
    }
    // Each kind survives the way from name to value and back, including process, which stands for
    // no grouping.
    for (const char* name : {"process", "cgroup", "unit", "container", "user"}) {
        GroupKind kind = GroupKind::process;
        ASSERT_TRUE(parse_group_kind(name, kind)) << name;
        EXPECT_STREQ(group_kind_name(kind), name);
    }
    // A wrong capital is refused and the caller's value is kept.
    GroupKind untouched = GroupKind::unit;
    EXPECT_FALSE(parse_group_kind("Unit", untouched));
    EXPECT_EQ(untouched, GroupKind::unit);
}

}  // namespace
