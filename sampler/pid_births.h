// SPDX-License-Identifier: MIT
#pragma once
// Where the processes started since a reading are listed in /proc, so that
// a last reading need not list the whole directory again.
//
// Kernel facts: pids are handed out in rising order from the last one
// given (<proc>/sys/kernel/ns_last_pid, for the pid namespace of the
// process that reads it), wrapping round at pid_max; procfs lists a pid's
// entry at the directory position offset + pid, which the d_off of each
// entry of a listing shows (the position of the entry after it). So the
// pids started between two readings lie in at most two ranges, each listed
// from its first position. Where any of this cannot be had (a tree that is
// not procfs, a /proc of another pid namespace, d_off that do not fit),
// the whole directory is listed as before.

#include <cstdint>
#include <vector>

// The offset learned from a listing's entries, fed in listing order.
struct PidOffset {
    int64_t offset = -1;
    int32_t previous_pid = -1;
    int64_t previous_off = 0;
    bool consistent = true;
};

void learn_offset(PidOffset& learned, int32_t pid, int64_t d_off);

// The offset, or -1 when the listing did not show one that fits every
// entry.
int64_t pid_offset(const PidOffset& learned);

// Pids from first to last, both included.
struct PidRange {
    int32_t first = 0;
    int32_t last = 0;
};

// The pids handed out after `before` up to `now`: none when they are
// equal, one range, or two when the counter wrapped round (the second up
// to the end of the pid space).
std::vector<PidRange> pids_given_between(int32_t before, int32_t now);

// <root>/sys/kernel/ns_last_pid through the open root, when the root is
// this process's own procfs (its "self" names this process); -1 otherwise.
int32_t read_last_pid_at(int dir_fd);
