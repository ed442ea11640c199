// SPDX-License-Identifier: MIT
// The diskstats parser on any bytes: what it keeps must read back the same
// when written out again, cutting the text at a line end must not change
// what is found, and two equal readings must have moved nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sampler/disk_totals.h"

namespace {

bool same(const std::vector<DiskstatsLine>& a, const std::vector<DiskstatsLine>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].read_sectors != b[i].read_sectors ||
            a[i].write_sectors != b[i].write_sectors)
            return false;
    return true;
}

std::string written_out(const std::vector<DiskstatsLine>& lines) {
    std::string text;
    for (const DiskstatsLine& l : lines)
        text += "1 2 " + l.name + " 0 0 " + std::to_string(l.read_sectors) + " 0 0 0 " +
                std::to_string(l.write_sectors) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<DiskstatsLine> lines = parse_diskstats(text);
    for (const DiskstatsLine& l : lines)
        if (l.name.empty() || l.name.find_first_of(" \t\n\r\v\f") != std::string::npos) std::abort();
    if (!same(parse_diskstats(written_out(lines)), lines)) std::abort();
    // Cut after the line end nearest the middle: the halves add up.
    const std::size_t cut = text.find('\n', size / 2);
    if (cut != std::string_view::npos) {
        std::vector<DiskstatsLine> halves = parse_diskstats(text.substr(0, cut + 1));
        const std::vector<DiskstatsLine> rest = parse_diskstats(text.substr(cut + 1));
        halves.insert(halves.end(), rest.begin(), rest.end());
        if (!same(halves, lines)) std::abort();
    }
    std::vector<std::string> bottom;
    for (const DiskstatsLine& l : lines) bottom.push_back(l.name);
    std::sort(bottom.begin(), bottom.end());
    const DiskTotals totals = count_bottom_devices(lines, bottom);
    if (moved_bytes(disk_bytes_moved(totals, totals)) != 0) std::abort();
    return 0;
}
