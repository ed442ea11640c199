// SPDX-License-Identifier: MIT
// The exposition through the real pipeline: node_exporter's textfile
// collector reads it, a Prometheus server scrapes node_exporter and answers
// queries. Runs under tests/support/with-prometheus.py, which starts both.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/output_text.h"
#include "sampler/prometheus_output.h"
#include "tests/sampler/client_check.h"
#include "tests/sampler/monitoring_stack.h"
#include "tests/sampler/hostile_names.h"
#include "tests/support/http_get.h"

namespace {

// Replaces DIR/NAME as a watch run would: a temporary file whose name starts
// with "." and does not end in ".prom", readable by all, then a rename.
void replace_file(const std::string& dir, const std::string& name, const std::string& bytes) {
    // mkstemp overwrites the six X in place, so the string must be mutable and those must be its
    // last characters.
    std::string temporary = dir + "/." + name + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // mkstemp creates the file with mode 0600, which a node_exporter running as another user could
    // not read.
    ASSERT_EQ(fchmod(fd, 0644), 0);
    ASSERT_EQ(close(fd), 0);
    // Both names are in one directory, so the rename swaps the file in a single step: the
    // collector reads the old exposition or the new one, never a half of either.
    ASSERT_EQ(rename(temporary.c_str(), (dir + "/" + name).c_str()), 0);
}

// Only the disk write figure differs from call to call, so a test can tell from that one value
// which exposition has arrived.
Report hostile_report(uint64_t disk_write_bytes) {
    Report figures;
    figures.window_seconds = 1.0;
    figures.processes_sampled = 250;
    figures.processes_unreadable = 3;
    figures.disk_known = true;
    figures.disk_read_bytes = 4096;
    figures.disk_write_bytes = disk_write_bytes;
    const std::vector<HostileName> names = hostile_names();
    // Row i writes 1000 * (i + 1) bytes and reads none, so each row has its own value. Three names
    // would give 1000, 2000 and 3000, which sum to 6000.
    for (std::size_t i = 0; i < names.size(); ++i)
        figures.rows.push_back({static_cast<int32_t>(100 + i), names[i].raw, 0, 1000 * (i + 1)});
    return figures;
}

// A set, as label_values returns: names that end up with the same label count once on both sides
// of the comparison.
std::set<std::string> expected_comms() {
    std::set<std::string> comms;
    for (const HostileName& name : hostile_names()) comms.insert(name.label);
    return comms;
}

// Label values of one label on node_exporter's page, unescaped as the format says.
std::set<std::string> label_values(const std::string& page, const std::string& metric, const std::string& label) {
    // The newline and the brace around the metric keep out comment lines and longer names that
    // merely contain it. A sample on the very first line is found only if the caller puts a
    // newline before the page.
    std::set<std::string> values;
    const std::string key = label + "=\"";
    for (std::size_t at = page.find("\n" + metric + "{"); at != std::string::npos;
         at = page.find("\n" + metric + "{", at + 1)) {
        std::size_t i = page.find(key, at);
        if (i == std::string::npos) break;
        std::string value;
        for (i += key.size(); i < page.size() && page[i] != '"'; ++i) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value: a\"b is read as a"b. Only n turns into something else, a newline.
            if (page[i] == '\\' && i + 1 < page.size()) value += page[++i] == 'n' ? '\n' : page[i];
            else value += page[i];
        }
        values.insert(value);
    }
    return values;
}

// jq over a Prometheus API answer; empty when jq refuses it.
std::string jq(const std::string& filter, const std::string& json) {
    // With -r, jq prints strings without quotes and ends each with a newline, which is why the
    // expected texts below end in one.
    const ProcessResult r = run_on_input({"jq", "-r", filter}, json);
    return r.exit_code == 0 ? r.out : "";
}

std::string query(const std::string& prometheus, const std::string& promql) {
    return http_get(prometheus, "/api/v1/query?query=" + url_encode(promql)).body;
}

class PrometheusStack : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty setting means the harness is not running. The fatal failure here also keeps the
        // test body from running.
        if (textfile_dir.empty() || node_exporter.empty() || prometheus.empty())
            GTEST_FAIL() << "run this under tests/support/with-prometheus.py";
        // A temporary file a crashed writer left behind must not be read.
        write_file(textfile_dir + "/.iotally.prom.Zx81Qa", "not an exposition {{{\n");
        // Written anew before each test, so a test starts from 1000000 even when the one before it
        // left 2000000 in the file.
        append_prometheus_report(exposition, hostile_report(1000000));
        replace_file(textfile_dir, "iotally.prom", exposition);
    }
    const std::string textfile_dir = harness_setting("IOTALLY_TEST_TEXTFILE_DIR");
    const std::string node_exporter = harness_setting("IOTALLY_TEST_NODE_EXPORTER");
    const std::string prometheus = harness_setting("IOTALLY_TEST_PROMETHEUS");
    std::string exposition;
};

TEST_F(PrometheusStack, NodeExporterServesTheSeries) {
    std::string page;
    const bool served = poll_until(20, [&] {
        // The added newline lets a metric on the first line match like the others.
        page = "\n" + http_get(node_exporter, "/metrics").body;
        return sample_value(page, "iotally_disk_write_bytes_per_second") == 1000000;
    });
    ASSERT_TRUE(served) << our_lines(page);
    // The broken temporary file lies in the same directory, so a zero here shows that the
    // collector passed it over.
    EXPECT_EQ(sample_value(page, "node_textfile_scrape_error"), 0) << our_lines(page);
    EXPECT_EQ(sample_value(page, "iotally_processes_sampled"), 250);
    EXPECT_EQ(sample_value(page, "iotally_processes_unreadable"), 3);
    EXPECT_EQ(sample_value(page, "iotally_sample_window_seconds"), 1);
    EXPECT_EQ(label_values(page, "iotally_process_write_bytes_per_second", "comm"), expected_comms());
    // Counted by pid, because names that share a label would fall together in a set of comms.
    EXPECT_EQ(label_values(page, "iotally_process_read_bytes_per_second", "pid").size(), hostile_names().size());
}

TEST_F(PrometheusStack, PrometheusAnswersQueriesAndFollowsRewrites) {
    // Prints job and value, one line for each series. A second series would add a line and fail
    // the comparison, so this checks that there is exactly one.
    const std::string value_filter = ".data.result[] | .metric.job + \" \" + .value[1]";
    std::string answer;
    bool scraped = poll_until(30, [&] {
        answer = query(prometheus, "iotally_disk_write_bytes_per_second");
        return jq(value_filter, answer) == "node 1000000\n";
    });
    ASSERT_TRUE(scraped) << answer;

    answer = query(prometheus, "iotally_process_write_bytes_per_second");
    std::set<std::string> comms;
    // A name may itself hold a newline, which would break the split into lines. In base64 each
    // name stays on one line, and the wanted names are encoded the same way.
    for (const std::string& line :
         split_lines(jq(".data.result[] | .metric.comm // \"\" | @base64", answer)))
        comms.insert(line);
    std::set<std::string> want;
    for (const std::string& text : expected_comms()) want.insert(base64_of(text));
    EXPECT_EQ(comms, want) << answer;
    const std::size_t n = hostile_names().size();
    // Row i wrote 1000 * (i + 1), so n rows sum to 1000 * n * (n + 1) / 2: for four names, 10000.
    EXPECT_EQ(jq(".data.result[0].value[1]", query(prometheus, "sum(iotally_process_write_bytes_per_second)")),
              std::to_string(1000 * n * (n + 1) / 2) + "\n");

    std::string rewritten;
    append_prometheus_report(rewritten, hostile_report(2000000));
    replace_file(textfile_dir, "iotally.prom", rewritten);
    // The answer stays at 1000000 until node_exporter has read the new file and Prometheus has
    // scraped it again, so the poll waits for both.
    scraped = poll_until(30, [&] {
        answer = query(prometheus, "iotally_disk_write_bytes_per_second");
        return jq(value_filter, answer) == "node 2000000\n";
    });
    EXPECT_TRUE(scraped) << answer;
}

}  // namespace
