// SPDX-License-Identifier: MIT
#pragma once
// One owner for a file at a time: an exclusive flock() on a lock file
// beside it, which holds the owner's pid so that a second one can say who
// has it. The lock goes with the descriptor, so an owner that is killed
// leaves no stale lock behind, only a stale pid that nobody reads: the pid
// is read only while the lock is held.
//
// The lock file is opened as output files are (toolkit/fs/checked_file.h):
// never through a symbolic link, only when regular.

#include <sys/types.h>

#include <string>

struct LockFile {
    int fd = -1;
    std::string path;
};

enum class LockOutcome {
    taken,   // held by this process until lock_release
    held,    // another process holds it; holder names it (0 when unreadable)
    failed,  // the lock file cannot be opened or written; error holds errno
};

// Takes the lock at path (created mode 0644 when missing) without waiting
// and writes this process's pid into it.
LockOutcome lock_take(LockFile& lock, const std::string& path, pid_t& holder, int& error);

// Whether some process holds the lock at path now, without taking it for
// longer than the look and without creating the file: false when there is
// no lock file or nobody holds it.
bool lock_is_held(const std::string& path);

// Lets go; the file stays, with the stale pid.
void lock_release(LockFile& lock);
