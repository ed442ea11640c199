// SPDX-License-Identifier: MIT
// The exit records of real processes and threads, heard through the
// kernel's TASKSTATS family: a child that writes and exits, a thread that
// ends while its process lives on, nothing lost, nothing left open. As
// root in the initial namespaces; skipped with the reason where the probe
// hears no record. Without privileges, registering is refused.
#include "sampler/taskstats_listener.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/in_child.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"

namespace {

// Sets off real exits, then matches the records to them by the thread ids the kernel gave. In the
// first test, listener_open and listener_start come before the fork and the worker thread,
// take_until gathers records over several polls, and listener_close comes before the descriptors
// are compared again. The second test drops privileges inside report_from_child and compares one
// string that holds both the listener's state and the descriptor check. Both tests may skip, so a
// pass on a given machine can mean that nothing was heard there.
const char* state_name(ListenerState state) {
    switch (state) {
        case ListenerState::off: return "off";
        case ListenerState::on: return "on";
        case ListenerState::refused: return "refused";
        case ListenerState::silent: return "silent";
        case ListenerState::missing: return "missing";
    }
    return "?";
}

// Writes bytes into path and syncs them.
bool write_synced(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(bytes, 'x');
    // A short write counts as failure and skips the fsync; the descriptor is closed either way.
    const bool written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return written;
}

// The pointer leads into the vector and dies when that grows, so take_until uses it only as a yes
// or no, and the test looks up again once the vector is final.
const ExitRecord* find_tid(const std::vector<ExitRecord>& records, int32_t tid) {
    for (const ExitRecord& record : records)
        if (record.tid == tid) return &record;
    return nullptr;
}

// Takes records until one for each tid came, for at most two seconds.
std::vector<ExitRecord> take_until(TaskstatsListener& listener, std::vector<int32_t> tids, uint64_t& lost) {
    std::vector<ExitRecord> records;
    lost = 0;
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        uint64_t dropped = 0;
        listener_take(listener, records, dropped);
        // Each take gets a fresh counter and lost sums them, so a drop seen in an early poll is
        // not overwritten by a later one.
        lost += dropped;
        bool all = true;
        for (int32_t tid : tids) all = all && find_tid(records, tid) != nullptr;
        // The time is checked after a take, so at least one take happens. Running out of time is
        // no failure here: the caller must check for a missing tid itself.
        if (all || std::chrono::steady_clock::now() > due) return records;
        ::usleep(10000);
    }
}

TEST(TaskstatsListener, RecordsOfAChildAndOfAThread) {
    // Taken before listener_open, so that it holds none of the listener's descriptors.
    const std::set<std::string> before = open_descriptors();
    TaskstatsListener listener;
    const ListenerState state = listener_open(listener, "/sys");
    if (state != ListenerState::on)
        GTEST_SKIP() << "no exit records here (" << state_name(state)
                     << "): they need root with CAP_NET_ADMIN in the initial namespaces";
    listener_start(listener);
    const std::string dir = disk_backed_temp_dir("iotally-exits");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "iot-exit-child", 0, 0, 0);
        ::_exit(write_synced(dir + "/child", (1 << 20) + 100) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child tells of a failed write through its exit status, as a failed gtest check there
    // would not reach this process.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_t thread_id = 0;
    std::thread worker([&] {
        // The kernel's thread id, which the records carry. The join orders this write before the
        // read below.
        thread_id = ::gettid();
        write_synced(dir + "/thread", 64 * 1024);
    });
    worker.join();
    uint64_t lost = 0;
    const std::vector<ExitRecord> records = take_until(listener, {child, thread_id}, lost);
    const ExitRecord* of_child = find_tid(records, child);
    const ExitRecord* of_thread = find_tid(records, thread_id);
    ASSERT_NE(of_child, nullptr);
    ASSERT_NE(of_thread, nullptr);
    EXPECT_EQ(of_child->tgid, child);
    EXPECT_EQ(of_child->ppid, ::getpid());
    EXPECT_EQ(of_child->uid, ::getuid());
    EXPECT_EQ(of_child->comm, "iot-exit-child");
    EXPECT_TRUE(of_child->group_end) << "its only thread";
    // A page and a bit over one MiB dirtied, rounded down to 1 KiB.
    EXPECT_GE(of_child->write_bytes, 1u << 20);
    // With 4 KiB pages the child's 1048676 bytes touch 257 pages, 1052672 bytes, well under the
    // bound of 1114112.
    EXPECT_LT(of_child->write_bytes, (1u << 20) + 64 * 1024);
    EXPECT_EQ(of_child->write_bytes % 1024, 0u);
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    EXPECT_LE(of_child->begin_seconds, now);
    EXPECT_GE(of_child->begin_seconds + 30, now);
    EXPECT_EQ(of_thread->tgid, ::getpid());
    EXPECT_FALSE(of_thread->group_end) << "this process lives on";
    EXPECT_GE(of_thread->write_bytes, 64u * 1024);
    EXPECT_EQ(lost, 0u);
    listener_close(listener);
    EXPECT_EQ(listener.state, ListenerState::off);
    ::unlink((dir + "/child").c_str());
    ::unlink((dir + "/thread").c_str());
    ::rmdir(dir.c_str());
    EXPECT_EQ(open_descriptors(), before) << "the socket, the wake pipe and the thread are gone";
}

TEST(TaskstatsListener, RefusedWithoutPrivileges) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    {
        TaskstatsListener probe;
        const ListenerState state = listener_open(probe, "/sys");
        // Asked as root first: without the family the state below could not be "refused", whatever
        // the privileges.
        if (state == ListenerState::missing) GTEST_SKIP() << "no TASKSTATS family in this kernel";
    }
    const std::string answer = report_from_child([] {
        if (!drop_to_nobody()) return std::string("cannot drop privileges");
        // Taken after the drop, so that only what listener_open leaves behind can make a
        // difference.
        const std::set<std::string> before = open_descriptors();
        TaskstatsListener listener;
        const std::string state = state_name(listener_open(listener, "/sys"));
        return state + (open_descriptors() == before ? ", nothing left open" : ", descriptors left open");
    });
    EXPECT_EQ(answer, "refused, nothing left open");
}

}  // namespace
