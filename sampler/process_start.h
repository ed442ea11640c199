// SPDX-License-Identifier: MIT
#pragma once
// When a process started, in the kernel's own terms: field 22 of
// /proc/<pid>/stat, clock ticks after boot. With the pid it names one
// process for the life of a boot, so totals over a long time add up by
// process across pid reuse; the boot id (/proc/sys/kernel/random/boot_id)
// tells boots apart.
//
// A process's start time never changes, so it is read once per process
// (by the sampler's serial), and only for the processes that need it; so
// is its cgroup, which a process leaves only when moved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Field 22 of a stat line. The name (field 2) is in parentheses and may
// hold spaces and parentheses itself, so the fields are counted from the
// last ')'. Nothing for a line of another shape.
std::optional<uint64_t> parse_stat_start_time(std::string_view stat);

// The start time of <dir_fd>/<pid>/stat; nothing when it is gone or
// unreadable.
std::optional<uint64_t> read_start_time_at(int dir_fd, int32_t pid);

// <proc_root>/sys/kernel/random/boot_id without its line feed; empty when
// unreadable.
std::string read_boot_id(const std::string& proc_root);

// Start times and cgroups by the sampler's serial of a process.
struct ProcessFacts {
    struct Entry {
        std::optional<uint64_t> ticks;
        uint64_t seen = 0;  // the last round that asked for it
        bool cgroup_read = false;
        std::optional<std::string> cgroup;  // its path in the hierarchy it is grouped by
    };
    std::unordered_map<uint64_t, Entry> by_serial;
    uint64_t round = 0;
};

// The start time of the process with this serial, read at its first ask.
std::optional<uint64_t> start_time_of(ProcessFacts& facts, int dir_fd, int32_t pid, uint64_t serial);

// The cgroup path of the process with this serial (see cgroup_paths.h),
// read at its first ask; nothing when it is gone or names no hierarchy.
std::optional<std::string> cgroup_path_of(ProcessFacts& facts, int dir_fd, int32_t pid, uint64_t serial);

// A new round of asks; the entries no round asked for in the last
// idle_rounds rounds are dropped (their processes went quiet or ended).
void process_facts_next_round(ProcessFacts& facts, uint64_t idle_rounds = 64);
