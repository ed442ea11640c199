// SPDX-License-Identifier: MIT
#include "sampler/cgroup_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sampler/descriptor_limit.h"
#include "sampler/docker_name.h"

namespace {

constexpr std::size_t max_stat_file_bytes = 64 * 1024;

CgroupEntry entry_of(CgroupReader& reader, const ProcessCgroup& cgroup) {
    const ContainerRef container = container_of(cgroup.path);
    std::string name;
    if (container.found && container.engine == "docker" && (reader.kinds & group_bit(GroupKind::container))) {
        auto [it, added] = reader.docker_names.try_emplace(container.id);
        if (added) it->second = read_docker_name(reader.host + "/var/lib/docker", container.id).value_or("");
        name = it->second;
    }
    return cgroup_entry_of(cgroup, name);
}

void reset_table(CgroupReader& reader, GroupWindow& window) {
    window = GroupWindow{};
    window.table.entries.push_back(entry_of(reader, ProcessCgroup{CgroupHierarchy::none, "/"}));
}

uint32_t intern(CgroupReader& reader, CgroupTable& table, const ProcessCgroup& cgroup) {
    if (cgroup.from == CgroupHierarchy::none) return 0;
    std::string key(1, static_cast<char>('0' + static_cast<int>(cgroup.from)));
    key += cgroup.path;
    const auto [it, added] = table.index.try_emplace(std::move(key), static_cast<uint32_t>(table.entries.size()));
    if (added) table.entries.push_back(entry_of(reader, cgroup));
    return it->second;
}

// Reads the cgroups of processes not seen before, forgets those that
// ended, and lists the cgroups in use.
void take_processes(CgroupReader& reader, GroupWindow& window, const ProcReader& processes) {
    ++reader.generation;
    std::vector<bool> used(window.table.entries.size(), false);
    window.live.clear();
    for (const ProcEntry& process : processes.entries) {
        auto [it, added] = reader.by_serial.try_emplace(process.serial);
        if (added) {
            ProcessCgroup cgroup;
            if (read_process_cgroup(processes.dir_fd, process.pid, cgroup))
                it->second.cgroup = intern(reader, window.table, cgroup);
        }
        it->second.seen = reader.generation;
        const uint32_t index = it->second.cgroup;
        if (index >= used.size()) used.resize(window.table.entries.size(), false);
        if (used[index]) continue;
        used[index] = true;
        window.live.push_back(index);
    }
    std::erase_if(reader.by_serial, [&](const auto& entry) { return entry.second.seen != reader.generation; });
}

// The whole file from offset 0 (procfs and cgroupfs build a file anew for
// a read from its start, and hand it over in one read where the buffer
// holds it, so a short read is its end). An empty file is a file.
bool read_from_start(int fd, std::string& content) {
    content.clear();
    char buffer[8192];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        content.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buffer) return true;
        offset += n;
        if (content.size() > max_stat_file_bytes) return false;
    }
}

void release(CgroupReader& reader, int& fd) {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    --reader.kept_files;
}

// A file no longer linked: removed from a tree that is not cgroupfs (a
// removed cgroup's files fail their reads with ENODEV instead).
bool unlinked(int fd) {
    struct stat info{};
    return ::fstat(fd, &info) != 0 || info.st_nlink == 0;
}

bool on_cgroupfs(int fd) {
    constexpr long cgroup_magic = 0x27e0eb, cgroup2_magic = 0x63677270;
    struct statfs info{};
    return ::fstatfs(fd, &info) == 0 && (info.f_type == cgroup_magic || info.f_type == cgroup2_magic);
}

// A cgroup file through its kept descriptor, opened when there is none and
// kept while the budget allows. False when it cannot be opened or read: a
// cgroup removed meanwhile, a controller that is not on.
bool read_stat_file(CgroupReader& reader, const std::string& path, int& fd, bool& cgroupfs, std::string& content) {
    if (path.empty()) return false;
    bool keep = true;
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        ++reader.kept_files;
        cgroupfs = on_cgroupfs(fd);
        // Kept only while the rest of the program keeps its room: the
        // process reader counts on the reserve below the limit.
        keep = reader.kept_files <= max_kept_cgroup_files &&
               fd < raise_descriptor_limit(0) - 2 * reserved_descriptors;
    } else if (!cgroupfs && unlinked(fd)) {
        release(reader, fd);
        return false;
    }
    const bool read = read_from_start(fd, content);
    if (!read || !keep) release(reader, fd);
    return read;
}

// Looks the devices up in /sys/block again when a line names one not seen
// before: a disk plugged in, or a mapping made.
void check_devices(CgroupReader& reader, const std::vector<DeviceBytes>& lines) {
    bool unseen = false;
    for (const DeviceBytes& line : lines)
        unseen = unseen || !std::binary_search(reader.checked.begin(), reader.checked.end(), line.device);
    if (!unseen) return;
    reader.bottom.clear();
    read_bottom_device_numbers(reader.sys_root, reader.bottom);
    for (const DeviceBytes& line : lines) reader.checked.push_back(line.device);
    std::sort(reader.checked.begin(), reader.checked.end());
    reader.checked.erase(std::unique(reader.checked.begin(), reader.checked.end()), reader.checked.end());
}

struct FileSide {
    bool* known;
    bool* first_known;
    std::vector<DeviceBytes>* first;
    std::vector<DeviceBytes>* last;
};

// One file's reading into its side of a directory's readings: figures
// over the window (from the last reading) and since the first. fresh: the
// directory is read for the first time.
void take_file(CgroupReader& reader, bool read, std::vector<DeviceBytes> now, FileSide side, bool fresh,
               bool& window_known, MovedBytes& window, bool& first_known, MovedBytes& since) {
    if (read) check_devices(reader, now);
    window_known = read && *side.known;
    if (window_known) window = bottom_bytes_moved(*side.last, now, reader.bottom);
    if (fresh) {
        *side.first_known = read;
        *side.first = now;
    }
    first_known = read && *side.first_known && !fresh;
    if (first_known) since = bottom_bytes_moved(*side.first, now, reader.bottom);
    *side.known = read;
    *side.last = std::move(now);
}

// The cgroup's own io.pressure: its totals at this reading, beside those of
// the last one and of the first.
void take_pressure(CgroupReader& reader, CgroupReader::Reading& reading, bool fresh, CgroupFigures& over_window,
                   CgroupFigures& over_run) {
    std::optional<PressureTotals> now;
    if (reader.pressure &&
        read_stat_file(reader, reading.pressure_path, reading.pressure_fd, reading.pressure_cgroupfs, reader.scratch))
        now = parse_pressure(reader.scratch);
    if (fresh) reading.pressure_first = now;
    over_window.pressure_before = fresh ? std::nullopt : reading.pressure_last;
    over_window.pressure_after = now;
    over_run.pressure_before = fresh ? std::nullopt : reading.pressure_first;
    over_run.pressure_after = now;
    reading.pressure_last = now;
}

void read_directory(CgroupReader& reader, GroupWindow& window, CgroupHierarchy from, const std::string& directory,
                    const std::string& key) {
    CgroupReader::Reading& reading = reader.readings[key];
    const bool fresh = reading.seen == 0;
    reading.seen = reader.generation;
    if (fresh) {
        // io.stat is v2's; the blkio hierarchy mirrors the same paths.
        const std::string v2 = from == CgroupHierarchy::v2 ? cgroup_directory(reader.mounts.v2, directory) : "";
        const std::string v1 = cgroup_directory(reader.mounts.blkio, directory);
        if (!v2.empty()) reading.io_path = v2 + "/io.stat";
        if (!v2.empty()) reading.pressure_path = v2 + "/io.pressure";
        if (!v1.empty()) reading.blkio_path = v1 + "/blkio.throttle.io_service_bytes_recursive";
    }
    CgroupFigures& over_window = window.window[key];
    CgroupFigures& over_run = window.since_first[key];
    bool read = read_stat_file(reader, reading.io_path, reading.io_fd, reading.io_cgroupfs, reader.scratch);
    take_file(reader, read, read ? parse_io_stat(reader.scratch) : std::vector<DeviceBytes>{},
              {&reading.io_known, &reading.io_first_known, &reading.io_first, &reading.io_last}, fresh,
              over_window.io_stat, over_window.io, over_run.io_stat, over_run.io);
    read = read_stat_file(reader, reading.blkio_path, reading.blkio_fd, reading.blkio_cgroupfs, reader.scratch);
    std::vector<DeviceBytes> lines = read ? parse_blkio_service_bytes(reader.scratch) : std::vector<DeviceBytes>{};
    const bool counting = read && counts_anything(lines, reader.bottom);
    take_file(reader, read, std::move(lines),
              {&reading.blkio_known, &reading.blkio_first_known, &reading.blkio_first, &reading.blkio_last}, fresh,
              over_window.device, over_window.device_bytes, over_run.device, over_run.device_bytes);
    // v1 counts nothing until a throttle rule switched counting on.
    over_window.device = over_window.device && counting;
    over_run.device = over_run.device && counting;
    take_pressure(reader, reading, fresh, over_window, over_run);
}

// The files of every directory the requested kinds name for the cgroups
// in use; directories no longer named are forgotten.
void read_directories(CgroupReader& reader, GroupWindow& window) {
    window.window.clear();
    window.since_first.clear();
    for (const uint32_t index : window.live) {
        const CgroupEntry& entry = window.table.entries[index];
        for (const GroupKind kind : {GroupKind::cgroup, GroupKind::unit, GroupKind::container}) {
            if (!(reader.kinds & group_bit(kind))) continue;
            const GroupKey& key = group_key_of(entry, kind);
            if (key.directory.empty()) continue;
            const std::string name = cgroup_directory_key(entry.cgroup.from, key.directory);
            if (window.window.contains(name)) continue;
            read_directory(reader, window, entry.cgroup.from, key.directory, name);
        }
    }
    for (auto it = reader.readings.begin(); it != reader.readings.end();) {
        if (it->second.seen == reader.generation) {
            ++it;
            continue;
        }
        release(reader, it->second.io_fd);
        release(reader, it->second.blkio_fd);
        release(reader, it->second.pressure_fd);
        it = reader.readings.erase(it);
    }
}

}  // namespace

std::string cgroup_directory_key(CgroupHierarchy from, const std::string& directory) {
    std::string key(1, static_cast<char>('0' + static_cast<int>(from)));
    return key + directory;
}

CgroupEntry cgroup_entry_of(const ProcessCgroup& cgroup, std::string_view container_name) {
    CgroupEntry entry;
    entry.cgroup = cgroup;
    entry.self = cgroup_group(cgroup.path);
    entry.unit = unit_group(cgroup.path);
    entry.container = container_group(container_of(cgroup.path), container_name);
    return entry;
}

const GroupKey& group_key_of(const CgroupEntry& entry, GroupKind kind) {
    if (kind == GroupKind::unit) return entry.unit;
    if (kind == GroupKind::container) return entry.container;
    return entry.self;
}

CgroupReader::~CgroupReader() { cgroups_close(*this); }

void cgroups_close(CgroupReader& reader) {
    for (auto& entry : reader.readings) {
        release(reader, entry.second.io_fd);
        release(reader, entry.second.blkio_fd);
        release(reader, entry.second.pressure_fd);
    }
    reader.readings.clear();
}

void cgroups_begin(CgroupReader& reader, GroupWindow& window, const ProcReader& processes) {
    reader.by_serial.clear();
    cgroups_close(reader);
    reader.docker_names.clear();
    reader.bottom.clear();
    reader.checked.clear();
    reader.mounts = CgroupMounts{};
    read_cgroup_mounts(reader.proc_root, reader.host, reader.mounts);
    read_bottom_device_numbers(reader.sys_root, reader.bottom);
    reset_table(reader, window);
    take_processes(reader, window, processes);
    read_directories(reader, window);
}

void cgroups_window(CgroupReader& reader, GroupWindow& window, const ProcReader& processes) {
    if (window.table.entries.empty()) reset_table(reader, window);
    take_processes(reader, window, processes);
    read_directories(reader, window);
}

uint32_t cgroup_of(const CgroupReader& reader, uint64_t serial) {
    const auto it = reader.by_serial.find(serial);
    return it == reader.by_serial.end() ? 0 : it->second.cgroup;
}
