// SPDX-License-Identifier: MIT
#include "sampler/disk_totals_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole file from offset 0 into content; false on an error.
bool read_from_start(int fd, std::string& content) {
    // Empties the text but normally keeps its memory, so repeated reads rarely allocate.
    content.clear();
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread takes the offset explicitly and leaves the descriptor's own position alone, so the
        // next call can start at 0 without a seek.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        content.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

bool same_names(const std::vector<DiskstatsLine>& lines, const std::vector<std::string>& names) {
    if (lines.size() != names.size()) return false;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].name != names[i]) return false;
    return true;
}

}  // namespace

DiskTotals DiskTotalsReader::read() {
    if (diskstats_fd < 0) diskstats_fd = ::open((proc_root + "/diskstats").c_str(), O_RDONLY | O_CLOEXEC);
    if (diskstats_fd < 0) return {};
    if (!read_from_start(diskstats_fd, content)) {
        // Drops the descriptor and the remembered stack, so the next call opens the file anew and
        // looks up the devices again.
        close();
        return {};
    }
    const std::vector<DiskstatsLine> lines = parse_diskstats(content);
    // Names are compared in order, so a mere reordering also causes a new lookup; changed counters
    // alone do not.
    if (!stack_known || !same_names(lines, listed)) {
        bottom.clear();
        stack_known = read_bottom_devices(sys_root, bottom);
        // stack_known is now false, which forces another lookup next time even if the names still
        // equal the old listed.
        if (!stack_known) return {};
        listed.clear();
        for (const DiskstatsLine& line : lines) listed.push_back(line.name);
    }
    return count_bottom_devices(lines, bottom);
}

void DiskTotalsReader::close() {
    if (diskstats_fd >= 0) ::close(diskstats_fd);
    diskstats_fd = -1;
    // Without this a reopened reader would go on using the bottom list from before the close.
    stack_known = false;
}
