// SPDX-License-Identifier: MIT
#pragma once
// Whole-disk bytes read and written, each byte counted once: only devices
// at the bottom of their stack count (entries of <sys>/block whose slaves/
// directory is empty), without loop, ram and zram devices, and never
// partitions, whose bytes are already in their disk's line. Two readings
// give the bytes the disks moved in between.
//
// This is separate from the frame log's read_disk_sectors, which sums every
// line of diskstats as stored logs expect.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One line of diskstats: the name and the sectors fields (6 and 10).
struct DiskstatsLine {
    std::string name;
    uint64_t read_sectors = 0;
    uint64_t write_sectors = 0;
};

// Every line with at least ten fields whose numeric fields are all decimal
// numbers; other lines are skipped.
std::vector<DiskstatsLine> parse_diskstats(std::string_view content);

// Whether a /sys/block entry is a memory or file-backed device: "loop",
// "ram" or "zram" followed by digits only.
bool is_virtual_block_device(std::string_view name);

struct DiskTotals {
    bool known = false;                  // false when diskstats or <sys>/block cannot be read
    std::vector<DiskstatsLine> devices;  // the counted devices, in diskstats order
    uint64_t read_bytes = 0;             // over the counted devices, saturating
    uint64_t write_bytes = 0;
};

// The /sys/block names at the bottom of their stack (an empty or missing
// slaves/ directory), without loop, ram and zram, sorted; false when
// <sys_root>/block cannot be read.
bool read_bottom_devices(const std::string& sys_root, std::vector<std::string>& bottom);

// Reads <proc_root>/diskstats and <sys_root>/block/*/slaves/.
DiskTotals read_disk_totals(const std::string& proc_root = "/proc", const std::string& sys_root = "/sys");

// The counted devices among the lines, given the /sys/block names that
// are at the bottom of their stack.
DiskTotals count_bottom_devices(const std::vector<DiskstatsLine>& lines, const std::vector<std::string>& bottom);

struct DiskMoved {
    bool known = false;  // both readings known
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
};

// Per device present in both readings: a counter that went back (a device
// replaced under the same name) gives 0, never a wrap. A device that came
// or went in between is left out.
DiskMoved disk_bytes_moved(const DiskTotals& before, const DiskTotals& after);

// Read plus written, saturating.
uint64_t moved_bytes(const DiskMoved& moved);
