// SPDX-License-Identifier: MIT
#include "sampler/pid_births.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>

// Works out which pids appeared between two readings and where /proc lists them. A caller feeds a
// listing's entries to learn_offset in order and then asks pid_offset; a single misfit spoils the
// result for good. Two read_last_pid_at values give pids_given_between its bounds.
void learn_offset(PidOffset& learned, int32_t pid, int64_t d_off) {
    if (learned.previous_pid >= 0) {
        // The previous entry's d_off is this entry's position.
        const int64_t offset = learned.previous_off - pid;
        // For example, a d_off of 268 followed by pid 12 gives offset 256, which later entries
        // must repeat.
        if (pid <= learned.previous_pid || offset < 0) learned.consistent = false;
        else if (learned.offset < 0) learned.offset = offset;
        else if (offset != learned.offset) learned.consistent = false;
    }
    learned.previous_pid = pid;
    learned.previous_off = d_off;
}

int64_t pid_offset(const PidOffset& learned) { return learned.consistent ? learned.offset : -1; }

std::vector<PidRange> pids_given_between(int32_t before, int32_t now) {
    constexpr int32_t end = std::numeric_limits<int32_t>::max();
    if (now == before) return {};
    if (now > before) return {{before + 1, now}};
    std::vector<PidRange> ranges;
    // At the top of the range nothing lies above, and before + 1 would overflow. Otherwise 32760
    // to 5 gives 32761 to the end, then 1 to 5.
    if (before < end) ranges.push_back({before + 1, end});
    ranges.push_back({1, now});
    return ranges;
}

namespace {

// Up to size bytes of a small file below the root, as text.
std::string read_small(int dir_fd, const char* path) {
    const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

int32_t number_of(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 0 && value <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(value) : -1;
}

}  // namespace

int32_t read_last_pid_at(int dir_fd) {
    char self[32];
    const ssize_t length = ::readlinkat(dir_fd, "self", self, sizeof self - 1);
    if (length <= 0) return -1;
    // readlinkat adds no terminator.
    self[length] = '\0';
    // A "self" that is not a number gives -1, which matches no pid.
    if (number_of(self) != static_cast<int32_t>(::getpid())) return -1;
    return number_of(read_small(dir_fd, "sys/kernel/ns_last_pid"));
}
