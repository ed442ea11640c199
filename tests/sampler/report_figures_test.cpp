// SPDX-License-Identifier: MIT
#include "sampler/report_figures.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/report.h"
#include "tests/sampler/client_check.h"

namespace {

// Checks that report_rows picks the same processes, in the same order, as the printed text report.
// The text report reads the global sample_table, so the helper copies the table there, prints it
// and parses the pids back out of the lines. The test clears that global at the end so no records
// carry over to other tests.
SampleRecord record_of(int pid, const char* name, uint64_t read_delta, uint64_t write_delta) {
    return SampleRecord{pid, name, read_delta, write_delta};
}

// The pids of the rows the text report printed for the same table.
std::vector<int> pids_in_text_report(const std::vector<SampleRecord>& table, int top_n) {
    sample_table = table;
    std::string out;
    append_report(out, top_n, ReportWindow{1.0, 1.0}, 0, false, 0);
    std::vector<int> pids;
    for (const std::string& line : split_lines(out)) {
        int pid = 0;
        // A process row has " R " in it and begins with its pid; headings and totals fail one of
        // the two and are skipped.
        if (line.find(" R ") != std::string::npos && std::sscanf(line.c_str(), "%d", &pid) == 1) pids.push_back(pid);
    }
    return pids;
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
    // top_n counts records before idle ones are dropped: the first two unranked records are 21 and
    // the idle 22, so only 21 is left, and it takes a top of 3 to reach 23. Zero and negative give
    // no rows.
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
    sample_table.clear();
}

TEST(ReportRows, CarryNameAndBytes) {
    // Non-ASCII bytes, quotes and the largest 64-bit count must come through unchanged; escaping
    // is left to the output formats.
    const std::vector<SampleRecord> table = {record_of(7, "caf\xC3\xA9 \"x\"", 18446744073709551615u, 3)};
    const std::vector<ReportRow> rows = report_rows(table, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].comm, "caf\xC3\xA9 \"x\"");
    EXPECT_EQ(rows[0].read_bytes, 18446744073709551615u);
    EXPECT_EQ(rows[0].write_bytes, 3u);
}

}  // namespace
