// SPDX-License-Identifier: MIT
#pragma once
// A cgroup's bytes per device: cgroup v2's io.stat ("8:0 rbytes=N
// wbytes=N rios=N ...") and cgroup v1's blkio.throttle.io_service_bytes
// ("8:0 Read N", "8:0 Write N", ...). Only devices at the bottom of their
// stack count, as for the whole-disk figure: a partition's bytes are in its
// disk's line, and a dm or md device's bytes again in the disks below it.
// Pure but for the device lookup in /sys/block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One device's bytes as the file gives them, since the cgroup began.
struct DeviceBytes {
    uint64_t device = 0;  // major << 32 | minor
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;

    bool operator==(const DeviceBytes&) const = default;
};

uint64_t device_number(uint32_t major, uint32_t minor);

// "MAJ:MIN" as a device number; false for anything else.
bool parse_device_number(std::string_view text, uint64_t& device);

// The devices of io.stat, in file order, each once (a device named again
// takes the later line). A line without a device number, without rbytes
// or wbytes, or with a value that is not a decimal number is skipped.
std::vector<DeviceBytes> parse_io_stat(std::string_view content);

// The devices of a blkio io_service_bytes file, from their Read and Write
// lines; the other lines (Sync, Async, Discard, Total) are skipped.
std::vector<DeviceBytes> parse_blkio_service_bytes(std::string_view content);

// The device numbers (from each entry's dev file) of the /sys/block
// entries at the bottom of their stack, sorted; false when <sys>/block
// cannot be read.
bool read_bottom_device_numbers(const std::string& sys_root, std::vector<uint64_t>& devices);

struct MovedBytes {
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
};

// Bytes from before to after, over the devices in bottom (sorted) present
// in both readings; a counter that went back moves nothing.
MovedBytes bottom_bytes_moved(const std::vector<DeviceBytes>& before, const std::vector<DeviceBytes>& after,
                              const std::vector<uint64_t>& bottom);

// Whether any counter of a bottom device is above 0: v1 counts nothing
// until a throttle rule switched its counting on.
bool counts_anything(const std::vector<DeviceBytes>& lines, const std::vector<uint64_t>& bottom);
