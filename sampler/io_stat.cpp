// SPDX-License-Identifier: MIT
#include "sampler/io_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "sampler/disk_totals.h"
#include "sampler/saturating.h"
#include "sampler/text_lines.h"

namespace {

// Reads per-device byte counters from the text of io.stat and of v1's blkio file, and works out
// what moved between two readings. Each device is known by one 64-bit number made from
// "major:minor", so counters can be matched with the devices listed under sys_root.
// read_bottom_device_numbers gives the sorted list by which bottom_bytes_moved and counts_anything
// choose the devices that count. A line that does not parse is skipped and the rest of the text is
// still used.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Takes digits only: no sign, space or empty text. On failure value may hold the digits read so
// far, so callers must drop it.
bool parse_decimal(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since the product would wrap. For a last digit of 5 the limit
        // is 1844674407370955161, so 18446744073709551615 passes and 18446744073709551616 is
        // refused.
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool parse_u32(std::string_view text, uint32_t& value) {
    uint64_t wide = 0;
    // Checked while still wide: cast first, 4294967296 would become 0.
    if (!parse_decimal(text, wide) || wide > std::numeric_limits<uint32_t>::max()) return false;
    value = static_cast<uint32_t>(wide);
    return true;
}

// The next word of line, separated by spaces; empty at its end.
std::string_view next_word(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    // For the last word end is npos, which substr accepts but remove_prefix does not, so the
    // length is used instead.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return word;
}

// Needs both rbytes and wbytes: "8:0 rbytes=4096 wbytes=0 rios=1" is taken, while "8:0" alone is
// refused. Other keys are ignored but must still have an "=".
bool parse_io_stat_line(std::string_view line, DeviceBytes& device) {
    if (!parse_device_number(next_word(line), device.device)) return false;
    bool read = false, written = false;
    for (std::string_view word = next_word(line); !word.empty(); word = next_word(line)) {
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view key = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        if (key == "rbytes") read = parse_decimal(value, device.read_bytes);
        else if (key == "wbytes") written = parse_decimal(value, device.write_bytes);
        // Fails at once, so that a later good value for the same key cannot hide a bad one.
        if ((key == "rbytes" && !read) || (key == "wbytes" && !written)) return false;
    }
    return read && written;
}

// The reference holds until the next new device is added, which can move the entries.
DeviceBytes& device_entry(std::vector<DeviceBytes>& devices, uint64_t number) {
    for (DeviceBytes& device : devices)
        if (device.device == number) return device;
    devices.push_back(DeviceBytes{number, 0, 0});
    return devices.back();
}

bool read_small_file(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[64];
    // One read is enough for a "major:minor" line: two 32-bit numbers, a colon and a newline take
    // at most 22 bytes.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return false;
    content.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

// A counter that went back, say from 500 to 200, gives 0 instead of wrapping to a huge figure.
uint64_t forward(uint64_t before, uint64_t after) { return after >= before ? after - before : 0; }

const DeviceBytes* find_device(const std::vector<DeviceBytes>& devices, uint64_t number) {
    for (const DeviceBytes& device : devices)
        if (device.device == number) return &device;
    return nullptr;
}

// bottom must be in ascending order, or the binary search misses devices.
bool is_bottom(const std::vector<uint64_t>& bottom, uint64_t device) {
    return std::binary_search(bottom.begin(), bottom.end(), device);
}

}  // namespace

// The major fills the upper 32 bits, so no two pairs collide: 8:16 gives 34359738384. The cast
// comes before the shift to keep those bits.
uint64_t device_number(uint32_t major, uint32_t minor) { return static_cast<uint64_t>(major) << 32 | minor; }

// device is written only on success. Text after a second colon, as in "8:0:1", fails as a minor.
bool parse_device_number(std::string_view text, uint64_t& device) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    uint32_t major = 0, minor = 0;
    if (!parse_u32(text.substr(0, colon), major) || !parse_u32(text.substr(colon + 1), minor)) return false;
    device = device_number(major, minor);
    return true;
}

std::vector<DeviceBytes> parse_io_stat(std::string_view content) {
    std::vector<DeviceBytes> devices;
    for_each_line(content, [&](std::string_view line) {
        DeviceBytes device;
        // A second line for the same device replaces the first; the two are not added.
        if (parse_io_stat_line(line, device)) device_entry(devices, device.device) = device;
    });
    return devices;
}

std::vector<DeviceBytes> parse_blkio_service_bytes(std::string_view content) {
    std::vector<DeviceBytes> devices;
    for_each_line(content, [&](std::string_view line) {
        uint64_t number = 0, value = 0;
        if (!parse_device_number(next_word(line), number)) return;
        const std::string_view op = next_word(line);
        // The value is taken off the line before the check that nothing follows it. Lines with
        // another operation are passed over.
        if ((op != "Read" && op != "Write") || !parse_decimal(next_word(line), value) || !line.empty()) return;
        // Looked up only once the line is known to be good, so a bad one leaves no zeroed device.
        // Read and Write lines of a device fill the same entry.
        DeviceBytes& device = device_entry(devices, number);
        (op == "Read" ? device.read_bytes : device.write_bytes) = value;
    });
    return devices;
}

bool read_bottom_device_numbers(const std::string& sys_root, std::vector<uint64_t>& devices) {
    std::vector<std::string> names;
    if (!read_bottom_devices(sys_root, names)) return false;
    for (const std::string& name : names) {
        std::string text;
        uint64_t number = 0;
        // A device whose number cannot be read is left out; only a failure to list the devices
        // makes the call fail.
        if (!read_small_file(sys_root + "/block/" + name + "/dev", text)) continue;
        // parse_decimal would refuse the newline as part of the minor.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (parse_device_number(text, number)) devices.push_back(number);
    }
    std::sort(devices.begin(), devices.end());
    return true;
}

MovedBytes bottom_bytes_moved(const std::vector<DeviceBytes>& before, const std::vector<DeviceBytes>& after,
                              const std::vector<uint64_t>& bottom) {
    MovedBytes moved;
    for (const DeviceBytes& now : after) {
        if (!is_bottom(bottom, now.device)) continue;
        const DeviceBytes* then = find_device(before, now.device);
        // With no earlier counter to subtract, the device's whole total would pass for bytes moved
        // in the span.
        if (then == nullptr) continue;
        moved.read_bytes = add_saturating(moved.read_bytes, forward(then->read_bytes, now.read_bytes));
        moved.write_bytes = add_saturating(moved.write_bytes, forward(then->write_bytes, now.write_bytes));
    }
    return moved;
}

bool counts_anything(const std::vector<DeviceBytes>& lines, const std::vector<uint64_t>& bottom) {
    return std::any_of(lines.begin(), lines.end(), [&](const DeviceBytes& device) {
        return is_bottom(bottom, device.device) && (device.read_bytes != 0 || device.write_bytes != 0);
    });
}
