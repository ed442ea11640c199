// SPDX-License-Identifier: MIT
#pragma once
// Fixture /proc and /sys roots for the whole-disk readers: /sys/block
// entries with their slaves/ directories, and /proc/diskstats lines as the
// kernel writes them.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

// A /proc and a /sys root side by side in one temporary directory.
struct DiskRoots {
    std::string dir = make_temp_dir("iotally-disks");
    std::string proc = dir + "/proc";
    std::string sys = dir + "/sys";
    DiskRoots() {
        ::mkdir(proc.c_str(), 0755);
        ::mkdir(sys.c_str(), 0755);
        ::mkdir((sys + "/block").c_str(), 0755);
    }
    ~DiskRoots() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // A /sys/block entry; with_slaves_dir false leaves slaves/ out.
    void block(const std::string& name, const std::vector<std::string>& slaves = {}, bool with_slaves_dir = true) {
        const std::string entry = sys + "/block/" + name;
        ::mkdir(entry.c_str(), 0755);
        if (!with_slaves_dir) return;
        ::mkdir((entry + "/slaves").c_str(), 0755);
        for (const std::string& slave : slaves) write_file(entry + "/slaves/" + slave, "");
    }
    // Rewritten in place, so a reader that keeps the file open sees it.
    void diskstats(const std::string& text) { write_file(proc + "/diskstats", text); }
};

// A diskstats line as the kernel writes it: 3 + 14 fields, with sectors
// read in field 6 and sectors written in field 10.
inline std::string diskstats_line(int major, int minor, const std::string& name, uint64_t read, uint64_t written) {
    return "   " + std::to_string(major) + "       " + std::to_string(minor) + " " + name + " 11 12 " +
           std::to_string(read) + " 14 15 16 " + std::to_string(written) + " 18 0 20 21 0 0 0 0\n";
}
