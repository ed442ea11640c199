// SPDX-License-Identifier: MIT
// Start times from stat lines with hostile names, through fixture trees
// and the kernel's own /proc, and cgroups read once per process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "sampler/process_start.h"
#include "tests/sampler/fake_proc.h"

namespace {

// A stat line of a process named name that started at ticks.
std::string stat_line(const std::string& name, const std::string& ticks) {
    return "4242 (" + name + ") S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " + ticks +
           " 8392704 226 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(ProcessStart, FieldTwentyTwoPastTheLastParenthesis) {
    const struct {
        std::string name;
    } names[] = {{"dd"}, {"a) b (c"}, {"with space"}, {") 7 8 9 ("}, {"fifteen-bytes.."}, {"(()"}, {""}};
    for (const auto& n : names) {
        EXPECT_EQ(parse_stat_start_time(stat_line(n.name, "123456789")), 123456789u) << n.name;
    }
    EXPECT_EQ(parse_stat_start_time(stat_line("x", "18446744073709551615")), UINT64_MAX);
}

TEST(ProcessStart, NothingForLinesOfAnotherShape) {
    for (const std::string& text :
         {std::string(), std::string("4242 dd S 1 2 3"), std::string("4242 (dd) S 1 2"),
          stat_line("x", "12a"), stat_line("x", ""), stat_line("x", "18446744073709551616"),
          std::string("4242 (dd)  S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 77 1 2\n")})
        EXPECT_FALSE(parse_stat_start_time(text).has_value()) << text;
}

TEST(ProcessStart, ReadOnceForEachProcessOfAFixtureTree) {
    FakeProc proc;
    proc.add(100, io_text(0, 0), "writer");
    write_file(proc.root() + "/100/stat", stat_line("writer) S (x", "5000"));
    proc.add(101, io_text(0, 0), "gone");
    const int dir = ::open(proc.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ProcessFacts times;
    EXPECT_EQ(start_time_of(times, dir, 100, 7), 5000u);
    EXPECT_FALSE(start_time_of(times, dir, 101, 8).has_value());
    // A process's start never changes: a new stat is not read again.
    write_file(proc.root() + "/100/stat", stat_line("writer", "9999"));
    EXPECT_EQ(start_time_of(times, dir, 100, 7), 5000u);
    // The same pid under a new serial is another process.
    EXPECT_EQ(start_time_of(times, dir, 100, 9), 9999u);
    // The cgroup too, read at its first ask, none where there is no file.
    write_file(proc.root() + "/100/cgroup", "0::/system.slice/writer.service\n");
    EXPECT_EQ(cgroup_path_of(times, dir, 100, 7), "/system.slice/writer.service");
    write_file(proc.root() + "/100/cgroup", "0::/moved.scope\n");
    EXPECT_EQ(cgroup_path_of(times, dir, 100, 7), "/system.slice/writer.service");
    EXPECT_EQ(cgroup_path_of(times, dir, 100, 10), "/moved.scope");
    EXPECT_FALSE(cgroup_path_of(times, dir, 101, 8).has_value());
    ::close(dir);
}

TEST(ProcessStart, QuietProcessesAreForgotten) {
    ProcessFacts times;
    times.by_serial[1] = {5u, 0, false, std::nullopt};
    for (int round = 0; round < 64; ++round) {
        process_facts_next_round(times, 16);
        times.by_serial[2].seen = times.round;  // asked for every round
    }
    EXPECT_FALSE(times.by_serial.contains(1));
    EXPECT_TRUE(times.by_serial.contains(2));
}

TEST(ProcessStart, ThisProcessStartedBeforeItsChild) {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const auto own = read_start_time_at(dir, ::getpid());
    const auto parent = read_start_time_at(dir, ::getppid());
    ::close(dir);
    ASSERT_TRUE(own.has_value());
    ASSERT_TRUE(parent.has_value());
    EXPECT_LE(*parent, *own);
}

TEST(ProcessStart, BootIdOfTheKernelAndOfAFixture) {
    const std::string id = read_boot_id("/proc");
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id, read_file("/proc/sys/kernel/random/boot_id").substr(0, 36));
    FakeProc proc;
    EXPECT_EQ(read_boot_id(proc.root()), "");
    ::mkdir((proc.root() + "/sys").c_str(), 0755);
    ::mkdir((proc.root() + "/sys/kernel").c_str(), 0755);
    ::mkdir((proc.root() + "/sys/kernel/random").c_str(), 0755);
    write_file(proc.root() + "/sys/kernel/random/boot_id", "0f1e2d3c-aaaa-bbbb-cccc-000000000001\n");
    EXPECT_EQ(read_boot_id(proc.root()), "0f1e2d3c-aaaa-bbbb-cccc-000000000001");
}

}  // namespace
