// SPDX-License-Identifier: MIT
#pragma once
// A real process that writes to a disk-backed file and syncs it, over and
// over, until the test is done with it: the kernel accounts its writes as
// write_bytes. Killed, reaped and its file removed on destruction.

#include <sys/types.h>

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

// A fresh directory on a file system backed by a disk (not tmpfs, whose
// pages never reach a device).
std::string disk_backed_temp_dir(const std::string& prefix);
