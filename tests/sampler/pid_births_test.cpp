// SPDX-License-Identifier: MIT
// Where the processes started since a reading are listed: the offset a
// listing shows, the ranges of pids handed out, and through the reader, a
// process started after the first reading found without listing /proc
// whole, as well as in a tree that is not procfs.
#include "sampler/pid_births.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/proc_reader.h"
#include "tests/sampler/fake_proc.h"

namespace {

TEST(PidBirths, OffsetFromTheListingsPositions) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int64_t>> entries;  // pid, d_off
        int64_t offset;
    };
    const std::vector<Case> cases = {
        {"each entry's d_off is the next one's position", {{1, 260}, {2, 265}, {7, 300}, {42, 4194562}}, 258},
        {"one entry shows nothing", {{1, 4194562}}, -1},
        {"no entry", {}, -1},
        {"positions that do not fit one offset (a hashed directory)", {{1, 260}, {2, 999}, {7, 17}}, -1},
        {"pids out of order", {{5, 260}, {2, 300}}, -1},
        {"a position below the pid", {{1, 2}, {5, 9}}, -1},
    };
    for (const Case& c : cases) {
        PidOffset learned;
        for (const auto& [pid, d_off] : c.entries) learn_offset(learned, pid, d_off);
        EXPECT_EQ(pid_offset(learned), c.offset) << c.what;
    }
}

TEST(PidBirths, PidsHandedOutBetweenTwoReadings) {
    auto text = [](const std::vector<PidRange>& ranges) {
        std::string out;
        for (const PidRange& r : ranges) out += (out.empty() ? "" : " ") + std::to_string(r.first) + "-" + std::to_string(r.last);
        return out;
    };
    EXPECT_EQ(text(pids_given_between(500, 500)), "");
    EXPECT_EQ(text(pids_given_between(500, 731)), "501-731");
    EXPECT_EQ(text(pids_given_between(32000, 310)), "32001-2147483647 1-310") << "wrapped round at pid_max";
}

TEST(PidBirths, TheKernelsLastPidOnlyForThisProcesssProc) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    const int32_t before = read_last_pid_at(proc);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    EXPECT_GT(before, 0);
    EXPECT_NE(read_last_pid_at(proc), before) << "a fork hands out a pid";
    ::close(proc);
    FakeProc tree;
    const int fake = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(read_last_pid_at(fake), -1);
    ::close(fake);
}

// A child started after the first reading is found by a last reading that
// lists only the pids handed out since; one that ended is named as ended.
TEST(PidBirths, ALastReadingFindsAProcessStartedAfterTheFirst) {
    const pid_t early = ::fork();
    if (early == 0)
        for (;;) ::pause();
    ProcReader reader;
    ASSERT_TRUE(reader.baseline("/proc").ok);
    EXPECT_GE(reader.pid_offset, 0) << "procfs positions learned from the listing";
    EXPECT_GT(reader.last_pid, 0);
    ::kill(early, SIGKILL);
    ::waitpid(early, nullptr, 0);
    const pid_t late = ::fork();
    if (late == 0)
        for (;;) ::pause();
    std::vector<SampleRecord> table;
    const SampleResult result = reader.read(table, ProcReader::Scope::kept_and_born);
    ::kill(late, SIGKILL);
    ::waitpid(late, nullptr, 0);
    ASSERT_TRUE(result.ok);
    const SampleRecord* born = nullptr;
    for (const SampleRecord& record : table)
        if (record.pid == late) born = &record;
    ASSERT_NE(born, nullptr);
    EXPECT_TRUE(born->born);
    bool ended = false;
    for (const EndedEntry& entry : reader.ended) ended = ended || entry.pid == early;
    EXPECT_TRUE(ended);
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].pid, table[i].pid) << "rows in pid order";
    reader.close();
}

// In a tree that is not procfs the last reading lists it whole.
TEST(PidBirths, ATreeIsListedWhole) {
    FakeProc proc;
    proc.add(10, io_text(0, 0), "old\n");
    ProcReader reader;
    ASSERT_TRUE(reader.baseline(proc.root()).ok);
    EXPECT_EQ(reader.last_pid, -1);
    proc.add(11, io_text(0, 512), "new\n");
    std::vector<SampleRecord> table;
    ASSERT_TRUE(reader.read(table, ProcReader::Scope::kept_and_born).ok);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].pid, 11);
    EXPECT_TRUE(table[1].born);
    EXPECT_EQ(table[1].write_delta, 512u);
}

}  // namespace
