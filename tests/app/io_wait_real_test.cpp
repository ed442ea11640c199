// SPDX-License-Identifier: MIT
// The I/O wait of real processes on a real disk, through the built program
// and the formats' real readers. Delay accounting (kernel.task_delayacct)
// is the machine's: this program turns it on for its tests and a parent
// process puts the old value back however they end, a crash included.
// Where the setting cannot be written every test is skipped with the
// reason. CTest runs it under a resource lock, alone among the tests that
// touch the setting.
//
// A process that writes with O_DIRECT and O_DSYNC waits for the disk at
// every write; one that spins on the CPU never does. Both are started
// after the setting is on, as the kernel counts only those.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/support/disk_writer.h"
#include "tests/support/kernel_setting.h"
#include "tests/support/process_runner.h"
#include "tests/support/tmux_session.h"

namespace {

const char* const setting_path = "/proc/sys/kernel/task_delayacct";

// Why the setting could not be turned on; empty when it is on.
std::string setting_refused;

std::string read_setting() { return read_kernel_setting(setting_path); }

bool write_setting(const std::string& value) { return write_kernel_setting(setting_path, value); }

// A child named name that dies with the test; body never returns.
template <class Body>
pid_t start_child(const std::string& name, Body body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    body();
    ::_exit(0);
}

// Writes one aligned block over and over, each write past the page cache
// and synced: the process waits on the disk most of the time.
struct DirectWriter {
    std::string dir = disk_backed_temp_dir("iotally-wait");
    std::string path = dir + "/direct.data";
    pid_t pid = start_child("iot-direct", [this] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_DSYNC | O_CLOEXEC, 0600);
        void* block = nullptr;
        if (fd < 0 || ::posix_memalign(&block, 4096, 65536) != 0) ::_exit(3);
        std::memset(block, 'd', 65536);
        for (;;)
            if (::pwrite(fd, block, 65536, 0) != 65536) ::_exit(4);
    });
    ~DirectWriter() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
};

struct Spinner {
    pid_t pid = start_child("iot-spinner", [] {
        std::atomic<unsigned long> spins{0};
        for (;;) spins.fetch_add(1, std::memory_order_relaxed);
    });
    ~Spinner() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

ProcessResult run_iotally(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM"};
    options.timeout_seconds = 30;
    return run_process(iotally_argv(args), options);
}

// The bytes of read_back.py's lower-case hex.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct IoWaitReal : ::testing::Test {
    void SetUp() override {
        if (!setting_refused.empty()) GTEST_SKIP() << setting_refused;
        ASSERT_EQ(read_setting(), "1");
        direct = std::make_unique<DirectWriter>();
        spin = std::make_unique<Spinner>();
        ::usleep(300000);  // both under way before the first reading
    }
    std::unique_ptr<DirectWriter> direct;
    std::unique_ptr<Spinner> spin;
    pid_t writer_pid() const { return direct->pid; }
    pid_t spinner_pid() const { return spin->pid; }
    std::string pids() const { return std::to_string(writer_pid()) + "," + std::to_string(spinner_pid()); }
    std::vector<std::string> both(std::vector<std::string> args) const {
        for (const std::string& word : {std::string("--wait"), std::string("--all"), "--pid=" + pids(),
                                         std::string("--interval"), std::string("1")})
            args.push_back(word);
        return args;
    }
};

// jq's answer to a filter over the report, one line.
std::string jq(const std::string& filter, const std::string& json) {
    const ProcessResult r = run_on_input({"jq", "-r", filter}, json);
    EXPECT_EQ(r.exit_code, 0) << r.err << json;
    return r.out;
}

TEST_F(IoWaitReal, WriterWaitsSpinnerDoesNot) {
    const ProcessResult json = run_iotally(both({"--format", "json"}));
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "") << "no note while delay accounting is on";
    const ProcessResult leaves = python_read_back("json", json.out);
    ASSERT_EQ(leaves.exit_code, 0) << leaves.err << json.out;
    const std::string w = std::to_string(writer_pid()), s = std::to_string(spinner_pid());
    EXPECT_EQ(jq(".processes[] | select(.pid == " + w + ") | (.io_wait > 0 and .write_bytes > 0)", json.out), "true\n")
        << json.out;
    EXPECT_EQ(jq(".processes[] | select(.pid == " + s + ") | .io_wait", json.out), "0\n") << json.out;
    // The machine was stalled on I/O some of the window, while the writer ran.
    EXPECT_EQ(jq(".io_pressure_some > 0 and .io_pressure_some <= 1 and "
                 "(.io_pressure_full | type) == \"number\"",
                 json.out),
              "true\n")
        << json.out;
}

// A watch run reads the threads at every boundary: each report has the
// writer's wait of its own window.
TEST_F(IoWaitReal, EveryWatchReportHasItsWait) {
    const ProcessResult lines =
        run_iotally({"--watch", "--count", "3", "--interval", "0.4", "--wait", "--format", "json", "--pid", pids()});
    ASSERT_EQ(lines.exit_code, 0) << lines.err;
    EXPECT_EQ(jq(".processes[] | select(.pid == " + std::to_string(writer_pid()) + ") | .io_wait > 0", lines.out),
              "true\ntrue\ntrue\n")
        << lines.out;
}

// The same figure in CSV (the last column) and Prometheus, through their
// readers; the text report keeps its layout and ranks by the wait.
TEST_F(IoWaitReal, EveryFormatCarriesTheWait) {
    const ProcessResult csv = run_iotally(both({"--format", "csv"}));
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const ProcessResult records = python_read_back("csv", csv.out);
    ASSERT_EQ(records.exit_code, 0) << records.err;
    int seen = 0;
    for (const std::string& record : split_lines(records.out)) {
        std::vector<std::string> fields(1);
        for (const char c : record) {
            if (c == ' ') fields.emplace_back();
            else fields.back().push_back(c);
        }
        ASSERT_EQ(fields.size(), 11u) << record;
        if (fields[1] == hex_of(std::to_string(writer_pid()))) {
            const std::string wait = unhex(fields[10]);
            EXPECT_GT(std::stod(wait), 0) << wait;
            ++seen;
        } else if (fields[1] == hex_of(std::to_string(spinner_pid()))) {
            EXPECT_EQ(unhex(fields[10]), "0");
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2) << csv.out;

    const ProcessResult exposition = run_iotally(both({"--format", "prometheus"}));
    ASSERT_EQ(exposition.exit_code, 0) << exposition.err;
    const ProcessResult promtool = run_on_input({"promtool", "check", "metrics"}, exposition.out);
    EXPECT_EQ(promtool.exit_code, 0) << promtool.out << promtool.err;
    const std::string spinner_series =
        "\niotally_process_io_wait_ratio{pid=\"" + std::to_string(spinner_pid()) + "\",comm=\"iot-spinner\"} 0\n";
    EXPECT_NE(exposition.out.find(spinner_series), std::string::npos) << exposition.out;
    const std::string writer_series =
        "\niotally_process_io_wait_ratio{pid=\"" + std::to_string(writer_pid()) + "\",comm=\"iot-direct\"} ";
    const std::size_t at = exposition.out.find(writer_series);
    ASSERT_NE(at, std::string::npos) << exposition.out;
    EXPECT_GT(std::stod(exposition.out.substr(at + writer_series.size())), 0);
    EXPECT_NE(exposition.out.find("\niotally_io_pressure_some_ratio "), std::string::npos);

    // Ranked by wait the writer comes first; the spinner neither moved nor
    // waited, so it is no row. The rows keep the text report's layout.
    const ProcessResult text =
        run_iotally({"--sort", "wait", "--pid", pids(), "-n", "5", "--interval", "1"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::istringstream lines(text.out);
    std::string first, row;
    std::getline(lines, first);
    std::getline(lines, row);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%6d %-18.18s R ", writer_pid(), "iot-direct");
    EXPECT_EQ(row.rfind(expected, 0), 0u) << text.out;
    EXPECT_EQ(row.back(), '|') << text.out;
    EXPECT_EQ(text.out.find("iot-spinner"), std::string::npos) << text.out;
}

// In the terminal view the writer's wait stands next to its bytes.
TEST_F(IoWaitReal, TheViewShowsTheWaitNextToTheBytes) {
    TmuxSession tmux;
    const std::string command = "env -u DISPLAY LANG=C.UTF-8 " + iotally_binary() + " --watch --wait --interval 0.5 --pid " +
                                pids();
    ASSERT_TRUE(tmux_start(tmux, command, 120, 20));
    const std::string pid = " " + std::to_string(writer_pid()) + " ";
    std::vector<std::string> screen;
    const bool shown = tmux_wait(
        tmux,
        [&](const std::vector<std::string>& s) {
            screen = s;
            for (const std::string& line : s) {
                if (line.find(pid) == std::string::npos) continue;
                // "<read/s> <write/s> <wait>% <command>": a wait above 0.0 %.
                const std::size_t percent = line.find("% ");
                if (percent == std::string::npos) return false;
                const std::size_t start = line.rfind(' ', percent) + 1;
                return std::stod(line.substr(start, percent - start)) > 0;
            }
            return false;
        },
        15);
    EXPECT_TRUE(shown) << screen_text(screen);
    tmux_keys(tmux, {"q"});
    EXPECT_TRUE(tmux_wait_format(tmux, "#{pane_dead}", "1", 10));
}

// Turned off, the figure is unknown, never 0: --sort wait is refused,
// --wait says why once and writes nulls.
TEST(IoWaitOff, UnknownNeverZero) {
    if (!setting_refused.empty()) GTEST_SKIP() << setting_refused;
    ASSERT_TRUE(write_setting("0")) << std::strerror(errno);
    const ProcessResult refused = run_iotally({"--sort", "wait"});
    const std::string self = std::to_string(::getpid());
    const ProcessResult json = run_iotally({"--wait", "--format", "json", "--pid", self, "--all", "--interval", "0.2"});
    ASSERT_TRUE(write_setting("1")) << std::strerror(errno);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "iotally: error: --sort wait needs delay accounting (sysctl kernel.task_delayacct=1)\n");
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err,
              "iotally: note: I/O wait is unknown: delay accounting is off (sysctl kernel.task_delayacct=1 turns it on "
              "for processes started after)\n");
    EXPECT_EQ(jq(".processes[] | select(.pid == " + self + ") | .io_wait", json.out), "null\n") << json.out;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return with_kernel_setting(setting_path, "1", setting_refused, [] { return RUN_ALL_TESTS(); });
}
