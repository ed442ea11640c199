// SPDX-License-Identifier: MIT
#include "sampler/disk_counters.h"

#include <cstdint>
#include <cstdio>

// Adds up the sector counters of a diskstats file line by line; a file that cannot be opened skips
// the loop and leaves both sums at 0.
std::vector<std::string> read_disk_sectors(const std::string& path) {
    uint64_t read_sectors = 0;
    uint64_t write_sectors = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, file)) {
            unsigned long long major, minor, reads, reads_merged, sectors_read, read_ms, writes, writes_merged,
                sectors_written;
            char name[64];
            // The width 63 leaves room for the terminator in name. Matching stops after the tenth
            // field, so further columns on a line are ignored and do not change the count of 10.
            const int fields = std::sscanf(line, "%llu %llu %63s %llu %llu %llu %llu %llu %llu %llu", &major, &minor,
                                           name, &reads, &reads_merged, &sectors_read, &read_ms, &writes,
                                           &writes_merged, &sectors_written);
            // Partitions and virtual devices count as well; only a full
            // line of ten fields adds anything.
            if (fields != 10) continue;
            read_sectors += sectors_read;
            write_sectors += sectors_written;
        }
        std::fclose(file);
    }
    return {std::to_string(read_sectors), std::to_string(write_sectors)};
}
