// SPDX-License-Identifier: MIT
// The right culprit, through the built program on real processes: a
// process's figures are its own, never its reaped children's, and a
// process that starts or ends inside the window keeps a row of its own.
// As root with exit records; each case is skipped with the reason where
// the probe hears none.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/taskstats_listener.h"
#include "tests/sampler/client_check.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

#define IOTALLY_REQUIRE_EXIT_RECORDS()                                                                \
    do {                                                                                              \
        TaskstatsListener probe;                                                                      \
        if (listener_open(probe, "/sys") != ListenerState::on)                                        \
            GTEST_SKIP() << "no exit records here: they need root with CAP_NET_ADMIN in the initial " \
                            "user, pid and network namespaces";                                       \
    } while (0)

// Writes bytes into path in 1 MiB pieces and syncs them.
bool write_synced(const std::string& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(MiB, 'x');
    bool ok = true;
    for (uint64_t done = 0; ok && done < bytes; done += MiB) {
        const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(MiB, bytes - done));
        ok = ::write(fd, block.data(), piece) == static_cast<ssize_t>(piece);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void sleep_seconds(double seconds) { ::usleep(static_cast<useconds_t>(seconds * 1e6)); }

// A child of the test, named, running body; killed and reaped when the
// test is done with it, also when the test dies.
struct Child {
    pid_t pid = -1;
    Child(const char* name, const std::function<void()>& body) {
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            body();
            ::_exit(0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

struct Row {
    int pid = 0;
    std::string comm;
    uint64_t written = 0, cancelled = 0;
    bool exited = false;
};

// The rows of one JSON report, read by jq.
std::vector<Row> rows_of(const std::string& json) {
    const ProcessResult jq = run_on_input(
        {"jq", "-r", ".processes[] | \"\\(.pid) \\(.write_bytes) \\(.cancelled_write_bytes) \\(.exited) \\(.comm)\""},
        json);
    EXPECT_EQ(jq.exit_code, 0) << jq.err << json;
    std::vector<Row> rows;
    for (const std::string& line : split_lines(jq.out)) {
        std::istringstream in(line);
        Row row;
        std::string exited;
        in >> row.pid >> row.written >> row.cancelled >> exited;
        std::getline(in >> std::ws, row.comm);
        row.exited = exited == "true";
        rows.push_back(row);
    }
    return rows;
}

const Row* row_of(const std::vector<Row>& rows, int pid) {
    for (const Row& row : rows)
        if (row.pid == pid) return &row;
    return nullptr;
}

// One report of the program over a window, while body runs on the side
// starting start seconds after the program.
ProcessResult report_while(const std::vector<std::string>& args, double start, const std::function<void()>& body) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM"};
    RunningProcess run = start_process(iotally_argv(args), options);
    sleep_seconds(start);
    body();
    return wait_process(run, 60);
}

struct Scratch {
    std::string dir = disk_backed_temp_dir("iotally-culprit");
    std::string operator/(const std::string& name) const { return dir + "/" + name; }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// A shell runs dd, reaps it, and goes on as sleep: dd's bytes are dd's.
TEST(ExitRecords, TheShellThatRanDdIsNotCharged) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    const Scratch scratch;
    const std::string script = "sleep 0.5; dd if=/dev/zero of=" + (scratch / "dd") +
                               " bs=1M count=50 conv=fsync 2>/dev/null; exec sleep 4";
    std::unique_ptr<Child> shell;
    const ProcessResult text = report_while({"-n", "1000", "--interval", "2"}, 0.1, [&] {
        shell = std::make_unique<Child>("sh", [&] { ::execl("/bin/bash", "bash", "-c", script.c_str(), nullptr); });
    });
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // dd's row is marked, its name field still 18 bytes; the shell's row,
    // if it has one, comes after it.
    const std::vector<std::string> lines = split_lines(text.out);
    std::size_t dd = lines.size(), parent = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int pid = 0;
        if (std::sscanf(lines[i].c_str(), "%d", &pid) != 1) continue;
        if (lines[i].find(" dd (exited)        R ") == 6 && dd == lines.size()) dd = i;
        if (pid == shell->pid) parent = i;
    }
    ASSERT_LT(dd, lines.size()) << text.out;
    EXPECT_GT(parent, dd) << text.out;
}

TEST(ExitRecords, TheShellThatRanDdInJson) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    const Scratch scratch;
    const std::string script = "sleep 0.5; dd if=/dev/zero of=" + (scratch / "dd") +
                               " bs=1M count=50 conv=fsync 2>/dev/null; exec sleep 4";
    std::unique_ptr<Child> shell;
    const ProcessResult r = report_while({"--format", "json", "-n", "1000", "--interval", "2"}, 0.1, [&] {
        shell = std::make_unique<Child>("sh", [&] { ::execl("/bin/bash", "bash", "-c", script.c_str(), nullptr); });
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Row> rows = rows_of(r.out);
    const Row* dd = nullptr;
    for (const Row& row : rows)
        if (row.comm == "dd" && row.written >= 50 * MiB) dd = &row;
    ASSERT_NE(dd, nullptr) << r.out;
    EXPECT_TRUE(dd->exited);
    EXPECT_LT(dd->written, 51 * MiB);
    const Row* parent = row_of(rows, shell->pid);
    EXPECT_TRUE(parent == nullptr || parent->written < 64 * KiB) << "the shell holds none of dd's bytes";
    EXPECT_NE(r.out.find("\"exit_records_lost\":0"), std::string::npos) << r.out;
}

// What a process's own io file says it wrote.
uint64_t own_write_bytes() {
    const std::string io = read_file("/proc/self/io");
    const std::size_t at = io.find("\nwrite_bytes: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 14));
}

// The name in an exit record is the process's, chosen by whoever started
// it: cleaned like every other name before it reaches the terminal.
TEST(ExitRecords, AnEndedProcesssNameIsCleaned) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    const Scratch scratch;
    std::unique_ptr<Child> writer;
    const ProcessResult r = report_while({"-n", "1000", "--interval", "1.5"}, 0.3, [&] {
        writer = std::make_unique<Child>("\x1b[2Jiot\x9b", [&] { write_synced(scratch / "hostile", 2 * MiB); });
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find(" " + std::to_string(writer->pid) + " ?[2Jiot? (exited)"), std::string::npos) << r.out;
}

// A parent runs twenty children one after another, each writing 2 MiB
// with fsync, inside one window: twenty rows, each what the child's own
// io file said it wrote (within the records' 1 KiB), the parent's row
// under 64 KiB. Once single-threaded (read through its thread's file),
// once with a second thread (the whole-process file, less what it reaped).
TEST(ExitRecords, TwentyChildrenOneAfterAnother) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    struct Told {
        pid_t pid;
        uint64_t written;
    };
    constexpr int children = 20;
    void* shared = ::mmap(nullptr, sizeof(Told) * children, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Told* told = static_cast<Told*>(shared);
    // Names of this test's own, so that busy processes elsewhere on the
    // machine cannot crowd the thirty rows.
    const std::string tag = "iot" + std::to_string(::getpid() % 100000);
    const std::string child_name = tag + "-child";
    const std::string parent_name = tag + "-parent";
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "parent of two threads" : "parent of one thread");
        const Scratch scratch;
        std::unique_ptr<Child> parent;
        const std::vector<std::string> args = {"--format", "json", "-n", "30", "--interval", "6", "--filter", tag};
        const ProcessResult r = report_while(args, 0.3, [&] {
            parent = std::make_unique<Child>(parent_name.c_str(), [&] {
                if (threaded) std::thread([] { ::pause(); }).detach();
                for (int i = 0; i < children; ++i) {
                    const pid_t child = ::fork();
                    if (child == 0) {
                        ::prctl(PR_SET_NAME, child_name.c_str(), 0, 0, 0);
                        const bool written = write_synced(scratch / ("child" + std::to_string(i)), 2 * MiB);
                        told[i] = {::getpid(), own_write_bytes()};
                        ::_exit(written ? 0 : 1);
                    }
                    ::waitpid(child, nullptr, 0);
                }
                ::pause();
            });
        });
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<Row> rows = rows_of(r.out);
        for (int i = 0; i < children; ++i) {
            const Row* row = row_of(rows, told[i].pid);
            ASSERT_NE(row, nullptr) << "child " << i << "\n" << r.out;
            EXPECT_EQ(row->comm, child_name);
            EXPECT_TRUE(row->exited);
            EXPECT_GE(row->written, 2 * MiB);
            EXPECT_LE(row->written, told[i].written);
            EXPECT_GT(row->written + KiB, told[i].written) << "child " << i;
        }
        const Row* of_parent = row_of(rows, parent->pid);
        EXPECT_TRUE(of_parent == nullptr || of_parent->written < 64 * KiB) << r.out;
    }
    ::munmap(shared, sizeof(Told) * children);
}

// A writer started half-way through the window: its row holds what it
// wrote since it started. A child that outlives the window: a normal row.
TEST(ExitRecords, StartedInTheWindowAndLivingOn) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    const Scratch scratch;
    std::unique_ptr<Child> late;
    DiskWriter steady("iot-steady");
    const ProcessResult r = report_while({"--format", "json", "-n", "1000", "--interval", "2"}, 1.0, [&] {
        late = std::make_unique<Child>("iot-late", [&] {
            write_synced(scratch / "late", 8 * MiB);
            ::pause();
        });
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Row> rows = rows_of(r.out);
    const Row* of_late = row_of(rows, late->pid);
    ASSERT_NE(of_late, nullptr) << r.out;
    EXPECT_GE(of_late->written, 8 * MiB);
    EXPECT_LT(of_late->written, 8 * MiB + 64 * KiB);
    EXPECT_FALSE(of_late->exited);
    const Row* of_steady = row_of(rows, steady.pid);
    ASSERT_NE(of_steady, nullptr) << r.out;
    EXPECT_GT(of_steady->written, 0u);
    EXPECT_FALSE(of_steady->exited);
    EXPECT_EQ(of_steady->comm, "iot-steady");
}

// A worker thread writes 30 MiB with fsync and ends inside the window: the
// bytes are its process's, whether the process had one thread or two when
// the window began.
TEST(ExitRecords, AWorkerThreadThatEndedCountsForItsProcess) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    for (const bool threaded_before : {false, true}) {
        SCOPED_TRACE(threaded_before ? "two threads at the first reading" : "one thread at the first reading");
        const Scratch scratch;
        Child process("iot-threads", [&] {
            if (threaded_before) std::thread([] { ::pause(); }).detach();
            sleep_seconds(0.8);
            std::thread([&] { write_synced(scratch / "worker", 30 * MiB); }).join();
            ::pause();
        });
        sleep_seconds(0.2);
        const ProcessResult r = report_while({"--format", "json", "-n", "1000", "--interval", "2.5"}, 0, [] {});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<Row> rows = rows_of(r.out);
        const Row* row = row_of(rows, process.pid);
        ASSERT_NE(row, nullptr) << r.out;
        EXPECT_GE(row->written, 30 * MiB);
        EXPECT_LT(row->written, 31 * MiB);
        EXPECT_FALSE(row->exited);
    }
}

// Bytes written and truncated before they reached the disk: a figure of
// their own, never taken from the writes.
TEST(ExitRecords, CancelledWritesAreAFigureOfTheirOwn) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    const Scratch scratch;
    Child truncator("iot-truncate", [&] {
        sleep_seconds(0.6);
        const std::string path = scratch / "cancelled";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::vector<char> block(4 * MiB, 'c');
        if (fd < 0 || ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) ::_exit(1);
        if (::ftruncate(fd, 0) != 0) ::_exit(1);
        ::close(fd);
        ::pause();
    });
    const ProcessResult r = report_while({"--format", "json", "-n", "1000", "--interval", "1.5"}, 0, [] {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Row> rows = rows_of(r.out);
    const Row* row = row_of(rows, truncator.pid);
    ASSERT_NE(row, nullptr) << r.out;
    EXPECT_GE(row->cancelled, 4 * MiB);
    EXPECT_GE(row->written, 4 * MiB) << "the writes stay as they were counted";
}

// The new figures through the readers the formats are for: Python's csv
// module, promtool.
TEST(ExitRecords, CsvAndPrometheusWithTheNewFigures) {
    IOTALLY_REQUIRE_EXIT_RECORDS();
    const Scratch scratch;
    auto short_writer = [&] {
        return std::make_unique<Child>("iot-short", [&] { write_synced(scratch / "short", 2 * MiB); });
    };
    std::unique_ptr<Child> writer;
    const ProcessResult csv =
        report_while({"--format", "csv", "-n", "1000", "--interval", "1.5"}, 0.3, [&] { writer = short_writer(); });
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const ProcessResult python = python_read_back("csv", csv.out);
    ASSERT_EQ(python.exit_code, 0) << python.err << csv.out;
    const std::vector<std::string> records = split_lines(python.out);
    ASSERT_FALSE(records.empty());
    bool found = false;
    for (const std::string& record : records) {
        // One hex word a field, an empty field an empty word.
        std::istringstream fields(record + ' ');
        std::vector<std::string> row;
        for (std::string field; std::getline(fields, field, ' ');) row.push_back(field);
        ASSERT_EQ(row.size(), 11u) << record;
        if (&record == &records[0]) {
            EXPECT_EQ(row[9], hex_of("exited"));
        }
        if (row[1] != hex_of(std::to_string(writer->pid))) continue;
        found = true;
        EXPECT_EQ(row[2], hex_of("iot-short"));
        EXPECT_EQ(row[9], hex_of("1")) << "exited";
    }
    EXPECT_TRUE(found) << csv.out;

    writer.reset();
    const std::string prom = scratch / "iotally.prom";
    const ProcessResult exposition = report_while(
        {"--format", "prometheus", "--output", prom, "-n", "1000", "--interval", "1"}, 0.3, [&] { writer = short_writer(); });
    ASSERT_EQ(exposition.exit_code, 0) << exposition.err;
    const std::string page = read_file(prom);
    const ProcessResult check = run_on_input({"promtool", "check", "metrics"}, page);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err << page;
    EXPECT_NE(page.find("\niotally_exit_records_lost 0\n"), std::string::npos) << page;
    EXPECT_NE(page.find("# TYPE iotally_process_cancelled_write_bytes_per_second gauge\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("exited"), std::string::npos) << "not a Prometheus figure";
}

}  // namespace
