// SPDX-License-Identifier: MIT
#pragma once
// Which cgroup a process is in, and where that cgroup's files are: the
// process's lines in /proc/<pid>/cgroup, and the cgroup file systems the
// reader's mount table names (/proc/self/mountinfo). A process's cgroup is
// its cgroup v2 path when that is not "/", else its path in the named
// systemd hierarchy of v1, else its blkio path: on a hybrid host the v2
// tree may hold nothing but the root while systemd keeps its units in the
// named hierarchy.

#include <cstdint>
#include <string>
#include <string_view>

// One mounted cgroup hierarchy: the cgroup at the mount's root, and where
// it is mounted. Not found when the mount table has none.
struct CgroupMount {
    bool found = false;
    std::string root;   // the hierarchy's path mounted there, "/" for its top
    std::string point;  // the mount point, with the host prefix given
};

struct CgroupMounts {
    CgroupMount v2;       // cgroup2
    CgroupMount systemd;  // cgroup v1 with name=systemd
    CgroupMount blkio;    // cgroup v1 with the blkio controller
};

// A field of the mount table with its octal escapes (\040 for a space,
// \012, \011, \134) undone.
std::string unescape_mount_field(std::string_view field);

// The cgroup mounts of a mount table; of several mounts of one hierarchy
// the first that shows its top, else the first.
CgroupMounts parse_cgroup_mounts(std::string_view mountinfo);

// <proc_root>/self/mountinfo, each mount point prefixed with host (empty
// on the real system; a fixture tree's directory in tests). False when it
// cannot be read.
bool read_cgroup_mounts(const std::string& proc_root, const std::string& host, CgroupMounts& mounts);

enum class CgroupHierarchy { none, v2, systemd, blkio };

struct ProcessCgroup {
    CgroupHierarchy from = CgroupHierarchy::none;  // none: no line named a usable hierarchy
    std::string path;                              // absolute in its hierarchy, "/" for the top
};

// The cgroup of /proc/<pid>/cgroup's content ("ID:CONTROLLERS:PATH" lines).
// Lines of another shape are skipped.
ProcessCgroup parse_process_cgroup(std::string_view content);

// The cgroup file's bytes read, at most; a longer file is cut.
inline constexpr std::size_t max_cgroup_file_bytes = 64 * 1024;

// <pid>/cgroup relative to an open /proc; false when it is gone or empty.
bool read_process_cgroup(int dir_fd, int32_t pid, ProcessCgroup& cgroup);

// The directory of the cgroup at path in a mounted hierarchy; empty when
// the hierarchy is not mounted or the path lies outside its mount.
std::string cgroup_directory(const CgroupMount& mount, std::string_view path);
