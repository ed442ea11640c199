// SPDX-License-Identifier: MIT
#pragma once
// A real process that writes to a disk-backed file and syncs it, over and
// over, until the test is done with it: the kernel accounts its writes as
// write_bytes. Killed, reaped and its file removed on destruction.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

struct DiskWriter {
    pid_t pid = -1;
    std::string dir;
    std::string name;

    // name becomes the writer's comm (at most 15 characters).
    explicit DiskWriter(const std::string& name, int chunk_bytes = 64 * 1024);
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;
    ~DiskWriter();
};

// The same for reads: a file written and synced once, then read again and
// again after its pages were dropped from the cache, so every round reads
// the disk and counts as read_bytes.
struct DiskReader {
    pid_t pid = -1;
    std::string dir;
    std::string name;

    explicit DiskReader(const std::string& name, int chunk_bytes = 64 * 1024);
    DiskReader(const DiskReader&) = delete;
    DiskReader& operator=(const DiskReader&) = delete;
    ~DiskReader();
};

// A real process that writes at a steady pace: chunk_bytes rewritten at
// the start of a disk-backed file and synced, bytes_per_second on average;
// a round that falls behind (a slow sync) is made up for by the next ones.
// Every round dirties the chunk's pages anew, so the kernel accounts
// chunk_bytes of write_bytes each time. What got synced is counted in
// memory shared with the test. Killed, reaped and its file removed on
// destruction.
struct PacedWriter {
    pid_t pid = -1;
    std::string dir;
    std::string name;
    const std::atomic<unsigned long long>* synced = nullptr;

    PacedWriter(const std::string& name, std::size_t chunk_bytes, double bytes_per_second);
    PacedWriter(const PacedWriter&) = delete;
    PacedWriter& operator=(const PacedWriter&) = delete;
    ~PacedWriter();
};

// A writer that bypasses the page cache (O_DIRECT), paced to a steady
// rate, so that its bytes reach the disk as it writes them and its rate is
// the same in any window of a second or more. With a uid it runs as that
// user (and group) in a directory that user may write.
struct DirectWriter {
    pid_t pid = -1;
    std::string dir;
    std::string name;

    DirectWriter(const std::string& name, long bytes_per_second, int uid = -1);
    DirectWriter(const DirectWriter&) = delete;
    DirectWriter& operator=(const DirectWriter&) = delete;
    ~DirectWriter();
};

// A fresh directory on a file system backed by a disk (not tmpfs, whose
// pages never reach a device).
std::string disk_backed_temp_dir(const std::string& prefix);
