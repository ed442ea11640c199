// SPDX-License-Identifier: MIT
#include "sampler/proc_sampler.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <limits.h>
#include <unistd.h>

std::vector<SampleRecord> sample_table;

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

// Sum of two counts that cannot wrap round to a small number.
uint64_t add_saturating(uint64_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

// "<root>/<pid>/<leaf>" built in place; the root part is written once.
struct ProcPath {
    char text[PATH_MAX];
    std::size_t root_length = 0;
    bool usable = false;

    explicit ProcPath(const std::string& root) {
        usable = root.size() + 32 < sizeof text;
        if (!usable) return;
        std::memcpy(text, root.data(), root.size());
        root_length = root.size();
        text[root_length++] = '/';
    }

    const char* with(int pid, const char* leaf) {
        char digits[16];
        int count = 0;
        long long value = pid;
        const bool negative = value < 0;
        if (negative) value = -value;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        std::size_t at = root_length;
        if (negative) text[at++] = '-';
        while (count > 0) text[at++] = digits[--count];
        text[at++] = '/';
        const std::size_t leaf_length = std::strlen(leaf);
        std::memcpy(text + at, leaf, leaf_length + 1);
        return text;
    }
};

// errno of a failed open is left for the caller: gone and refused differ.
bool read_io_at(ProcPath& path, int pid, ProcIoValues& values) {
    if (!path.usable) return false;
    const int fd = ::open(path.with(pid, "io"), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ProcIoParser parser;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        parser.feed(buffer, static_cast<std::size_t>(got));
        // A /proc file hands over everything it has in one read when the
        // buffer is large enough, so a short read is the end.
        if (static_cast<std::size_t>(got) < sizeof buffer) break;
    }
    ::close(fd);
    parser.finish();
    values = parser.values;
    return true;
}

void read_comm_at(ProcPath& path, int pid, char (&comm)[256]) {
    const int fd = path.usable ? ::open(path.with(pid, "comm"), O_RDONLY | O_CLOEXEC) : -1;
    ssize_t got = -1;
    if (fd >= 0) {
        got = ::read(fd, comm, sizeof comm - 1);
        ::close(fd);
    }
    if (got <= 0) {
        std::memcpy(comm, "?", 2);
        return;
    }
    // One line only, without its line feed; a NUL byte ends the name too.
    comm[got] = '\0';
    comm[std::strcspn(comm, "\n")] = '\0';
}

struct FirstReading {
    int pid[max_sampled_processes];
    ProcIoValues values[max_sampled_processes];
    int count = 0;
    int listed = 0;
    int refused = 0;
};

// Permission is refused for another user's process; ENOENT and ESRCH mean
// the process is gone, which is not a refusal.
bool is_refusal(int error) { return error == EACCES || error == EPERM; }

void read_first(DIR* dir, ProcPath& path, FirstReading& first) {
    while (const dirent* entry = ::readdir(dir)) {
        if (first.count >= max_sampled_processes) break;
        if (!is_digit(entry->d_name[0])) continue;
        ++first.listed;
        const int pid = static_cast<int>(std::strtol(entry->d_name, nullptr, 10));
        errno = 0;
        if (read_io_at(path, pid, first.values[first.count])) first.pid[first.count++] = pid;
        else if (is_refusal(errno)) ++first.refused;
    }
}

uint64_t read_second(ProcPath& path, const FirstReading& first) {
    uint64_t total = 0;
    for (int i = 0; i < first.count; ++i) {
        ProcIoValues now;
        if (!read_io_at(path, first.pid[i], now)) continue;
        const ProcIoValues& before = first.values[i];
        SampleRecord record;
        std::memset(&record, 0, sizeof record);
        record.pid = first.pid[i];
        // A reused pid or a counter that went back moves nothing.
        record.read_delta = now.read_bytes > before.read_bytes ? now.read_bytes - before.read_bytes : 0;
        record.write_delta = now.write_bytes > before.write_bytes ? now.write_bytes - before.write_bytes : 0;
        total = add_saturating(total, record_bytes(record));
        read_comm_at(path, record.pid, record.comm);
        append_record(record);
    }
    return total;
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
}

ProcIoValues parse_proc_io(const char* data, std::size_t size) {
    ProcIoParser parser;
    parser.feed(data, size);
    parser.finish();
    return parser.values;
}

bool read_proc_io(int pid, ProcIoValues& values, const std::string& proc_root) {
    ProcPath path(proc_root);
    return read_io_at(path, pid, values);
}

void read_proc_comm(int pid, char (&comm)[256], const std::string& proc_root) {
    ProcPath path(proc_root);
    read_comm_at(path, pid, comm);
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

SampleResult take_sample(double window, const std::string& proc_root) {
    SampleResult result;
    DIR* dir = ::opendir(proc_root.c_str());
    if (!dir) {
        result.error_code = errno;
        return result;
    }
    ProcPath path(proc_root);
    // Fixed slots for the first reading: no allocation per process.
    static_assert(sizeof(FirstReading) < 128 * 1024, "first reading fits the stack");
    FirstReading first;
    read_first(dir, path, first);
    ::closedir(dir);

    const timespec sleep_for = window_to_timespec(window);
    ::nanosleep(&sleep_for, nullptr);

    sample_table.clear();
    result.total = read_second(path, first);
    sort_sample_table();
    result.ok = true;
    result.processes_sampled = first.count;
    result.processes_listed = first.listed;
    result.processes_refused = first.refused;
    return result;
}

uint64_t record_bytes(const SampleRecord& record) { return add_saturating(record.read_delta, record.write_delta); }

int compare_records(const SampleRecord& a, const SampleRecord& b) {
    const uint64_t sa = record_bytes(a);
    const uint64_t sb = record_bytes(b);
    if (sa < sb) return 1;
    if (sa > sb) return -1;
    return 0;
}

void append_record(const SampleRecord& record) {
    if (sample_table.capacity() == 0) sample_table.reserve(64);
    else if (sample_table.size() == sample_table.capacity()) sample_table.reserve(2 * sample_table.capacity());
    sample_table.push_back(record);
}

void sort_sample_table() {
    std::sort(sample_table.begin(), sample_table.end(),
              [](const SampleRecord& a, const SampleRecord& b) { return compare_records(a, b) < 0; });
}
