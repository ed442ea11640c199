// SPDX-License-Identifier: MIT
#pragma once
// The soft limit on open descriptors, raised on demand by readers that
// keep one descriptor per process.

// Descriptors left to the rest of the program (stdio, logs, the display
// connection, pipes) when a reader works out how many it may keep.
inline constexpr long long reserved_descriptors = 32;

// Raises the soft RLIMIT_NOFILE to `wanted`, never past the hard limit and
// never lowering it; returns the soft limit in effect afterwards (the
// current one for wanted 0). Safe to call from several threads at once:
// the limit is process-wide, and concurrent raises must not undo each other.
long long raise_descriptor_limit(long long wanted);
