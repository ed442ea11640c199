// SPDX-License-Identifier: MIT
#pragma once
// Whole-disk totals read again and again at the same roots, as a watch run
// reads them at every report boundary. diskstats is kept open and read
// again from offset 0 (procfs builds it anew for each read from the
// start); the devices at the bottom of their stack are looked up in
// <sys>/block once, and again only when diskstats lists another set of
// device names (a disk plugged in or removed, a partition or a mapping
// made). The figures are those of read_disk_totals.

#include <string>
#include <vector>

#include "sampler/disk_totals.h"

struct DiskTotalsReader {
    std::string proc_root = "/proc";
    std::string sys_root = "/sys";
    int diskstats_fd = -1;
    std::string content;              // kept for its capacity
    std::vector<std::string> listed;  // diskstats names when the stack was looked up
    std::vector<std::string> bottom;
    bool stack_known = false;

    DiskTotalsReader() = default;
    DiskTotalsReader(const DiskTotalsReader&) = delete;
    DiskTotalsReader& operator=(const DiskTotalsReader&) = delete;
    ~DiskTotalsReader() { close(); }

    // Not known when either file cannot be read; the next call tries again.
    DiskTotals read();
    void close();
};
