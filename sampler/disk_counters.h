// SPDX-License-Identifier: MIT
#pragma once
// Whole-disk sector totals for the frame log.

#include <string>
#include <vector>

// Sectors read and written summed over every device line, as two decimal
// strings; "0" and "0" when the file cannot be read.
std::vector<std::string> read_disk_sectors(const std::string& path = "/proc/diskstats");
