// SPDX-License-Identifier: MIT
// Whole-disk bytes from fixture /proc/diskstats and /sys/block trees: a
// disk and its partitions, a dm device and an md array on top of disks,
// loop, ram and zram devices. Every byte must count once.

#include "sampler/disk_totals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/disk_roots.h"
#include "tests/support/process_runner.h"

namespace {

// Checks how whole-disk byte totals are built from diskstats lines and the /sys/block tree, and
// how two such totals become the bytes moved between them. Some tests read a fixture machine with
// stacked devices through read_disk_totals. Others call the parser, the name check and the
// subtraction directly with small tables. Counters are in sectors of 512 bytes, and results are in
// bytes. A total or a difference also carries a known flag, which separates a failed reading from
// one where nothing moved.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

using Roots = DiskRoots;
constexpr auto* line = &diskstats_line;

// The machine every case below reads: each counted byte lives on exactly
// one of sda, nvme0n1, sdb, sdc, cciss/c0d0 and sr0.
void stacked_machine(Roots& roots) {
    // The figures overlap on purpose: sda1 and sda2 add up to sda (600 + 400 = 1000 read), dm-0
    // repeats sda2, and md0's 300 is the 150 of sdb plus the 150 of sdc. Counting any upper layer
    // or partition as well would make the totals too large.
    roots.diskstats(line(8, 0, "sda", 1000, 2000) + line(8, 1, "sda1", 600, 1500) + line(8, 2, "sda2", 400, 500) +
                    line(253, 0, "dm-0", 400, 500) + line(259, 0, "nvme0n1", 10, 20) +
                    line(259, 1, "nvme0n1p1", 10, 20) + line(7, 0, "loop0", 50, 60) +
                    line(251, 0, "zram0", 70, 80) + line(1, 0, "ram0", 5, 5) + line(9, 0, "md0", 300, 300) +
                    line(8, 16, "sdb", 150, 150) + line(8, 17, "sdb1", 150, 150) + line(8, 32, "sdc", 150, 150) +
                    line(8, 33, "sdc1", 150, 150) + line(104, 0, "cciss/c0d0", 7, 9) + line(11, 0, "sr0", 3, 0));
    roots.block("sda", {});
    roots.block("dm-0", {"sda2"});
    roots.block("nvme0n1", {});
    roots.block("loop0", {});
    roots.block("zram0", {});
    roots.block("ram0", {});
    // The slaves are partitions, not whole disks, so sdb and sdc must be counted through their own
    // entries.
    roots.block("md0", {"sdb1", "sdc1"});
    roots.block("sdb", {});
    roots.block("sdc", {});
    // Sysfs cannot have a slash in a directory name, so the kernel puts ! there. The reader has to
    // match this entry to cciss/c0d0 in diskstats.
    roots.block("cciss!c0d0", {});
    // Without a slaves directory the device still counts as a bottom one.
    roots.block("sr0", {}, false);
}

std::vector<std::string> names(const DiskTotals& totals) {
    std::vector<std::string> out;
    for (const DiskstatsLine& device : totals.devices) out.push_back(device.name);
    return out;
}

TEST(DiskTotals, EachByteCountsOnce) {
    Roots roots;
    stacked_machine(roots);
    const DiskTotals totals = read_disk_totals(roots.proc, roots.sys);
    ASSERT_TRUE(totals.known);
    // Devices come in diskstats order, not sorted by name or in the order their block entries were
    // made.
    EXPECT_EQ(names(totals), (std::vector<std::string>{"sda", "nvme0n1", "sdb", "sdc", "cciss/c0d0", "sr0"}));
    // That is 1320 sectors, or 675840 bytes; loop0, zram0 and ram0 add nothing.
    EXPECT_EQ(totals.read_bytes, (1000u + 10 + 150 + 150 + 7 + 3) * 512u);
    EXPECT_EQ(totals.write_bytes, (2000u + 20 + 150 + 150 + 9 + 0) * 512u);
}

TEST(DiskTotals, UnknownWhenEitherTreeIsMissing) {
    Roots roots;
    stacked_machine(roots);
    EXPECT_FALSE(read_disk_totals(roots.dir + "/no-proc", roots.sys).known);
    EXPECT_FALSE(read_disk_totals(roots.proc, roots.dir + "/no-sys").known);
    // Both readable but no device: known, and nothing moved.
    Roots empty;
    // The file has to exist, even if empty, because a missing diskstats would make the totals
    // unknown.
    empty.diskstats("");
    const DiskTotals none = read_disk_totals(empty.proc, empty.sys);
    EXPECT_TRUE(none.known);
    EXPECT_TRUE(none.devices.empty());
    EXPECT_EQ(none.read_bytes + none.write_bytes, 0u);
}

// A line counts only with at least ten fields and sector counts made of digits alone that fit in
// 64 bits. Otherwise the whole line is dropped and parsing goes on with the next, so junk between
// sda and sdb costs neither of them.
TEST(DiskTotals, LinesThatParse) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> devices;
        uint64_t read_sectors;  // of the first device
    };
    const std::vector<Case> cases = {
        {"kernel line", line(8, 0, "sda", 5, 6), {"sda"}, 5},
        {"exactly ten fields, no newline", "8 0 sda 1 2 3 4 5 6 7", {"sda"}, 3},
        {"tabs and CRLF", "8\t0\tsda\t1 2 9 4 5 6 7\r\n", {"sda"}, 9},
        {"nine fields", "8 0 sda 1 2 3 4 5 6\n", {}, 0},
        {"a word where a number belongs", "8 0 sda 1 2 x 4 5 6 7\n", {}, 0},
        {"a sign is no digit", "8 0 sda 1 2 +3 4 5 6 7\n", {}, 0},
        {"largest counter", "8 0 sda 0 0 18446744073709551615 0 0 0 0\n", {"sda"}, kMax},
        {"one past it", "8 0 sda 0 0 18446744073709551616 0 0 0 0\n", {}, 0},
        {"blank and empty lines", "\n   \n" + line(8, 0, "sda", 2, 2) + "\n", {"sda"}, 2},
        {"bad line between good ones", line(8, 0, "sda", 1, 1) + "junk\n" + line(8, 16, "sdb", 4, 4), {"sda", "sdb"}, 1},
    };
    for (const Case& c : cases) {
        const std::vector<DiskstatsLine> lines = parse_diskstats(c.text);
        std::vector<std::string> got;
        for (const DiskstatsLine& l : lines) got.push_back(l.name);
        EXPECT_EQ(got, c.devices) << c.name;
        // EXPECT_EQ does not stop the test, so lines[0] is read only when there is one. For cases
        // that expect no device, the zero in the table is not compared.
        if (!lines.empty()) {
            EXPECT_EQ(lines[0].read_sectors, c.read_sectors) << c.name;
        }
    }
}

// The prefix must start the name and be followed by digits up to its end: loop12 matches, while
// loop, loop0p1 and xzram0 do not.
TEST(DiskTotals, VirtualDeviceNames) {
    for (const char* name : {"loop0", "loop12", "ram0", "ram15", "zram0", "zram3"})
        EXPECT_TRUE(is_virtual_block_device(name)) << name;
    for (const char* name : {"loop", "ram", "zram", "sda", "ramdisk", "loop0p1", "nvme0n1", "dm-0", "xzram0"})
        EXPECT_FALSE(is_virtual_block_device(name)) << name;
}

// Treats each given device as a bottom one, so no /sys tree is needed. The names are sorted apart
// from the devices, which keep their given order.
DiskTotals reading(const std::vector<DiskstatsLine>& devices) {
    std::vector<std::string> bottom;
    for (const DiskstatsLine& device : devices) bottom.push_back(device.name);
    std::sort(bottom.begin(), bottom.end());
    return count_bottom_devices(devices, bottom);
}

TEST(DiskTotals, BytesMovedBetweenTwoReadings) {
    struct Case {
        const char* name;
        std::vector<DiskstatsLine> before, after;
        uint64_t read_bytes, write_bytes;
    };
    // Devices are matched by name, and only those in both readings count, so the 999 sectors of a
    // new sdz are left out. Reads and writes are judged separately: sda going from 500 to 20 read
    // gives 0, yet 500 to 600 written still gives 100 sectors. Sums that do not fit stay at kMax.
    const std::vector<Case> cases = {
        {"plain delta", {{"sda", 100, 200}}, {{"sda", 300, 500}}, 200 * 512, 300 * 512},
        {"two disks", {{"sda", 0, 0}, {"sdb", 10, 10}}, {{"sda", 1, 2}, {"sdb", 20, 30}}, 11 * 512, 22 * 512},
        {"order changed", {{"sdb", 10, 10}, {"sda", 0, 0}}, {{"sda", 1, 2}, {"sdb", 20, 30}}, 11 * 512, 22 * 512},
        {"counter went back: 0, not a wrap", {{"sda", 500, 500}}, {{"sda", 20, 600}}, 0, 100 * 512},
        {"device came in between", {{"sda", 0, 0}}, {{"sda", 1, 1}, {"sdz", 999, 999}}, 512, 512},
        {"device went in between", {{"sda", 0, 0}, {"sdz", 5, 5}}, {{"sda", 1, 1}}, 512, 512},
        {"saturates", {{"sda", 0, 0}, {"sdb", 0, 0}}, {{"sda", kMax, 0}, {"sdb", kMax, 0}}, kMax, 0},
    };
    for (const Case& c : cases) {
        const DiskMoved moved = disk_bytes_moved(reading(c.before), reading(c.after));
        EXPECT_TRUE(moved.known) << c.name;
        EXPECT_EQ(moved.read_bytes, c.read_bytes) << c.name;
        EXPECT_EQ(moved.write_bytes, c.write_bytes) << c.name;
    }
    // A default DiskTotals is unknown, and one unknown side makes the difference unknown, with 0
    // bytes moved.
    const DiskMoved half = disk_bytes_moved(reading({{"sda", 0, 0}}), DiskTotals{});
    EXPECT_FALSE(half.known);
    EXPECT_EQ(moved_bytes(half), 0u);
    EXPECT_EQ(moved_bytes(DiskMoved{true, 3, 4}), 7u);
    EXPECT_EQ(moved_bytes(DiskMoved{true, kMax, 4}), kMax);
}

TEST(DiskTotals, FixtureMachineBetweenTwoReadings) {
    Roots roots;
    stacked_machine(roots);
    // This must be read before the rewrite below, which replaces the counters in the same file.
    const DiskTotals before = read_disk_totals(roots.proc, roots.sys);
    // 8 MiB written through dm-0 onto sda2, so on sda; 1 MiB read from the
    // md array, half from each member; loop and zram busy meanwhile.
    roots.diskstats(line(8, 0, "sda", 1000, 2000 + 16384) + line(8, 2, "sda2", 400, 500 + 16384) +
                    line(253, 0, "dm-0", 400, 500 + 16384) + line(7, 0, "loop0", 5000, 6000) +
                    line(251, 0, "zram0", 7000, 8000) + line(9, 0, "md0", 300 + 2048, 300) +
                    line(8, 16, "sdb", 150 + 1024, 150) + line(8, 17, "sdb1", 150 + 1024, 150) +
                    line(8, 32, "sdc", 150 + 1024, 150) + line(8, 33, "sdc1", 150 + 1024, 150) +
                    line(259, 0, "nvme0n1", 10, 20) + line(104, 0, "cciss/c0d0", 7, 9) + line(11, 0, "sr0", 3, 0));
    const DiskMoved moved = disk_bytes_moved(before, read_disk_totals(roots.proc, roots.sys));
    ASSERT_TRUE(moved.known);
    // 16384 sectors of 512 bytes are 8 MiB. They show up on sda, sda2 and dm-0 alike, so counting
    // each layer would give 24 MiB.
    EXPECT_EQ(moved.write_bytes, 8u << 20);
    // sdb and sdc each add 1024 sectors, 512 KiB apiece; md0's own 2048 must not be added on top.
    EXPECT_EQ(moved.read_bytes, 1u << 20);
}

}  // namespace
