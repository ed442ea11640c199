// SPDX-License-Identifier: MIT
#include "sampler/proc_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/descriptor_limit.h"
#include "sampler/logic_output.h"
#include "tests/sampler/fake_proc.h"
#include "tests/sampler/in_child.h"

namespace {

const SampleRecord* find_in(const std::vector<SampleRecord>& table, int pid) {
    for (const SampleRecord& record : table)
        if (record.pid == pid) return &record;
    return nullptr;
}

std::string counts_of(const SampleResult& result) {
    return "listed " + std::to_string(result.processes_listed) + " sampled " +
           std::to_string(result.processes_sampled) + " refused " + std::to_string(result.processes_refused);
}

// "pid:read:write:name" for every row, in table order.
std::string rows_of(const std::vector<SampleRecord>& table) {
    std::string text;
    for (const SampleRecord& record : table)
        text += (text.empty() ? "" : " ") + std::to_string(record.pid) + ":" + std::to_string(record.read_delta) +
                ":" + std::to_string(record.write_delta) + ":" + record.comm;
    return text;
}

int kept_descriptors(const ProcReader& reader) {
    int kept = 0;
    for (const ProcEntry& entry : reader.entries) {
        if (entry.fd < 0) continue;
        ++kept;
        EXPECT_TRUE(::fcntl(entry.fd, F_GETFD) & FD_CLOEXEC) << entry.pid;
    }
    return kept;
}

// Readings one after another, as a watch run takes them: new pids give a
// row with their counters since they started, gone ones are closed and
// named as ended, each report carries the counts of its first reading.
TEST(ProcReader, ContinuousReadings) {
    FakeProc proc;
    proc.add_changing(10, {io_text(0, 0), io_text(0, 100), io_text(0, 300)}, "grows\n");
    proc.add(20, io_text(9, 9), "idle\n");
    proc.add_changing(30, {io_text(0, 0), io_text(50, 0), ""}, "ends\n");
    proc.add("7", "", nullptr);  // listed, never readable
    const std::set<std::string> before = open_descriptors();
    std::vector<SampleRecord> table;
    ProcReader reader;

    const SampleResult first = reader.baseline(proc.root());
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(counts_of(first), "listed 4 sampled 3 refused 0");
    EXPECT_EQ(kept_descriptors(reader), 3);
    proc.settle();

    SampleResult report = reader.next(table);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(counts_of(report), "listed 4 sampled 3 refused 0");
    EXPECT_EQ(report.total, 150u);
    EXPECT_EQ(rows_of(table), "10:0:100:grows 30:50:0:ends 20:0:0:");
    proc.settle();

    proc.add_changing(40, {io_text(5, 5), io_text(5, 1005)}, "new\n");
    proc.remove(20);
    report = reader.next(table);
    EXPECT_EQ(counts_of(report), "listed 4 sampled 3 refused 0");  // the previous reading's
    // 20 no longer listed and 30 read empty: gone; 40 new: born since the
    // last reading.
    EXPECT_EQ(rows_of(table), "10:0:200:grows 40:5:5:new");
    ASSERT_EQ(reader.ended.size(), 2u);
    EXPECT_EQ(reader.ended[0].pid, 20);
    EXPECT_EQ(reader.ended[1].pid, 30);
    EXPECT_EQ(reader.ended[1].last.read_bytes, 50u) << "what was read of it last";
    EXPECT_EQ(kept_descriptors(reader), 2);
    proc.settle();

    report = reader.next(table);
    EXPECT_EQ(counts_of(report), "listed 4 sampled 2 refused 0");
    EXPECT_EQ(report.total, 1000u);
    EXPECT_EQ(rows_of(table), "40:0:1000:new 10:0:0:");
    reader.close();
    EXPECT_EQ(reader.dir_fd, -1);
    proc.settle();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(reader.next(table).error_code, EBADF);
}

TEST(ProcReader, FailuresLeaveNothingOpen) {
    const std::set<std::string> before = open_descriptors();
    ProcReader reader;
    std::vector<SampleRecord> table{SampleRecord{1, "kept", 1, 1}};
    EXPECT_EQ(reader.next(table).error_code, EBADF);  // no baseline
    const std::string dir = make_temp_dir();
    const SampleResult missing = reader.baseline(dir + "/absent");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error_code, ENOENT);
    const SampleResult not_dir = reader.baseline("/dev/null");
    EXPECT_FALSE(not_dir.ok);
    EXPECT_EQ(not_dir.error_code, ENOTDIR);
    EXPECT_EQ(reader.next(table).error_code, EBADF);
    EXPECT_EQ(table.size(), 1u);
    ::rmdir(dir.c_str());
    EXPECT_EQ(open_descriptors(), before);
}

// A real process that ends between two readings: its kept descriptor
// then fails (ESRCH), and it gives no row.
TEST(ProcReader, RealProcessEndsBetweenReadings) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        for (;;) ::pause();
    const std::set<std::string> before = open_descriptors();
    ProcReader reader;
    const SampleResult first = reader.baseline("/proc");
    bool held = false;
    for (const ProcEntry& entry : reader.entries) held |= entry.pid == child && entry.fd >= 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::vector<SampleRecord> table;
    const SampleResult report = reader.next(table, ProcReader::Scope::kept_only);
    reader.close();
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(held);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(find_in(table, child), nullptr);
    EXPECT_NE(find_in(table, ::getpid()), nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

// A pid refused for permission is not tried again while it stays listed.
TEST(ProcReader, RefusedOnceStaysRefusedWhileListed) {
    FakeProc proc;
    proc.add(5, io_text(1, 1), "secret\n");
    proc.add(6, io_text(1, 1), "open\n");
    proc.open_to_all();
    const std::string secret = proc.root() + "/5/io";
    ::chmod(secret.c_str(), 0);
    const std::string report = report_from_child([&] {
        if (!drop_to_nobody()) return std::string("cannot drop privileges");
        ProcReader reader;
        std::vector<SampleRecord> table;
        std::string text = counts_of(reader.baseline(proc.root()));
        ::chmod(secret.c_str(), 0644);  // readable from now on, but not asked again
        for (int reading = 0; reading < 2; ++reading) {
            text += " | " + counts_of(reader.next(table));
            text += find_in(table, 5) ? " row 5" : " no row 5";
        }
        proc.remove(5);
        reader.next(table);
        text += " | " + counts_of(reader.next(table));
        return text;
    });
    EXPECT_EQ(report,
              "listed 2 sampled 1 refused 1 | listed 2 sampled 1 refused 1 no row 5 | "
              "listed 2 sampled 1 refused 1 no row 5 | listed 1 sampled 1 refused 0");
}

// Soft and hard limit 64: a few descriptors are kept, the rest are opened
// again at each reading, and every process is read every time; also when
// the rest of the program holds more descriptors than its reserve, so that
// an open finds the table full.
TEST(ProcReader, DescriptorLimitOf64) {
    struct Case {
        int crowd;  // descriptors the rest of the program holds
        std::string kept;
    };
    const std::string budget = std::to_string(64 - reserved_descriptors);
    for (const Case& c : {Case{0, "kept " + budget}, Case{reserved_descriptors + 10, "kept fewer"}}) {
        FakeProc proc;
        for (int pid = 1; pid <= 200; ++pid) {
            const unsigned step = static_cast<unsigned>(pid);
            proc.add_changing(pid, {io_text(0, 0), io_text(step, 0), io_text(3 * step, 0)}, "p\n");
        }
        const std::string report = report_from_child([&] {
            const rlimit limit{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
            for (int i = 0; i < c.crowd; ++i)
                if (::dup(0) < 0) return std::string("dup failed");
            const std::set<std::string> before = open_descriptors();
            ProcReader reader;
            std::vector<SampleRecord> table;
            std::string text = counts_of(reader.baseline(proc.root()));
            text += reader.kept == 64 - reserved_descriptors ? " kept " + budget
                    : reader.kept < 64 - reserved_descriptors ? " kept fewer" : " kept too many";
            for (unsigned factor : {1u, 2u}) {
                ::usleep(200000);  // the fixture's server answers the reads meanwhile
                const SampleResult result = reader.next(table);
                int right = 0;
                for (const SampleRecord& record : table)
                    right += record.read_delta == factor * static_cast<unsigned>(record.pid);
                text += " | " + counts_of(result) + " right " + std::to_string(right);
            }
            reader.close();
            text += open_descriptors() == before ? " | descriptors as before" : " | descriptors changed";
            return text;
        });
        EXPECT_EQ(report, "listed 200 sampled 200 refused 0 " + c.kept +
                              " | listed 200 sampled 200 refused 0 right 200"
                              " | listed 200 sampled 200 refused 0 right 200 | descriptors as before")
            << c.crowd;
    }
}

// A clock that hands out the times a test scripted, one per call.
std::vector<int64_t> script;
std::size_t scripted = 0;
int64_t scripted_clock() { return scripted < script.size() ? script[scripted++] : script.back(); }

constexpr int64_t ms = 1000000;

// Each reading is timed at the middle of its pass over the processes, and
// next() tells the seconds since the middle of the reading before: what
// every rate divides by, however long was asked for.
TEST(ProcReader, ReadingsAreTimedAtTheirMiddle) {
    FakeProc proc;
    proc.add_changing(10, {io_text(0, 0), io_text(0, 100), io_text(0, 300), io_text(0, 600)}, "grows\n");
    script = {0, 100 * ms, 2000 * ms, 2200 * ms, 5000 * ms, 5000 * ms, 5500 * ms, 5700 * ms};
    scripted = 0;
    ProcReader reader;
    reader.clock = scripted_clock;
    std::vector<SampleRecord> table;
    const SampleResult first = reader.baseline(proc.root());
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.elapsed_seconds, 0.0);
    proc.settle();
    // From 50 ms to 2100 ms, and from there to 5000 ms.
    EXPECT_DOUBLE_EQ(reader.next(table).elapsed_seconds, 2.05);
    proc.settle();
    EXPECT_DOUBLE_EQ(reader.next(table).elapsed_seconds, 2.9);
    proc.settle();
    // The last reading of a one-shot sample is timed the same way.
    const SampleResult last = reader.next(table, ProcReader::Scope::kept_only);
    EXPECT_DOUBLE_EQ(last.elapsed_seconds, 0.6);
    EXPECT_EQ(last.total, 300u);
    EXPECT_EQ(scripted, script.size()) << "two clock readings per reading";
    reader.close();
    EXPECT_EQ(reader.next(table).elapsed_seconds, 0.0);
}

// The one-shot sample's rates are over the time its two readings were
// apart, on the real clock: the window asked for, or a little more.
TEST(TakeSample, ElapsedIsAtLeastTheWindow) {
    FakeProc proc;
    proc.add(10, io_text(1, 1), "idle\n");
    std::vector<SampleRecord> table;
    const SampleResult result = take_sample(0.05, table, proc.root());
    ASSERT_TRUE(result.ok);
    EXPECT_GE(result.elapsed_seconds, 0.05);
    EXPECT_LT(result.elapsed_seconds, 1.0);
}

// A full descriptor table is never "the process is gone": with no kept
// descriptor left to give up, the reading fails with EMFILE, which the
// driver's line names with the limit, and nothing stays open.
TEST(ProcReader, OutOfDescriptorsIsAnErrorNotGone) {
    FakeProc proc;
    for (int pid = 1; pid <= 20; ++pid) proc.add_changing(pid, {io_text(0, 0), io_text(0, 7)}, "p\n");
    const std::string report = report_from_child([&] {
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        // The rest of the program holds every descriptor but one: room for
        // the root alone, so the first reading cannot read anyone.
        std::vector<int> crowd;
        for (int fd; (fd = ::dup(0)) >= 0;) crowd.push_back(fd);
        ::close(crowd.back());
        crowd.pop_back();
        const std::set<std::string> before = open_descriptors();
        ProcReader reader;
        std::vector<SampleRecord> table;
        const SampleResult starved = reader.baseline(proc.root());
        std::string text = std::string(starved.ok ? "ok" : "failed") + " " + std::strerror(starved.error_code) + " " +
                           counts_of(starved) + (open_descriptors() == before ? ", nothing open" : ", left open");
        // One to spare: the one kept descriptor is given up for the next
        // process, and every file is opened and closed in turn.
        ::close(crowd.back());
        crowd.pop_back();
        const SampleResult first = reader.baseline(proc.root());
        text += " | " + counts_of(first) + " kept " + std::to_string(reader.kept);
        // The spare taken: nothing left to give up, the next reading fails.
        crowd.push_back(::dup(0));
        table.push_back(SampleRecord{1, "old", 1, 1});
        const SampleResult second = reader.next(table);
        text += std::string(" | ") + (second.ok ? "ok" : "failed") + " " + std::strerror(second.error_code) +
                " rows " + std::to_string(table.size()) + (reader.dir_fd < 0 ? " closed" : " open");
        return text + " | " + proc_failure_line(second.error_code);
    });
    EXPECT_EQ(report, "failed Too many open files listed 0 sampled 0 refused 0, nothing open"
                      " | listed 20 sampled 20 refused 0 kept 0"
                      " | failed Too many open files rows 0 closed"
                      " | iotally: error: out of file descriptors (limit 64); raise it with ulimit -n");
}

// "pid:read:write:how" for every row in pid order; how is "own" for a row
// of its live threads' own files, "whole" for the whole-process file.
std::string read_rows_of(const std::vector<SampleRecord>& table) {
    std::string text;
    for (const SampleRecord& record : table)
        text += (text.empty() ? "" : " ") + std::to_string(record.pid) + ":" + std::to_string(record.read_delta) +
                ":" + std::to_string(record.write_delta) + (record.threads_only ? ":own" : ":whole");
    return text;
}

// Fixture trees with task directories: a process of one thread is read
// through that thread's file, which never holds what it reaped; one of
// more threads through the whole-process file; a process that changes
// changes file, and threads born meanwhile count from their start.
TEST(ProcReader, ThreadFilesInATreeWithTaskDirectories) {
    FakeProc proc;
    if (!proc.counts_subdirectories()) GTEST_SKIP() << "this file system does not count subdirectories in link counts";
    // A shell that reaps a 1 MiB writer: the whole file grows by it, its
    // thread's own by 100.
    proc.add_changing(10, {io_text(0, 0), io_text(0, 1048676), io_text(0, 1048776)}, "sh\n");
    proc.add_thread_io(10, 10, {io_text(0, 0), io_text(0, 100), io_text(0, 200)});
    // Two threads: the whole file holds them both.
    proc.add_changing(20, {io_text(0, 0), io_text(300, 0), io_text(400, 0)}, "server\n");
    proc.add_thread_io(20, 20, {io_text(0, 0)});
    proc.add_thread_io(20, 21, {io_text(0, 0)});
    // One thread, then a second one, born in the window with 700 bytes.
    // (A fixture's file brings its next text at each read: the whole file
    // is first read when the process changes to it.)
    proc.add_changing(30, {io_text(0, 5000), io_text(0, 5500)}, "grows\n");
    proc.add_thread_io(30, 30, {io_text(0, 0), io_text(0, 100)});
    // Two threads, then one: the one left goes on in its own file.
    proc.add_changing(40, {io_text(0, 0), io_text(0, 600)}, "shrinks\n");
    proc.add_thread_io(40, 40, {io_text(0, 10), io_text(0, 60)});
    proc.add_thread_io(40, 41, {io_text(0, 0)});
    // A zombie: listed, readable, moving nothing, until it is reaped.
    proc.add(50, io_text(7, 7), "zombie\n");
    proc.add_thread_io(50, 50, {io_text(7, 7)});
    // No task directory: read through <pid>/io as before.
    proc.add_changing(60, {io_text(0, 0), io_text(0, 4096), io_text(0, 8192)}, "fixture\n");
    ProcReader reader;
    std::vector<SampleRecord> table;
    ASSERT_TRUE(reader.baseline(proc.root()).ok);
    proc.settle();

    proc.add_thread_io(30, 31, {io_text(0, 700), io_text(0, 900)});
    proc.remove_thread(40, 41);
    ASSERT_TRUE(reader.read(table).ok);
    proc.settle();
    EXPECT_EQ(read_rows_of(table), "10:0:100:own 20:300:0:whole 30:0:800:own 40:0:600:whole 50:0:0:own 60:0:4096:whole");
    EXPECT_TRUE(reader.ended.empty());

    // 30 now reads its whole file, 40 its one thread's.
    proc.remove(50);
    ASSERT_TRUE(reader.read(table).ok);
    EXPECT_EQ(read_rows_of(table), "10:0:100:own 20:100:0:whole 30:0:500:whole 40:0:50:own 60:0:4096:whole");
    ASSERT_EQ(reader.ended.size(), 1u);
    EXPECT_EQ(reader.ended[0].pid, 50);
    EXPECT_EQ(reader.ended[0].source, IoSource::thread);
    EXPECT_EQ(reader.ended[0].last.write_bytes, 7u);
    reader.close();
}

// A real process of one thread is read through its thread's file; that
// descriptor and the task directory's are kept, and closed with the
// reader.
TEST(ProcReader, RealProcessesReadThroughTheirThreads) {
    const std::set<std::string> before = open_descriptors();
    ProcReader reader;
    ASSERT_TRUE(reader.baseline("/proc").ok);
    const ProcEntry* self = nullptr;
    for (const ProcEntry& entry : reader.entries)
        if (entry.pid == ::getpid()) self = &entry;
    ASSERT_NE(self, nullptr);
    EXPECT_GE(self->task_fd, 0) << "the task directory is kept";
    EXPECT_GE(self->fd, 0);
    EXPECT_EQ(self->source, IoSource::thread) << "this test runs one thread";
    reader.close();
    EXPECT_EQ(open_descriptors(), before);
}

TEST(RaiseDescriptorLimit, TowardsTheHardLimitNeverLower) {
    const std::string report = report_from_child([] {
        const rlimit limit{100, 300};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        std::string text;
        for (long long wanted : {0LL, 50LL, 100LL, 200LL, 150LL, 1000LL, 10LL})
            text += std::to_string(raise_descriptor_limit(wanted)) + " ";
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return text + std::to_string(now.rlim_cur) + "/" + std::to_string(now.rlim_max);
    });
    EXPECT_EQ(report, "100 100 100 200 200 300 300 300/300");
}

}  // namespace
