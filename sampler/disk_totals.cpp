// SPDX-License-Identifier: MIT
#include "sampler/disk_totals.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

// diskstats counts sectors of 512 bytes whatever the device's own block
// size.
constexpr uint64_t kSectorBytes = 512;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Compares a with the room left above b, because a + b would already have wrapped by the time it
// could be tested.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Tested by division before multiplying, so a product past 64 bits becomes kMax instead of a small
// wrapped number.
uint64_t sectors_to_bytes(uint64_t sectors) { return sectors > kMax / kSectorBytes ? kMax : sectors * kSectorBytes; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The fields are views into line and are valid only as long as its text is.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_blank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        // Trailing blanks end the inner loops with start at the end of the line; the test keeps an
        // empty field from being added.
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

bool parse_decimal(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Checked before the multiplication. The maximum ends in 5: with 1844674407370955161 read
        // so far, a digit 5 gives a limit of exactly that value and passes, while a 6 lowers the
        // limit by one and is refused.
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Fields 1, 2 and 4 to 10 are numbers; the name is field 3.
bool parse_line(std::string_view line, DiskstatsLine& parsed) {
    const std::vector<std::string_view> fields = split_fields(line);
    // More than ten fields are accepted and the rest ignored, since newer kernels append columns.
    if (fields.size() < 10) return false;
    uint64_t numbers[10] = {};
    // Unused columns are checked too, so a garbled line is dropped whole instead of giving
    // plausible sectors.
    for (std::size_t i = 0; i < 10; ++i)
        if (i != 2 && !parse_decimal(fields[i], numbers[i])) return false;
    parsed.name = std::string(fields[2]);
    parsed.read_sectors = numbers[5];
    parsed.write_sectors = numbers[9];
    return true;
}

bool read_whole_file(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[8192];
    bool ok = true;
    // Reads until end of file, as procfs files report no useful size. Content is appended to what
    // the caller passed, and after an error the part read so far stays in it.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// A slaves/ directory that is missing counts as empty: nothing lies below.
bool has_slaves(const std::string& device_dir) {
    DIR* dir = ::opendir((device_dir + "/slaves").c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool read_bottom_devices(const std::string& sys_root, std::vector<std::string>& bottom) {
    const std::string block = sys_root + "/block";
    DIR* dir = ::opendir(block.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || is_virtual_block_device(name)) continue;
        // For a mapping dm-0 built on sda, dm-0 has an entry in slaves/ and is dropped while sda
        // stays, so a byte passing through both counts once.
        if (!has_slaves(block + "/" + name)) bottom.push_back(name);
    }
    ::closedir(dir);
    // count_bottom_devices searches this list with binary_search, which needs it sorted.
    std::sort(bottom.begin(), bottom.end());
    return true;
}

namespace {

// sysfs spells a "/" of a device name (cciss/c0d0) as "!".
std::string sysfs_name(const std::string& name) {
    std::string spelled = name;
    std::replace(spelled.begin(), spelled.end(), '/', '!');
    return spelled;
}

const DiskstatsLine* find_device(const DiskTotals& totals, const DiskstatsLine& device, std::size_t hint) {
    // Two readings usually list the same devices in the same order, so the same position is tried
    // first; the full search covers lists that shifted.
    if (hint < totals.devices.size() && totals.devices[hint].name == device.name) return &totals.devices[hint];
    for (const DiskstatsLine& candidate : totals.devices)
        if (candidate.name == device.name) return &candidate;
    return nullptr;
}

// 100 then 140 gives 40; 100 then 40 gives 0, where plain unsigned subtraction would give a huge
// number.
uint64_t forward(uint64_t before, uint64_t after) { return after >= before ? after - before : 0; }

}  // namespace

std::vector<DiskstatsLine> parse_diskstats(std::string_view content) {
    std::vector<DiskstatsLine> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        if (end == std::string_view::npos) end = content.size();
        DiskstatsLine line;
        if (parse_line(content.substr(at, end - at), line)) lines.push_back(std::move(line));
        // After a last line without a line feed this is one past the size, which ends the loop.
        at = end + 1;
    }
    return lines;
}

bool is_virtual_block_device(std::string_view name) {
    for (std::string_view prefix : {"loop", "ram", "zram"}) {
        // The name must be longer than the prefix, as all_of is true for an empty rest and would
        // accept a bare "loop". "ram0" matches, "ramdisk" does not.
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = name.substr(prefix.size());
        if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    }
    return false;
}

DiskTotals count_bottom_devices(const std::vector<DiskstatsLine>& lines, const std::vector<std::string>& bottom) {
    DiskTotals totals;
    totals.known = true;
    for (const DiskstatsLine& line : lines) {
        // Partitions drop out here: sda1 is not a direct entry of <sys>/block, so it is never in
        // bottom. The name is converted first because bottom holds the sysfs spelling.
        if (!std::binary_search(bottom.begin(), bottom.end(), sysfs_name(line.name))) continue;
        totals.devices.push_back(line);
        totals.read_bytes = saturating_add(totals.read_bytes, sectors_to_bytes(line.read_sectors));
        totals.write_bytes = saturating_add(totals.write_bytes, sectors_to_bytes(line.write_sectors));
    }
    return totals;
}

DiskTotals read_disk_totals(const std::string& proc_root, const std::string& sys_root) {
    std::string content;
    std::vector<std::string> bottom;
    // Both sources are needed; the empty result returned otherwise has known false, which tells it
    // apart from disks that moved nothing.
    if (!read_whole_file(proc_root + "/diskstats", content) || !read_bottom_devices(sys_root, bottom)) return {};
    return count_bottom_devices(parse_diskstats(content), bottom);
}

DiskMoved disk_bytes_moved(const DiskTotals& before, const DiskTotals& after) {
    DiskMoved moved;
    moved.known = before.known && after.known;
    if (!moved.known) return moved;
    for (std::size_t i = 0; i < after.devices.size(); ++i) {
        const DiskstatsLine& now = after.devices[i];
        const DiskstatsLine* then = find_device(before, now, i);
        // The counters of a newly seen device cover time before this interval, so without an
        // earlier value they say nothing about it.
        if (then == nullptr) continue;
        // Subtracts sectors per device before converting, so saturated byte totals cannot hide a
        // difference: 1000 then 1008 sectors gives 8 * 512 = 4096 bytes.
        moved.read_bytes =
            saturating_add(moved.read_bytes, sectors_to_bytes(forward(then->read_sectors, now.read_sectors)));
        moved.write_bytes =
            saturating_add(moved.write_bytes, sectors_to_bytes(forward(then->write_sectors, now.write_sectors)));
    }
    return moved;
}

uint64_t moved_bytes(const DiskMoved& moved) { return saturating_add(moved.read_bytes, moved.write_bytes); }
