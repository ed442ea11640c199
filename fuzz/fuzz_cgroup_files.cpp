// SPDX-License-Identifier: MIT
// The cgroup files on any bytes: /proc/<pid>/cgroup, the mount table,
// io.stat and blkio's counters, and the names made of a path. Nothing
// crashes, a chosen path is absolute, a unit's or container's directory
// is a prefix of its path, and a reading moves nothing against itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sampler/cgroup_names.h"
#include "sampler/cgroup_paths.h"
#include "sampler/io_stat.h"

namespace {

void check_prefix(const GroupKey& key, const std::string& path) {
    if (!key.directory.empty() && path.compare(0, key.directory.size(), key.directory) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ProcessCgroup cgroup = parse_process_cgroup(text);
    if (cgroup.from != CgroupHierarchy::none && (cgroup.path.empty() || cgroup.path.front() != '/')) std::abort();
    if (cgroup.from != CgroupHierarchy::none) {
        check_prefix(unit_group(cgroup.path), cgroup.path);
        check_prefix(container_group(container_of(cgroup.path), ""), cgroup.path);
    }
    const CgroupMounts mounts = parse_cgroup_mounts(text);
    if (mounts.v2.found) cgroup_directory(mounts.v2, cgroup.path);
    std::vector<uint64_t> bottom;
    for (const std::vector<DeviceBytes>& lines : {parse_io_stat(text), parse_blkio_service_bytes(text)}) {
        for (const DeviceBytes& line : lines) bottom.push_back(line.device);
        std::sort(bottom.begin(), bottom.end());
        const MovedBytes moved = bottom_bytes_moved(lines, lines, bottom);
        if (moved.read_bytes != 0 || moved.write_bytes != 0) std::abort();
    }
    return 0;
}
