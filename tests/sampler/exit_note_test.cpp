// SPDX-License-Identifier: MIT
// The notes on exit records after a report, and where they stand among
// the others: after the refusal note.
#include "sampler/exit_note.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Fills in reports by hand and compares the note lines made from them, first from exit_note alone,
// then from report_notes, which puts them together with the refusal lines. Both tests share this
// text, so a change of wording is made once.
const std::string missing =
    "iotally: note: processes and threads that ended during the window are not counted "
    "(this needs root in the initial namespaces)";

TEST(ExitNote, LostAndMissingRecords) {
    struct Case {
        const char* what;
        ExitRecords records;
        uint64_t lost;
        bool first;
        Lines lines;
    };
    // The flag for a run's first report matters only when records are missing: that note is given
    // once, while a loss is told even when the flag is false.
    const std::vector<Case> cases = {
        {"records on, none lost", ExitRecords::on, 0, true, {}},
        {"records on, some lost: after every report", ExitRecords::on, 12, false,
         {"iotally: note: 12 exit records were lost; some short-lived processes are missing"}},
        {"no records: once per run", ExitRecords::missing, 0, true, {missing}},
        {"no records, a later report", ExitRecords::missing, 0, false, {}},
        {"a tree that is not the kernel's /proc has none to miss", ExitRecords::not_applicable, 0, true, {}},
    };
    for (const Case& c : cases) {
        Report report;
        report.exit_records = c.records;
        report.exit_records_lost = c.lost;
        EXPECT_EQ(exit_note(report, c.first), c.lines) << c.what;
    }
}

TEST(ExitNote, AfterTheRefusalNote) {
    Report report;
    // Three refused out of nine listed brings out the two refusal lines, so the order can be
    // checked.
    report.processes_unreadable = 3;
    report.processes_listed = 9;
    report.exit_records = ExitRecords::missing;
    const Lines lines = report_notes(report, true);
    // Stops the test on a wrong count, since the indexing below would otherwise read past the end.
    ASSERT_EQ(lines.size(), 3u);
    // rfind from position 0 matches only at the start, so the rest of the line may vary.
    EXPECT_EQ(lines[0].rfind("iotally: note: 3 of 9 processes could not be read", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "iotally: note: run as root to see every process");
    EXPECT_EQ(lines[2], missing);
}

}  // namespace
