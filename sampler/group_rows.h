// SPDX-License-Identifier: MIT
#pragma once
// Process rows gathered into group rows: by cgroup, systemd unit,
// container or owner. A group's figures are its cgroup's io.stat where
// that was read at both ends of the span (bytes as they reach the device,
// writeback included), else the sum of its processes' own figures; v1's
// blkio counters go beside them where the kernel counts them. Pure: the
// cgroups and their figures come read already.

#include <initializer_list>
#include <span>
#include <vector>

#include "sampler/cgroup_reader.h"
#include "sampler/report_model.h"

// The candidate group rows of a span: one per group that holds a chosen
// process (--user, --pid) that moved bytes, and without those choices
// also one per group that any held process is in (its io.stat can count
// what no process row shows). since_first takes the figures since the
// run's first reading, for accumulated rows. A group's wait is the sum of
// its processes'; a group of one v2 cgroup takes that cgroup's
// io.pressure over the span's seconds. Unranked.
std::vector<GroupRow> group_candidates(GroupKind kind, const GroupWindow& groups, bool since_first,
                                       std::initializer_list<std::span<const ReportRow>> rows,
                                       const ReportSettings& settings, double seconds);
