// SPDX-License-Identifier: MIT
// The program itself feeding the monitoring stack: a watch run rewrites
// iotally.prom in node_exporter's textfile directory while a real writer
// syncs to a disk; node_exporter serves the series without a scrape error
// and Prometheus, scraping it every second, answers for the disks' write
// rate. Runs under tests/support/with-prometheus.py, which starts both.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/sampler/monitoring_stack.h"
#include "tests/support/disk_writer.h"
#include "tests/support/http_get.h"
#include "tests/support/process_runner.h"

namespace {

// A watch run, stopped with SIGTERM as a service manager stops it.
struct WatchRun {
    RunningProcess process;
    explicit WatchRun(const std::vector<std::string>& args) {
        ProcessOptions options;
        options.unset_env = {"DISPLAY", "QUARLE_THEME", "TERM"};
        process = start_process(iotally_argv(args), options);
    }
    ProcessResult stop() {
        ::kill(process.pid, SIGTERM);
        return wait_process(process, 10);
    }
    ~WatchRun() {
        if (process.pid > 0) ::kill(process.pid, SIGKILL);
    }
};

TEST(WatchPrometheus, TheProgramFeedsNodeExporterAndPrometheus) {
    const std::string textfile_dir = harness_setting("IOTALLY_TEST_TEXTFILE_DIR");
    const std::string node_exporter = harness_setting("IOTALLY_TEST_NODE_EXPORTER");
    const std::string prometheus = harness_setting("IOTALLY_TEST_PROMETHEUS");
    ASSERT_FALSE(textfile_dir.empty() || node_exporter.empty() || prometheus.empty())
        << "run this under tests/support/with-prometheus.py";
    DiskWriter writer("promwriter");
    // Bounded even if the test never gets to stop it: 40 reports of 0.5 s.
    WatchRun run({"--watch", "--count", "40", "--interval", "0.5", "-n", "100000", "--format", "prometheus",
                  "--output", textfile_dir + "/iotally.prom"});

    std::string page;
    // node_exporter serves the labels in name order.
    const std::string writer_series =
        "\niotally_process_write_bytes_per_second{comm=\"promwriter\",pid=\"" + std::to_string(writer.pid) + "\"} ";
    const bool served = poll_until(10, [&] {
        page = "\n" + http_get(node_exporter, "/metrics").body;
        return sample_value(page, "iotally_processes_sampled") > 0 && page.find(writer_series) != std::string::npos;
    });
    EXPECT_TRUE(served) << our_lines(page);
    EXPECT_EQ(sample_value(page, "node_textfile_scrape_error"), 0) << our_lines(page);
    // The time between the report's readings: about the 0.5 s asked for.
    EXPECT_NEAR(sample_value(page, "iotally_sample_window_seconds"), 0.5, 0.05) << our_lines(page);

    std::string answer;
    const bool answered = poll_until(10, [&] {
        answer = http_get(prometheus, "/api/v1/query?query=" + url_encode("iotally_disk_write_bytes_per_second > 0")).body;
        const ProcessResult r = run_on_input({"jq", "-r", ".status + \" \" + (.data.result | length | tostring)"}, answer);
        return r.out == "success 1\n";
    });
    EXPECT_TRUE(answered) << answer;

    const ProcessResult end = run.stop();
    EXPECT_EQ(end.exit_code, 0) << end.err;
    EXPECT_EQ(end.out, "");
    std::string names;
    for (const std::string& line : split_lines(read_file(textfile_dir + "/iotally.prom")))
        if (line.rfind("# TYPE ", 0) == 0) names += line.substr(7, line.find(' ', 7) - 7) + "\n";
    EXPECT_NE(names.find("iotally_disk_write_bytes_per_second\n"), std::string::npos) << names;
    for (const auto& entry : std::filesystem::directory_iterator(textfile_dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".iotally.prom.", 0), std::string::npos)
            << "a temporary was left: " << entry.path();
}

}  // namespace
