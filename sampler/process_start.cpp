// SPDX-License-Identifier: MIT
#include "sampler/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sampler/cgroup_paths.h"

namespace {

// A stat line is some 300 bytes; the name is at most 64 in any kernel.
constexpr std::size_t kStatBytes = 1024;

std::string read_small(int dir_fd, const std::string& path) {
    const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(kStatBytes, '\0');
    ssize_t got = 0;
    do {
        // A single read is enough for these short files; only an interrupted one is repeated.
        // Anything past kStatBytes would be cut off.
        got = ::read(fd, text.data(), text.size());
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // A failed read returns -1, which must become 0 before it is used as a size.
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

}  // namespace

std::optional<uint64_t> parse_stat_start_time(std::string_view stat) {
    // Searching from the end keeps a name such as "a) b" from shifting the count of fields.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After ") " comes field 3 (the state); field 22 is 19 fields on.
    std::string_view rest = stat.substr(close + 1);
    for (int field = 3; field <= 22; ++field) {
        // Exactly one space must precede each field; a second one would make the next word empty
        // and reject the line.
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = rest.find_first_of(" \n");
        const std::string_view word = rest.substr(0, end);
        if (word.empty()) return std::nullopt;
        if (field == 22) {
            uint64_t value = 0;
            for (const char c : word) {
                const auto digit = static_cast<uint64_t>(c - '0');
                // Tests for overflow before multiplying: after 1844674407370955161 a final 5 still
                // fits and gives UINT64_MAX, while a 6 is rejected.
                if (c < '0' || c > '9' || value > (UINT64_MAX - digit) / 10) return std::nullopt;
                value = value * 10 + digit;
            }
            return value;
        }
        rest.remove_prefix(word.size());
    }
    return std::nullopt;
}

std::optional<uint64_t> read_start_time_at(int dir_fd, int32_t pid) {
    return parse_stat_start_time(read_small(dir_fd, std::to_string(pid) + "/stat"));
}

std::string read_boot_id(const std::string& proc_root) {
    // AT_FDCWD lets proc_root be absolute or relative to the working directory, as no root
    // descriptor is passed in.
    std::string text = read_small(AT_FDCWD, proc_root + "/sys/kernel/random/boot_id");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

std::optional<uint64_t> start_time_of(ProcessFacts& facts, int dir_fd, int32_t pid, uint64_t serial) {
    const auto [it, added] = facts.by_serial.try_emplace(serial);
    if (added) it->second.ticks = read_start_time_at(dir_fd, pid);
    it->second.seen = facts.round;
    return it->second.ticks;
}

std::optional<std::string> cgroup_path_of(ProcessFacts& facts, int dir_fd, int32_t pid, uint64_t serial) {
    ProcessFacts::Entry& entry = facts.by_serial[serial];
    entry.seen = facts.round;
    if (entry.cgroup_read) return entry.cgroup;
    // Set before the read, so a failure is remembered as no path and later asks do not open the
    // file again.
    entry.cgroup_read = true;
    ProcessCgroup cgroup;
    if (read_process_cgroup(dir_fd, pid, cgroup) && cgroup.from != CgroupHierarchy::none) entry.cgroup = cgroup.path;
    return entry.cgroup;
}

void process_facts_next_round(ProcessFacts& facts, uint64_t idle_rounds) {
    ++facts.round;
    // Sweeps only once every idle_rounds rounds, which must not be 0 because it is the divisor
    // here. With 64, the sweep at round 128 drops an entry last seen at 63 (63 + 64 < 128) but
    // keeps one seen at 64, which goes at round 192 if nobody asks for it again.
    if (facts.round % idle_rounds != 0) return;
    std::erase_if(facts.by_serial,
                  [&](const auto& entry) { return entry.second.seen + idle_rounds < facts.round; });
}
