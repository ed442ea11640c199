// SPDX-License-Identifier: MIT
#pragma once
// The cgroups of a run's processes and the figures of their cgroup files,
// read at each reading of the run. Each process's cgroup is read once,
// when the run first sees it, and kept by the reader's serial for the
// process's life; a cgroup path seen once is named (unit, container) once
// and kept in the run's table for the whole run. At every reading the
// io.stat (v2) and blkio.throttle.io_service_bytes_recursive (v1) of the
// groups' directories are read, so a window's figures are the bytes
// between two readings, and a run's since its first.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sampler/cgroup_names.h"
#include "sampler/cgroup_paths.h"
#include "sampler/io_stat.h"
#include "sampler/pressure.h"
#include "sampler/proc_reader.h"
#include "sampler/report_model.h"

// One cgroup path seen in the run, with the groups it belongs to.
struct CgroupEntry {
    ProcessCgroup cgroup;
    GroupKey self;       // --group cgroup
    GroupKey unit;       // --group unit
    GroupKey container;  // --group container
};

// Every cgroup path seen in the run, in the order first seen; entry 0
// stands for a process whose cgroup could not be read, as the top.
struct CgroupTable {
    std::vector<CgroupEntry> entries;
    std::unordered_map<std::string, uint32_t> index;  // by hierarchy and path
};

// What a cgroup directory's files say over a span of readings.
struct CgroupFigures {
    bool io_stat = false;  // io.stat read at both ends
    MovedBytes io;
    bool device = false;  // blkio counters read at both ends, and counting
    MovedBytes device_bytes;
    // io.pressure's totals at both ends of the span (v2, where read).
    std::optional<PressureTotals> pressure_before;
    std::optional<PressureTotals> pressure_after;
};

// The groups' side of a window: the cgroups the held processes are in,
// and the figures of the directories they name.
struct GroupWindow {
    CgroupTable table;
    std::vector<uint32_t> live;  // table entries of the processes held at the second reading, each once
    std::unordered_map<std::string, CgroupFigures> window;       // by directory key (cgroup_directory_key)
    std::unordered_map<std::string, CgroupFigures> since_first;  // the same since the run's first reading
};

// The groups of each kind a cgroup is in; a container is named
// container_name, or by its id when that is empty.
CgroupEntry cgroup_entry_of(const ProcessCgroup& cgroup, std::string_view container_name);

// The key of a group's directory among a window's figures.
std::string cgroup_directory_key(CgroupHierarchy from, const std::string& directory);

// The group of a kind (cgroup, unit or container) that an entry is in.
const GroupKey& group_key_of(const CgroupEntry& entry, GroupKind kind);

// Which kinds' directories are read: a bit per GroupKind.
inline constexpr unsigned group_bit(GroupKind kind) { return 1u << static_cast<unsigned>(kind); }
inline constexpr unsigned cgroup_kinds =
    group_bit(GroupKind::cgroup) | group_bit(GroupKind::unit) | group_bit(GroupKind::container);

struct CgroupReader {
    std::string proc_root = "/proc";
    std::string sys_root = "/sys";
    std::string host;  // prefix of the mount points and of /var/lib/docker; empty on the real system
    unsigned kinds = 0;
    bool pressure = false;  // read each directory's io.pressure too (the wait was asked for)
    CgroupMounts mounts;
    // A directory's readings: its first and its latest, its files' paths,
    // found when it is first read, and their descriptors, kept.
    struct Reading {
        std::string io_path, blkio_path;  // empty: the hierarchy has no such file for it
        int io_fd = -1, blkio_fd = -1;
        bool io_cgroupfs = false, blkio_cgroupfs = false;  // the kept file is cgroupfs's
        bool io_known = false, io_first_known = false;
        std::vector<DeviceBytes> io_first, io_last;
        bool blkio_known = false, blkio_first_known = false;
        std::vector<DeviceBytes> blkio_first, blkio_last;
        std::string pressure_path;
        int pressure_fd = -1;
        bool pressure_cgroupfs = false;
        std::optional<PressureTotals> pressure_first, pressure_last;
        uint64_t seen = 0;
    };
    struct Process {
        uint32_t cgroup = 0;
        uint64_t seen = 0;
    };
    std::unordered_map<uint64_t, Process> by_serial;
    std::unordered_map<std::string, Reading> readings;
    std::unordered_map<std::string, std::string> docker_names;  // by full id; empty: none readable
    std::vector<uint64_t> bottom;   // bottom device numbers, sorted
    std::vector<uint64_t> checked;  // device numbers looked up in /sys/block, sorted
    uint64_t generation = 0;
    std::string scratch;  // a file's content, kept for its capacity
    int kept_files = 0;   // descriptors held in readings

    CgroupReader() = default;
    CgroupReader(const CgroupReader&) = delete;
    CgroupReader& operator=(const CgroupReader&) = delete;
    ~CgroupReader();
};

// Descriptors kept for the cgroup files, at most: past it a file is opened
// at each reading.
inline constexpr int max_kept_cgroup_files = 1024;

// Closes every kept file; the next reading opens them again.
void cgroups_close(CgroupReader& reader);

// The run's first reading: the mounts, every held process's cgroup and
// the directories' first figures.
void cgroups_begin(CgroupReader& reader, GroupWindow& window, const ProcReader& processes);

// A later reading: the cgroups of processes new since the last, the
// directories' figures over the window and since the first reading.
void cgroups_window(CgroupReader& reader, GroupWindow& window, const ProcReader& processes);

// The table entry of a held process; 0 when its cgroup was not read.
uint32_t cgroup_of(const CgroupReader& reader, uint64_t serial);
