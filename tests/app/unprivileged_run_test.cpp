// SPDX-License-Identifier: MIT
// A real run without privileges, as a desktop user would make it: the
// program, started as nobody, samples the real /proc while a root-owned
// process writes with fsync. It cannot see the writer, and must say so:
// the design's report on stdout, then the note that names how many
// processes it could not read and what the disks moved meanwhile, and the
// note that what ended in the window is not counted.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/entry.h"
#include "sampler/disk_totals.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/text_pattern.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;
// A steady writer, not a flood: enough to tell from an idle disk.
constexpr double kWriterBytesPerSecond = 32.0 * kChunk;

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A directory on a disk that nobody may write into.
std::string disk_backed_dir_for_nobody() {
    const std::string dir = disk_backed_temp_dir("iotally-nobody-writes");
    ::chmod(dir.c_str(), 0777);
    return dir;
}

bool drop_to_nobody() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
           ::setuid(nobody->pw_uid) == 0;
}

struct RunResult {
    int status = -1;
    std::string out, err;
};

// The program's entry in a forked child that gave up root first; its
// standard streams go to files the test reads back.
RunResult run_as_nobody(const std::vector<std::string>& args) {
    const std::string dir = make_temp_dir("iotally-nobody");
    const std::string out_path = dir + "/out";
    const std::string err_path = dir + "/err";
    const int status = run_in_child([&] {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 90;
        ::unsetenv("DISPLAY");
        if (!drop_to_nobody()) return 91;
        std::vector<std::string> words = {"iotally"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int rc = iotally_main(static_cast<int>(words.size()), argv.data());
        std::fflush(nullptr);
        return rc;
    });
    RunResult run{status, read_file(out_path), read_file(err_path)};
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    ::rmdir(dir.c_str());
    return run;
}

// Bytes per second of a rate text such as "20.0 MB/s"; -1 when it is none.
double rate_value(const std::string& number, const std::string& unit) {
    const std::vector<std::string> units = {"B/s", "kB/s", "MB/s", "GB/s"};
    double value = std::stod(number);
    for (const std::string& u : units) {
        if (u == unit) return value;
        value *= 1024.0;
    }
    return -1;
}

// The design's report: the total line, then rows or the idle line.
void expect_report(const std::string& out, pid_t hidden) {
    std::istringstream in(out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(matches_whole(line, R"(total disk I/O in sample: \d+\.\d (B|kB|MB|GB)/s)")) << line;
    const TextPattern row(R"( *(\d+) .{18} R +\d+\.\d \w+/s  W +\d+\.\d \w+/s \|[#-]{30}\|)");
    const TextPattern idle(R"(no process did disk I/O in the \d+\.\ds sample window)");
    while (std::getline(in, line)) {
        const std::vector<std::string> m = whole_groups(line, row);
        if (!m.empty()) {
            EXPECT_NE(std::stoi(m[1]), hidden) << "a root process showed through: " << line;
            continue;
        }
        EXPECT_TRUE(matches_whole(line, idle)) << line;
    }
}

TEST(UnprivilegedRun, SaysWhatItCouldNotSeeWhileRootWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a root writer and sample as nobody";
    // A root-owned child that rewrites one MiB and syncs it, at a steady rate.
    const PacedWriter writer("iot-root-writer", kChunk, kWriterBytesPerSecond);
    // Let the writer get going before the sample starts.
    while (writer.synced->load() < 2 * kChunk) ::usleep(10000);
    const double started = now_seconds();
    const unsigned long long synced_before = writer.synced->load();
    const RunResult run = run_as_nobody({"-n", "3", "--interval", "1"});
    const double elapsed = now_seconds() - started;
    const double writer_rate = static_cast<double>(writer.synced->load() - synced_before) / elapsed;

    EXPECT_EQ(run.status, 0) << run.err;
    expect_report(run.out, writer.pid);
    const TextPattern first(
        R"(iotally: note: (\d+) of (\d+) processes could not be read \(permission denied\); the disks moved )"
        R"((\d+\.\d) (B/s|kB/s|MB/s|GB/s) in the sample window)");
    std::istringstream err(run.err);
    std::string line1, line2, line3, extra;
    ASSERT_TRUE(std::getline(err, line1)) << run.err;
    ASSERT_TRUE(std::getline(err, line2)) << run.err;
    ASSERT_TRUE(std::getline(err, line3)) << run.err;
    EXPECT_FALSE(std::getline(err, extra)) << run.err;
    // Without root no exit records come: what ended is not counted.
    EXPECT_EQ(line3,
              "iotally: note: processes and threads that ended during the window are not counted "
              "(this needs root in the initial namespaces)");
    const std::vector<std::string> m = whole_groups(line1, first);
    ASSERT_FALSE(m.empty()) << line1;
    EXPECT_EQ(line2, "iotally: note: run as root to see every process");
    const int refused = std::stoi(m[1]);
    const int listed = std::stoi(m[2]);
    EXPECT_GE(refused, 1);
    EXPECT_GE(listed, refused);
    const double disk_rate = rate_value(m[3], m[4]);
    std::printf("writer %.1f MiB/s, note: %s %s, %d of %d refused\n", writer_rate / 1048576.0, m[3].c_str(),
                m[4].c_str(), refused, listed);
    if (!read_disk_totals().known) GTEST_SKIP() << "no disk statistics here (/proc/diskstats or /sys/block)";
    // Where the writer's directory is on no counted disk (a tmpfs), its
    // bytes never reach one; then only the note's form is checked.
    const DiskTotals before = read_disk_totals();
    ::usleep(300000);
    const DiskMoved probe = disk_bytes_moved(before, read_disk_totals());
    if (probe.write_bytes < kChunk) GTEST_SKIP() << "the writer's directory is not on a counted disk";
    EXPECT_GE(disk_rate, 0.5 * writer_rate) << "the disks moved less than the writer synced";
}

// Without root no exit records come, and still no parent shows a child's
// bytes: a parent of one thread is read through its thread's own file,
// which never holds what it reaped. The note on what is missing comes once
// per run, in a watch run too.
TEST(UnprivilegedRun, NoParentShowsItsReapedChildsBytes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop a parent and the sample to nobody";
    const std::string dir = disk_backed_dir_for_nobody();
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // Readable by the run as nobody: same user, and dumpable again
        // after giving up root.
        if (!drop_to_nobody() || ::prctl(PR_SET_DUMPABLE, 1) != 0) ::_exit(91);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::usleep(400000);
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open((dir + "/child").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            std::vector<char> block(4 << 20, 'c');
            const bool written = fd >= 0 && ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) &&
                                 ::fsync(fd) == 0;
            ::_exit(written ? 0 : 1);
        }
        ::waitpid(writer, nullptr, 0);
        for (;;) ::pause();
    }
    // Every process a row, the idle ones too: the parent's is there.
    const RunResult run = run_as_nobody({"--format", "json", "--all", "-n", "100000", "--interval", "2"});
    const RunResult watch = run_as_nobody({"--count", "3", "--interval", "0.2"});
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    ::unlink((dir + "/child").c_str());
    ::rmdir(dir.c_str());

    ASSERT_EQ(run.status, 0) << run.err;
    const std::string row = "{\"pid\":" + std::to_string(parent) + ",";
    const std::size_t at = run.out.find(row);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::size_t written = run.out.find("\"write_bytes\":", at);
    ASSERT_NE(written, std::string::npos) << run.out;
    EXPECT_LT(std::stoull(run.out.substr(written + 14)), 64u * 1024) << "the parent holds its child's bytes";
    const std::string note =
        "iotally: note: processes and threads that ended during the window are not counted "
        "(this needs root in the initial namespaces)\n";
    for (const RunResult* r : {&run, &watch}) {
        EXPECT_EQ(r->status, 0) << r->err;
        const std::size_t first = r->err.find(note);
        EXPECT_NE(first, std::string::npos) << r->err;
        EXPECT_EQ(r->err.find(note, first + 1), std::string::npos) << "once per run\n" << r->err;
    }
    EXPECT_NE(run.out.find("\"exit_records_lost\":null"), std::string::npos) << run.out;
}

// A quiet run leaves the note out, whether "--quiet" came before the
// console options or as one of them; a run that takes no sample has none.
TEST(UnprivilegedRun, QuietRunsAndRunsWithoutASampleHaveNoNote) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to sample as nobody";
    struct Case {
        std::vector<std::string> args;
        bool note;
    };
    const std::vector<Case> cases = {
        {{"-n", "1", "--interval", "0.2"}, true},
        {{"--quiet", "-n", "1", "--interval", "0.2"}, false},
        {{"--quiet"}, false},
        {{"--logic", "run", "-n", "1", "--interval", "0.2", "--quiet"}, false},
        {{"--verbose", "--quiet", "--interval", "0.2"}, false},
        {{"--logic", "mock"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = run_as_nobody(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("total disk I/O in sample: ", 0), 0u) << run.out;
        EXPECT_EQ(run.err.find("iotally: note: "), c.note ? 0u : std::string::npos) << run.err;
    }
}

}  // namespace
