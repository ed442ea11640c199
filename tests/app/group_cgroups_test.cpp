// SPDX-License-Identifier: MIT
// Groups of real processes in real cgroups, as root: below a parent of
// this test's own in the v1 hierarchies of this kind of host (systemd's
// named one and blkio), shaped as docker's systemd driver makes them, a
// direct-I/O writer is moved in, and the built program names its cgroup,
// its unit and its container. The parent is removed on every way out, a
// failed check included; no throttle rule is ever set (one would switch
// blkio's counting on until the next boot).
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/cgroup_paths.h"
#include "tests/sampler/client_check.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"

namespace {

const std::string docker_id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* parent_prefix = "iotally-test-";

CgroupMounts host_mounts() {
    CgroupMounts mounts;
    read_cgroup_mounts("/proc", "", mounts);
    return mounts;
}

bool is_alive(const std::string& digits) {
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The cgroups below dir, deepest first, each emptied into the top before
// it is removed.
void remove_tree(const std::string& top, const std::string& dir) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        if (entry.is_directory()) remove_tree(top, entry.path());
    for (const std::string& pid : split_lines(read_file(dir + "/cgroup.procs"))) {
        if (pid.empty()) continue;
        std::FILE* procs = std::fopen((top + "/cgroup.procs").c_str(), "w");
        if (procs == nullptr) continue;
        std::fputs(pid.c_str(), procs);
        std::fclose(procs);
    }
    ::rmdir(dir.c_str());
}

// A parent of this test's own in each v1 hierarchy, with the scope below
// it, removed on destruction; parents left by a test run that was killed
// are removed first.
struct TestCgroups {
    std::vector<std::string> tops;
    std::string parent = std::string(parent_prefix) + std::to_string(::getpid());
    std::string scope = "/" + parent + "/system.slice/docker-" + docker_id + ".scope";

    explicit TestCgroups(const CgroupMounts& mounts) {
        for (const CgroupMount* mount : {&mounts.systemd, &mounts.blkio})
            if (mount->found && mount->root == "/") tops.push_back(mount->point);
        for (const std::string& top : tops) {
            for (const std::string& name : names_in(top))
                if (name.rfind(parent_prefix, 0) == 0 && !is_alive(name.substr(std::string(parent_prefix).size())))
                    remove_tree(top, top + "/" + name);
            std::filesystem::create_directories(top + scope);
        }
    }
    TestCgroups(const TestCgroups&) = delete;
    TestCgroups& operator=(const TestCgroups&) = delete;
    ~TestCgroups() {
        for (const std::string& top : tops) remove_tree(top, top + "/" + parent);
    }

    bool move(pid_t pid) const {
        for (const std::string& top : tops) {
            std::FILE* procs = std::fopen((top + scope + "/cgroup.procs").c_str(), "w");
            if (procs == nullptr) return false;
            const bool ok = std::fprintf(procs, "%d", pid) > 0;
            if (std::fclose(procs) != 0 || !ok) return false;
        }
        return true;
    }
};

ProcessOptions console() {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM"};
    options.timeout_seconds = 30;
    return options;
}

// One JSON report's rows through python's json module: "name rate" per
// group or "pid rate" per process, a line each.
std::vector<std::string> rates(const std::string& json, const char* rows, const char* key) {
    const std::string program = std::string("import json,sys\nr=json.load(sys.stdin)\nfor g in r['") + rows +
                                "']: print(g['" + key + "'], g['write_bytes_per_second'])";
    const ProcessResult parsed = run_on_input({"python3", "-c", program}, json);
    EXPECT_EQ(parsed.exit_code, 0) << parsed.err << json;
    return split_lines(parsed.out);
}

double rate_of(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& line : lines)
        if (line.rfind(key + " ", 0) == 0) return std::stod(line.substr(key.size() + 1));
    return -1;
}

struct RealCgroups : ::testing::Test {
    CgroupMounts mounts = host_mounts();

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes cgroups";
        if (!mounts.systemd.found || !mounts.blkio.found)
            GTEST_SKIP() << "needs the v1 named systemd and blkio hierarchies of a hybrid host";
    }
};

TEST_F(RealCgroups, NameTheCgroupUnitAndContainerOfAWriterMovedIn) {
    TestCgroups cgroups(mounts);
    ASSERT_EQ(cgroups.tops.size(), 2u);
    DirectWriter writer("dio-writer", 4L << 20);
    ASSERT_TRUE(cgroups.move(writer.pid));
    ASSERT_NE(read_file("/proc/" + std::to_string(writer.pid) + "/cgroup").find(cgroups.scope), std::string::npos);

    // The process's own rate and its group's, over windows of the same
    // second, from two runs side by side.
    RunningProcess alone = start_process(
        iotally_argv({"--pid", std::to_string(writer.pid), "--interval", "1.5", "--format", "json"}), console());
    RunningProcess grouped =
        start_process(iotally_argv({"--group", "cgroup", "--interval", "1.5", "--format", "json", "-n", "100"}),
                      console());
    const ProcessResult by_process = wait_process(alone, 30);
    const ProcessResult by_cgroup = wait_process(grouped, 30);
    ASSERT_EQ(by_process.exit_code, 0) << by_process.err;
    ASSERT_EQ(by_cgroup.exit_code, 0) << by_cgroup.err;
    const double process_rate = rate_of(rates(by_process.out, "processes", "pid"), std::to_string(writer.pid));
    const double group_rate = rate_of(rates(by_cgroup.out, "groups", "name"), cgroups.scope);
    ASSERT_GT(process_rate, 0) << by_process.out;
    EXPECT_LT(std::fabs(group_rate - process_rate), 0.05 * process_rate)
        << "group " << group_rate << " process " << process_rate << "\n" << by_cgroup.out;

    const ProcessResult unit = run_process(iotally_argv({"--group", "unit", "--interval", "1", "-n", "100"}), console());
    EXPECT_EQ(unit.exit_code, 0) << unit.err;
    // The text report cuts the name to 18 bytes; JSON has it whole.
    EXPECT_NE(unit.out.find(" docker-0123456789a R "), std::string::npos) << unit.out;
    const ProcessResult unit_json =
        run_process(iotally_argv({"--group=unit", "--interval", "1", "--format", "json", "-n", "100"}), console());
    EXPECT_GT(rate_of(rates(unit_json.out, "groups", "name"), "docker-" + docker_id + ".scope"), 0) << unit_json.out;

    const ProcessResult container = run_process(
        iotally_argv({"--logic", "run", "--group", "container", "--all", "--interval", "1", "--format", "csv"}),
        console());
    EXPECT_EQ(container.exit_code, 0) << container.err;
    const ProcessResult rows = run_on_input(
        {"python3", "-c", "import csv,sys\nfor r in csv.DictReader(sys.stdin): print(r['group'], r['busiest_comm'])"},
        container.out);
    EXPECT_EQ(rows.exit_code, 0) << rows.err;
    EXPECT_NE(("\n" + rows.out).find("\ndocker:0123456789ab dio-writer\n"), std::string::npos) << container.out;
    EXPECT_NE(("\n" + rows.out).find("\nhost "), std::string::npos) << "every other process is the host's\n"
                                                                    << container.out;
}

TEST_F(RealCgroups, UsersNameTheOwnerOfAWriter) {
    DirectWriter writer("nobody-writer", 2L << 20, 65534);
    const ProcessResult users =
        run_process(iotally_argv({"--group", "user", "--interval", "1", "--format", "json", "-n", "100"}), console());
    ASSERT_EQ(users.exit_code, 0) << users.err;
    const ProcessResult names = run_on_input(
        {"jq", "-r", ".groups[] | select(.busiest_comm == \"nobody-writer\") | .name"}, users.out);
    EXPECT_EQ(names.out, "nobody\n") << users.out;
}

}  // namespace
