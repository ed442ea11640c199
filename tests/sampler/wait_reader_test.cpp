// SPDX-License-Identifier: MIT
// Every thread's block I/O wait read from fixture task trees, as the
// sampling run reads it beside the io counters: summed over the threads of
// a process whose waiting thread is not the main one, threads born and
// ended between readings, hostile names in the stat lines, processes that
// are new, gone, refused or reused, and descriptors kept within the budget
// and all given back.
#include "sampler/wait_reader.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/fake_proc.h"
#include "tests/sampler/in_child.h"

namespace {

struct WaitFixture : ::testing::Test {
    FakeProc proc;
    WaitReader waits;
    std::vector<ProcEntry> entries;
    std::vector<WaitFigure> figures;
    int dir_fd = -1;

    void SetUp() override {
        dir_fd = ::open(proc.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        waits.budget = 1000;
    }
    void TearDown() override {
        waits.close();
        if (dir_fd >= 0) ::close(dir_fd);
    }

    void process(int32_t pid, uint64_t serial, int32_t fd = entry_reopened) {
        entries.push_back(ProcEntry{pid, fd, 0, 0, serial});
    }

    // One reading; the fixture then serves the next stat texts.
    void reading() {
        waits.read(dir_fd, entries, figures);
        proc.settle();
    }

    // "pid:ticks" of every figure, in order.
    std::string figures_text() const {
        std::string text;
        for (const WaitFigure& f : figures)
            text += (text.empty() ? "" : " ") + std::to_string(f.pid) + ":" + std::to_string(f.ticks);
        return text;
    }
};

// The main thread never waits, the second one does: /proc/<pid>/stat
// alone would say 0.
TEST_F(WaitFixture, ThreadsOfAProcessAreSummed) {
    proc.add_thread(300, 300, {stat_text(300, "db", 3, 5)});
    proc.add_thread(300, 301, {stat_text(301, "db-writer", 3, 10), stat_text(301, "db-writer", 3, 60),
                               stat_text(301, "db-writer", 3, 160)});
    proc.add_thread(300, 302, {stat_text(302, "db-log", 3, 0), stat_text(302, "db-log", 3, 7),
                               stat_text(302, "db-log", 3, 7)});
    process(300, 1);
    const std::set<std::string> before = open_descriptors();
    reading();
    EXPECT_EQ(figures_text(), "") << "the first reading is the baseline";
    EXPECT_EQ(waits.kept, 3);
    EXPECT_EQ(open_descriptors().size(), before.size() + 3) << "one kept schedstat per thread";
    reading();
    EXPECT_EQ(figures_text(), "300:57");
    // The two threads that ran keep their stat too; the main one slept.
    EXPECT_EQ(waits.kept, 5);
    const std::set<std::string> held = open_descriptors();
    reading();
    EXPECT_EQ(figures_text(), "300:100");
    EXPECT_EQ(open_descriptors(), held) << "a steady process is read on its kept descriptors";
    waits.close();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(waits.kept, 0);
}

// A thread born in the window counts its whole wait; one that ended takes
// its descriptor along and adds nothing more.
TEST_F(WaitFixture, ThreadsBornAndEndedBetweenReadings) {
    proc.add_thread(400, 400, {stat_text(400, "worker", 1, 2), stat_text(400, "worker", 2, 4),
                               stat_text(400, "worker", 1, 9), stat_text(400, "worker", 1, 9)});
    process(400, 1);
    const std::set<std::string> before = open_descriptors();
    reading();
    EXPECT_EQ(waits.kept, 1);

    proc.add_thread(400, 401, {stat_text(401, "worker", 2, 30), ""});
    reading();
    EXPECT_EQ(figures_text(), "400:32") << "2 ticks of the main thread, 30 of the thread born";
    EXPECT_EQ(waits.kept, 3) << "schedstat of both, the stat of the main thread that ran";

    proc.remove_thread(400, 401);
    reading();
    EXPECT_EQ(figures_text(), "400:5");
    EXPECT_EQ(waits.kept, 2);
    EXPECT_EQ(open_descriptors().size(), before.size() + 2);
}

// A thread that was not scheduled in since the last reading cannot have
// been woken from a wait: its stat is not read again, only its schedstat.
TEST_F(WaitFixture, ASleepingThreadIsNotReadAgain) {
    proc.add_thread(450, 450, {stat_text(450, "sleeper", 2, 3), stat_text(450, "sleeper", 2, 90)}, false);
    proc.add_thread(450, 451, {stat_text(451, "sleeper", 2, 0), stat_text(451, "sleeper", 2, 8),
                               stat_text(451, "sleeper", 2, 8)});
    // A kernel that keeps no count (schedstat "0 0 0"): the stat is read
    // every time.
    proc.add_changing_file("460/task/460/stat", {stat_text(460, "uncounted", 1, 1), stat_text(460, "uncounted", 1, 6),
                                                 stat_text(460, "uncounted", 1, 10)});
    proc.add_file("460/task/460/schedstat", "0 0 0\n");
    process(450, 1);
    process(460, 2);
    reading();
    reading();
    // The main thread's second stat text is never read: it did not run.
    EXPECT_EQ(figures_text(), "450:8 460:5");
    EXPECT_EQ(waits.kept, 5) << "three schedstat, the stat of the two threads read again";
    reading();
    EXPECT_EQ(figures_text(), "450:0 460:4");
}

// Fields are counted after the last ')', whatever the name holds.
TEST_F(WaitFixture, HostileNamesInStatLines) {
    const std::string names[] = {"a) b (c", "with spaces", "123456789012345", ") 9 9 9 (", "x) S 1 2"};
    int32_t pid = 500;
    for (const std::string& name : names) {
        proc.add_thread(pid, pid, {stat_text(pid, name, 1, 1), stat_text(pid, name, 1, 1 + pid)});
        process(pid, static_cast<uint64_t>(pid));
        ++pid;
    }
    reading();
    reading();
    EXPECT_EQ(figures_text(), "500:500 501:501 502:502 503:503 504:504");
}

// A process new at a reading has its baseline there; one gone gives no
// figure and its descriptors are closed; a pid held by another process
// (another serial) starts again; a refused one is not read at all.
TEST_F(WaitFixture, NewGoneReusedAndRefusedProcesses) {
    proc.add_thread(600, 600, {stat_text(600, "steady", 1, 0), stat_text(600, "steady", 1, 4),
                               stat_text(600, "steady", 1, 8)});
    proc.add_thread(601, 601, {stat_text(601, "ends", 1, 0), ""});
    proc.add_thread(602, 602, {stat_text(602, "first", 1, 50), stat_text(602, "second", 1, 0),
                               stat_text(602, "second", 1, 3)});
    proc.add_thread(603, 603, {stat_text(603, "other's", 1, 1), stat_text(603, "other's", 1, 99)});
    process(600, 1);
    process(601, 2);
    process(602, 3);
    process(603, 4, entry_refused);
    reading();
    EXPECT_EQ(waits.kept, 3) << "the refused process is not read";

    proc.add_thread(700, 700, {stat_text(700, "late", 1, 40), stat_text(700, "late", 1, 45)});
    entries[2].serial = 9;  // pid 602 now names another process
    process(700, 10);
    reading();
    EXPECT_EQ(figures_text(), "600:4") << "601 ended, 602 and 700 take their baseline";

    entries.erase(entries.begin() + 1);
    reading();
    EXPECT_EQ(figures_text(), "600:4 602:3 700:5");
    EXPECT_EQ(waits.kept, 6) << "schedstat and stat of each, all three ran";
}

// Without room for kept descriptors every stat is opened at each reading;
// the figures are the same and nothing stays open.
TEST_F(WaitFixture, PastTheBudgetOpenedAtEachReading) {
    proc.add_thread(800, 800, {stat_text(800, "many", 2, 0), stat_text(800, "many", 2, 1)});
    proc.add_thread(800, 801, {stat_text(801, "many", 2, 0), stat_text(801, "many", 2, 20)});
    process(800, 1);
    waits.budget = 0;
    const std::set<std::string> before = open_descriptors();
    reading();
    reading();
    EXPECT_EQ(figures_text(), "800:21");
    EXPECT_EQ(waits.kept, 0);
    EXPECT_EQ(open_descriptors(), before);
}

// A descriptor table fuller than the budget said (the rest of the program
// took more): the reader gives its own descriptors up, keeps no more than
// it could, and still reads every thread.
TEST_F(WaitFixture, AFullDescriptorTableStopsTheKeeping) {
    for (int32_t pid = 900; pid < 905; ++pid) {
        for (const int32_t tid : {pid, pid + 100}) {
            const std::string dir = std::to_string(pid) + "/task/" + std::to_string(tid);
            proc.add_file(dir + "/stat", stat_text(tid, "crowded", 2, 5));
            proc.add_file(dir + "/schedstat", "1000 20 1\n");
        }
        process(pid, static_cast<uint64_t>(pid));
    }
    const std::string result = report_from_child([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(open_descriptors().size() + 5);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no setrlimit");
        // The slots left, counted by taking them.
        std::vector<int> taken;
        for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
        for (const int fd : taken) ::close(fd);
        const long long free_slots = static_cast<long long>(taken.size());
        waits.budget = 1000;
        waits.read(dir_fd, entries, figures);
        waits.read(dir_fd, entries, figures);
        // One slot stays for the files opened for a moment.
        return std::to_string(figures.size()) + " figures, kept " + std::to_string(free_slots - waits.kept) +
               " short of the slots, ceiling " + std::to_string(waits.ceiling - waits.kept);
    });
    EXPECT_EQ(result, "5 figures, kept 1 short of the slots, ceiling 0");
}

// The soft limit is raised for every thread beside one io descriptor for
// each process and a margin for arrivals; past the hard limit the budget is
// what is left, never below 0, and never past a ceiling a full descriptor
// table set.
TEST(WaitBudget, RoomAfterTheIoReader) {
    const std::string figures = report_from_child([] {
        std::string text;
        for (const rlim_t hard : {rlim_t(4096), rlim_t(1000), rlim_t(600), rlim_t(500)}) {
            rlimit limit{64, hard};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no setrlimit");
            WaitReader waits;
            set_wait_budget(waits, 500);
            ::getrlimit(RLIMIT_NOFILE, &limit);
            text += std::to_string(limit.rlim_cur) + ":" + std::to_string(waits.budget) + " ";
        }
        WaitReader full;
        full.ceiling = 7;
        set_wait_budget(full, 10);
        return text + std::to_string(full.budget);
    });
    // 500 io descriptors, a margin of 64, 32 reserved, two files for each
    // of 500 threads.
    EXPECT_EQ(figures, "1596:1000 1000:404 600:4 500:0 7");
}

}  // namespace
