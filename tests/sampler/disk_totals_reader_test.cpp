// SPDX-License-Identifier: MIT
// Repeated whole-disk readings on fixture /proc and /sys roots: the same
// figures as one reading, fresh counters from the kept diskstats, and the
// device stack looked up again when diskstats lists other devices.

#include "sampler/disk_totals_reader.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/sampler/disk_roots.h"
#include "tests/support/process_runner.h"

namespace {

using Roots = DiskRoots;

std::string line(const std::string& name, uint64_t read, uint64_t written) {
    return diskstats_line(8, 0, name, read, written);
}

TEST(DiskTotalsReader, EachReadingAsOneReadingWouldGiveIt) {
    Roots roots;
    roots.block("sda");
    roots.block("dm-0", {"sda2"});
    roots.block("loop0");
    roots.diskstats(line("sda", 10, 20) + line("sda2", 4, 5) + line("dm-0", 4, 5) + line("loop0", 7, 7));
    DiskTotalsReader reader;
    reader.proc_root = roots.proc;
    reader.sys_root = roots.sys;
    DiskTotals first = reader.read();
    ASSERT_TRUE(first.known);
    EXPECT_EQ(first.read_bytes, 10u * 512);
    EXPECT_EQ(first.write_bytes, 20u * 512);
    EXPECT_EQ(first.read_bytes, read_disk_totals(roots.proc, roots.sys).read_bytes);

    // Fresh counters from the kept file.
    roots.diskstats(line("sda", 110, 220) + line("sda2", 4, 5) + line("dm-0", 4, 5) + line("loop0", 9, 9));
    const DiskTotals second = reader.read();
    const DiskMoved moved = disk_bytes_moved(first, second);
    EXPECT_TRUE(moved.known);
    EXPECT_EQ(moved.read_bytes, 100u * 512);
    EXPECT_EQ(moved.write_bytes, 200u * 512);
}

TEST(DiskTotalsReader, ANewDiskIsLookedUpAndCounted) {
    Roots roots;
    roots.block("sda");
    roots.diskstats(line("sda", 10, 20));
    DiskTotalsReader reader;
    reader.proc_root = roots.proc;
    reader.sys_root = roots.sys;
    ASSERT_EQ(reader.read().devices.size(), 1u);
    // Plugged in between two readings.
    roots.block("sdb");
    roots.diskstats(line("sda", 10, 20) + line("sdb", 1, 2));
    const DiskTotals after = reader.read();
    ASSERT_EQ(after.devices.size(), 2u);
    EXPECT_EQ(after.devices[1].name, "sdb");
    EXPECT_EQ(after.write_bytes, 22u * 512);
    EXPECT_EQ(after.write_bytes, read_disk_totals(roots.proc, roots.sys).write_bytes);
}

TEST(DiskTotalsReader, UnreadableFilesAreUnknownUntilTheyComeBack) {
    Roots roots;
    DiskTotalsReader reader;
    reader.proc_root = roots.proc;
    reader.sys_root = roots.sys + "/missing";
    EXPECT_FALSE(reader.read().known);  // no diskstats
    roots.diskstats(line("sda", 1, 1));
    EXPECT_FALSE(reader.read().known);  // no block directory
    reader.sys_root = roots.sys;
    roots.block("sda");
    const DiskTotals back = reader.read();
    EXPECT_TRUE(back.known);
    EXPECT_EQ(back.read_bytes, 512u);
}

}  // namespace
