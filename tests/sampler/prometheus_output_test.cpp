// SPDX-License-Identifier: MIT
#include "sampler/prometheus_output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/sampler/hostile_names.h"

namespace {

// Renders a Report as Prometheus text and compares it with exact strings, handing it to promtool
// where the format itself is in question. The report tests start from these figures, change what
// they need and render through exposition_of. Byte counts cover the window, so at 0.5 s a rate is
// twice its count: 8192 bytes read become 16384 per second. Figures that are unknown leave their
// whole family out. The label tests call append_prometheus_label_value directly and check both the
// written form and what a reader decodes from it.
Report two_processes() {
    Report figures;
    // Neither this time nor the number of listed processes appears in the expected text.
    figures.time_millis = 1797922252250;
    figures.window_seconds = 0.5;
    figures.processes_listed = 312;
    figures.processes_sampled = 301;
    figures.processes_unreadable = 7;
    figures.disk_known = true;
    figures.disk_read_bytes = 1000;
    figures.disk_write_bytes = 20971520;
    // The second name holds a quote, a backslash and a line feed, the three characters the label
    // format escapes.
    figures.rows = {{4242, "dd", 8192, 10485760}, {17, "a\"b\\c\nd", 0, 4097}};
    // Only the second row sets this: 512 bytes over half a second give 1024, and the first row is
    // expected to show 0.
    figures.rows[1].cancelled_write_bytes = 512;
    figures.exit_records = ExitRecords::on;
    figures.exit_records_lost = 2;
    return figures;
}

std::string exposition_of(const Report& figures) {
    std::string out;
    append_prometheus_report(out, figures);
    return out;
}

// The families that stay when rows and disk are unknown. The values repeat those of two_processes,
// so a test that changes them there cannot use this text.
const std::string scalar_tail =
    "# HELP iotally_processes_sampled Processes whose I/O counters were read in the sample.\n"
    "# TYPE iotally_processes_sampled gauge\n"
    "iotally_processes_sampled 301\n"
    "# HELP iotally_processes_unreadable Processes whose I/O counters were refused for lack of permission.\n"
    "# TYPE iotally_processes_unreadable gauge\n"
    "iotally_processes_unreadable 7\n"
    "# HELP iotally_sample_window_seconds Length of the sample window in seconds.\n"
    "# TYPE iotally_sample_window_seconds gauge\n"
    "iotally_sample_window_seconds 0.5\n";

// Kept apart from scalar_tail because this family depends on whether exit records were available.
const std::string lost_tail =
    "# HELP iotally_exit_records_lost Exit records the kernel dropped over the sample window; processes that "
    "ended then may be missing.\n"
    "# TYPE iotally_exit_records_lost gauge\n"
    "iotally_exit_records_lost 2\n";

// Compares the whole text, so the order of the families and of the rows within them is fixed as
// well. The format wants the samples of one family together, which is why each pid returns under
// every process family.
TEST(PrometheusReport, EveryFamilyWithHelpAndType) {
    EXPECT_EQ(exposition_of(two_processes()),
              "# HELP iotally_process_read_bytes_per_second Bytes per second a shown process read from storage over "
              "the sample window.\n"
              "# TYPE iotally_process_read_bytes_per_second gauge\n"
              "iotally_process_read_bytes_per_second{pid=\"4242\",comm=\"dd\"} 16384\n"
              "iotally_process_read_bytes_per_second{pid=\"17\",comm=\"a\\\"b\\\\c\\nd\"} 0\n"
              "# HELP iotally_process_write_bytes_per_second Bytes per second a shown process wrote to storage over "
              "the sample window.\n"
              "# TYPE iotally_process_write_bytes_per_second gauge\n"
              "iotally_process_write_bytes_per_second{pid=\"4242\",comm=\"dd\"} 20971520\n"
              "iotally_process_write_bytes_per_second{pid=\"17\",comm=\"a\\\"b\\\\c\\nd\"} 8194\n"
              "# HELP iotally_process_cancelled_write_bytes_per_second Bytes per second a shown process wrote and "
              "then truncated before they reached storage, over the sample window; never taken from its writes.\n"
              "# TYPE iotally_process_cancelled_write_bytes_per_second gauge\n"
              "iotally_process_cancelled_write_bytes_per_second{pid=\"4242\",comm=\"dd\"} 0\n"
              "iotally_process_cancelled_write_bytes_per_second{pid=\"17\",comm=\"a\\\"b\\\\c\\nd\"} 1024\n"
              "# HELP iotally_disk_read_bytes_per_second Bytes per second read from the whole disks over the sample "
              "window.\n"
              "# TYPE iotally_disk_read_bytes_per_second gauge\n"
              "iotally_disk_read_bytes_per_second 2000\n"
              "# HELP iotally_disk_write_bytes_per_second Bytes per second written to the whole disks over the sample "
              "window.\n"
              "# TYPE iotally_disk_write_bytes_per_second gauge\n"
              "iotally_disk_write_bytes_per_second 41943040\n" +
                  scalar_tail + lost_tail);
}

TEST(PrometheusReport, UnknownDiskAndNoRowsLeaveTheirFamiliesOut) {
    Report figures = two_processes();
    figures.disk_known = false;
    figures.rows.clear();
    // No HELP or TYPE line may remain for a family without samples, so only the two tails are
    // left.
    EXPECT_EQ(exposition_of(figures), scalar_tail + lost_tail);
    // Without exit records nothing was there to lose: no series.
    figures.exit_records = ExitRecords::missing;
    // The lost count is still 2 here; it is the state of the exit records, not the number, that
    // removes the series.
    EXPECT_EQ(exposition_of(figures), scalar_tail);
}

// The wait of the rows where it is known, as a share of the window, and
// the machine's I/O pressure; unknown ones leave their series out.
TEST(PrometheusReport, WaitAndPressureWhereKnown) {
    Report figures = two_processes();
    // Divided by the window this gives 0.75 / 0.5 = 1.5. A share above 1 is valid, since the waits
    // of several threads are added up.
    figures.rows[1].io_wait = 0.75;  // seconds of the half-second window: threads waiting at once
    // Already a share of the window, so it is written as it stands, while the full pressure stays
    // unset and must not appear.
    figures.io_pressure_some = 0.25;
    const std::string exposition = exposition_of(figures);
    const std::string wait_family =
        "# HELP iotally_process_io_wait_ratio Share of the sample window a shown process's threads waited for block "
        "I/O, summed over its threads.\n"
        "# TYPE iotally_process_io_wait_ratio gauge\n"
        "iotally_process_io_wait_ratio{pid=\"17\",comm=\"a\\\"b\\\\c\\nd\"} 1.5\n";
    const std::string some_family =
        "# HELP iotally_io_pressure_some_ratio Share of the sample window in which some task was stalled on I/O.\n"
        "# TYPE iotally_io_pressure_some_ratio gauge\n"
        "iotally_io_pressure_some_ratio 0.25\n";
    // Joining the family to the HELP line that follows pins its place before the disk families and
    // shows that pid 17 is its only row.
    EXPECT_NE(exposition.find(wait_family + "# HELP iotally_disk_read_bytes_per_second"), std::string::npos)
        << exposition;
    // The pressure belongs between the unreadable count and the window length, so both neighbours
    // are part of the search.
    EXPECT_NE(exposition.find("iotally_processes_unreadable 7\n" + some_family + "# HELP iotally_sample_window"),
              std::string::npos)
        << exposition;
    EXPECT_EQ(exposition.find("iotally_io_pressure_full_ratio"), std::string::npos) << "unknown: no series";
    EXPECT_EQ(exposition.find("iotally_process_io_wait_ratio{pid=\"4242\""), std::string::npos) << "unknown wait";
    const ProcessResult promtool = run_on_input({"promtool", "check", "metrics"}, exposition);
    EXPECT_EQ(promtool.exit_code, 0) << promtool.out << promtool.err;
    EXPECT_EQ(promtool.out + promtool.err, "") << exposition;
}

// Each control character turns into one "?", also when it takes two or three bytes, while bytes
// that are not valid UTF-8 become the replacement character. Some literals are split because a hex
// escape takes in every hex digit after it: the 2 of "2J" would otherwise join the escape.
TEST(PrometheusLabelValue, EscapesAndRepairs) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\\\"\n", "\\\\\\\"\\n"},
        // The format escapes nothing else: every other control character
        // and mark becomes "?".
        {"\t\r\x01\x07\x1b[2J\x7f", "?????[2J?"},
        {"\xC2\x9B" "2J\xC2\x9D" "0;x\xC2\x9C", "?2J?0;x?"},
        {"\xE2\x80\xAE" "cba\xE2\x80\xA8\xEF\xBB\xBF\xD8\x9C\xE2\x81\xA6", "?cba????"},
        {"\xC2\xA0\xE2\x80\x90", "\xC2\xA0\xE2\x80\x90"},
        {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x9B", "\xEF\xBF\xBD"},
        {"\xC3\\", "\xEF\xBF\xBD\\\\"},  // a cut sequence cannot swallow the backslash
    };
    for (const auto& [raw, written] : cases) {
        std::string out;
        append_prometheus_label_value(out, raw);
        // The raw bytes are shown in hex, as printing them could upset the terminal.
        EXPECT_EQ(out, written) << hex_of(raw);
    }
}

// What a reader of the format decodes from a label value.
std::string unescaped(const std::string& written) {
    std::string value;
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Takes a backslash and the character after it as one pair, where n means a line feed and
        // anything else stands for itself. Reading pairs from the left matters: two backslashes
        // and an n decode to a backslash and an n, not to a line feed. A lone backslash at the end
        // is kept.
        if (written[i] == '\\' && i + 1 < written.size()) value += written[++i] == 'n' ? '\n' : written[i];
        else value += written[i];
    }
    return value;
}

// Goes the other way round from the table above: whatever the escaping looks like, decoding it
// must give back the cleaned name and nothing more.
TEST(PrometheusLabelValue, HostileNamesDecodeToTheirCleanedText) {
    for (const HostileName& name : hostile_names()) {
        std::string out;
        append_prometheus_label_value(out, name.raw);
        EXPECT_EQ(hex_of(unescaped(out)), hex_of(name.label)) << name.what;
    }
}

// promtool parses the exposition and lints it: no output means no finding.
TEST(PrometheusReport, PromtoolAcceptsHostileNamesAndHugeValues) {
    Report hostile = two_processes();
    hostile.window_seconds = 1e-300;  // every rate saturates at 2^64 - 1
    hostile.rows.clear();
    const std::vector<HostileName> names = hostile_names();
    // The pid i + 1 differs from row to row, so two names that clean to the same text still make
    // separate series.
    for (std::size_t i = 0; i < names.size(); ++i)
        hostile.rows.push_back({static_cast<int32_t>(i + 1), names[i].raw, 18446744073709551615u, 1});
    // The other extreme: no rows and no disk, so just the plain gauges remain and must still pass
    // on their own.
    Report bare = two_processes();
    bare.rows.clear();
    bare.disk_known = false;
    for (const Report* figures : {&hostile, &bare}) {
        const std::string exposition = exposition_of(*figures);
        const ProcessResult promtool = run_on_input({"promtool", "check", "metrics"}, exposition);
        EXPECT_EQ(promtool.exit_code, 0) << promtool.out << promtool.err << "\n" << exposition;
        // The exposition is printed on failure, since a finding of promtool is hard to place
        // without the text it refers to.
        EXPECT_EQ(promtool.out + promtool.err, "") << exposition;
    }
}

}  // namespace
