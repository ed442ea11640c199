// SPDX-License-Identifier: MIT
// The built program under a low limit on open descriptors ("ulimit -n"),
// while a real process writes and syncs: with a few descriptors to spare
// it reads every process by opening and closing each file in turn, and
// finds the writer; with none to spare it says so, and never reports an
// idle machine.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"

namespace {

ProcessResult run_with_limit(long limit, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "QUARLE_THEME", "TERM"};
    options.descriptor_limit = limit;
    options.timeout_seconds = 30;
    return run_process(iotally_argv(args), options);
}

// The writer's row of a text report, empty when it has none.
std::string row_of(const std::string& out, const DiskWriter& writer) {
    char start[32];
    std::snprintf(start, sizeof start, "%6d %s ", static_cast<int>(writer.pid), writer.name.c_str());
    for (const std::string& line : split_lines(out))
        if (line.find(start) != std::string::npos) return line;
    return {};
}

TEST(DescriptorLimit, AFewToSpareStillFindTheWriter) {
    const DiskWriter writer("iot-fd-writer");
    const std::vector<std::vector<std::string>> runs = {
        {"-n", "1000000", "--interval", "1"},
        {"--watch", "--count", "2", "-n", "1000000", "--interval", "0.5"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult result = run_with_limit(12, args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string row = row_of(result.out, writer);
        EXPECT_NE(row, "") << result.out << result.err;
        EXPECT_EQ(row.find("W    0.0 B/s"), std::string::npos) << row;
    }
}

TEST(DescriptorLimit, NoneToSpareIsAnErrorNotAnIdleMachine) {
    const DiskWriter writer("iot-fd-writer");
    const std::string error = "iotally: error: out of file descriptors (limit 4); raise it with ulimit -n\n";
    const std::vector<std::vector<std::string>> runs = {
        {"-n", "5", "--interval", "0.2"},
        {"--format", "json", "--interval", "0.2"},
        {"--watch", "--count", "1", "--interval", "0.2"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult result = run_with_limit(4, args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error);
    }
}

}  // namespace
