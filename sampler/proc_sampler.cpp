// SPDX-License-Identifier: MIT
#include "sampler/proc_sampler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "sampler/proc_reader.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What "%llu" accepts after the label: blanks, a sign, decimal digits.
// Overflow gives the largest value and a minus sign negates, as strtoull.
bool scan_unsigned(const char* p, uint64_t& value) {
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!is_digit(*p)) return false;
    uint64_t v = 0;
    bool overflow = false;
    for (; is_digit(*p); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        v = v * 10 + digit;
    }
    if (overflow) value = std::numeric_limits<uint64_t>::max();
    else value = negative ? 0 - v : v;
    return true;
}

}  // namespace

void ProcIoParser::feed(const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t room = sizeof line - 1 - length;
        const void* newline = std::memchr(data, '\n', std::min(size, room));
        const std::size_t take = newline ? static_cast<const char*>(newline) - data + 1 : std::min(size, room);
        std::memcpy(line + length, data, take);
        length += take;
        data += take;
        size -= take;
        if (newline || length == sizeof line - 1) finish();
    }
}

void ProcIoParser::finish() {
    if (length == 0) return;
    line[length] = '\0';
    length = 0;
    // Only lines that begin with the label count; a repeated line wins and
    // an unparsable number keeps what was there.
    if (std::strncmp(line, "read_bytes:", 11) == 0) scan_unsigned(line + 11, values.read_bytes);
    else if (std::strncmp(line, "write_bytes:", 12) == 0) scan_unsigned(line + 12, values.write_bytes);
    else if (std::strncmp(line, "cancelled_write_bytes:", 22) == 0)
        scan_unsigned(line + 22, values.cancelled_write_bytes);
}

ProcIoValues parse_proc_io(const char* data, std::size_t size) {
    ProcIoParser parser;
    parser.feed(data, size);
    parser.finish();
    return parser.values;
}

bool read_proc_io(int pid, ProcIoValues& values, const std::string& proc_root) {
    const int dir_fd = ::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    const std::string leaf = std::to_string(pid) + "/io";
    const int fd = ::openat(dir_fd, leaf.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(dir_fd);
    if (fd < 0) return false;
    ProcIoValues read;
    const bool ok = read_io_counters(fd, read);
    ::close(fd);
    if (ok) values = read;
    return ok;
}

std::string read_proc_comm(int pid, const std::string& proc_root) {
    const int dir_fd = ::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return "?";
    std::string name = read_comm_at(dir_fd, pid);
    ::close(dir_fd);
    return name;
}

timespec window_to_timespec(double window) {
    timespec sleep_for{0, 0};
    if (!(window > 0)) return sleep_for;
    constexpr time_t max_seconds = std::numeric_limits<time_t>::max();
    // The double nearest to the largest time_t is one above it.
    if (window >= static_cast<double>(max_seconds)) {
        sleep_for.tv_sec = max_seconds;
        return sleep_for;
    }
    sleep_for.tv_sec = static_cast<time_t>(window);
    const double nanoseconds = (window - static_cast<double>(sleep_for.tv_sec)) * 1e9;
    sleep_for.tv_nsec = std::clamp(static_cast<long>(nanoseconds), 0L, 999999999L);
    return sleep_for;
}

SampleResult take_sample(double window, std::vector<SampleRecord>& table, const std::string& proc_root) {
    // Storage kept from one sample of this thread to the next; descriptors
    // are not.
    thread_local ProcReader reader;
    const SampleResult first = reader.baseline(proc_root);
    if (!first.ok) return first;
    const timespec sleep_for = window_to_timespec(window);
    ::nanosleep(&sleep_for, nullptr);
    // Processes started during the window are not sampled: no new listing.
    const SampleResult result = reader.next(table, ProcReader::Scope::kept_only);
    reader.close();
    return result;
}

SampleResult take_sample(double window, const std::string& proc_root) {
    return take_sample(window, sample_table, proc_root);
}

