// SPDX-License-Identifier: MIT
#include "sampler/proc_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>

#include "sampler/descriptor_limit.h"

namespace {

// getdents64 hands over as many entries as fit, so one large buffer lists
// thousands of pids per call.
constexpr std::size_t dir_buffer_size = 32 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How opening and reading an io file went: counters, the process gone
// (ENOENT, ESRCH, an unreadable file), the open refused for permission, or
// no descriptor or kernel memory to read it with.
enum class IoRead { ok, gone, refused, exhausted };

// Permission is refused for another user's process; ENOENT and ESRCH mean
// the process is gone, which is not a refusal.
bool is_refusal(int error) { return error == EACCES || error == EPERM; }

// The process is there, but this one cannot read it now: a full descriptor
// table (the process's or the system's) or no kernel memory. Taken for
// "gone", every process would vanish from the report.
bool is_exhaustion(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

uint64_t add_saturating(uint64_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

// "<pid>/<leaf>", relative to the root descriptor.
struct EntryPath {
    char text[32];

    EntryPath(int32_t pid, const char* leaf) {
        char digits[12];
        int count = 0;
        uint32_t value = static_cast<uint32_t>(pid);
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        std::size_t at = 0;
        while (count > 0) text[at++] = digits[--count];
        text[at++] = '/';
        std::memcpy(text + at, leaf, std::strlen(leaf) + 1);
    }
};

// A directory name as a pid: its leading digits, as atoi reads them;
// -1 past the pid range.
int32_t pid_of(const char* name) {
    int64_t value = 0;
    for (; is_digit(*name); ++name) {
        value = value * 10 + (*name - '0');
        if (value > std::numeric_limits<int32_t>::max()) return -1;
    }
    return static_cast<int32_t>(value);
}

// Calls each(pid) for every entry whose name starts with a digit, until it
// returns false. False, with errno, when the listing fails.
template <class Each>
bool for_each_listed(ProcReader& reader, Each&& each) {
    if (!reader.dir_buffer) reader.dir_buffer = std::make_unique_for_overwrite<char[]>(dir_buffer_size);
    char* const buffer = reader.dir_buffer.get();
    for (;;) {
        const ssize_t got = ::getdents64(reader.dir_fd, buffer, dir_buffer_size);
        if (got <= 0) return got == 0;
        for (ssize_t at = 0; at < got;) {
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            if (length == 0) return false;
            const char* name = buffer + at + offsetof(dirent64, d_name);
            if (is_digit(name[0]) && !each(pid_of(name))) return true;
            at += length;
        }
    }
}

// Whether one more descriptor may be kept, raising the soft limit when the
// budget is spent.
bool may_keep(ProcReader& reader) {
    if (reader.kept < reader.budget) return true;
    if (reader.limit_reached) return false;
    const long long wanted = std::max<long long>(2 * (reader.budget + reserved_descriptors), 64);
    const long long budget = raise_descriptor_limit(wanted) - reserved_descriptors;
    if (budget <= reader.budget) reader.limit_reached = true;
    reader.budget = std::max(budget, reader.budget);
    return reader.kept < reader.budget;
}

// Closes entry's kept descriptor, if it holds one.
void release(ProcReader& reader, ProcEntry& entry) {
    if (entry.fd < 0) return;
    ::close(entry.fd);
    entry.fd = entry_reopened;
    --reader.kept;
}

// Gives up one kept descriptor: the latest of the new arrivals, else of
// the first `settled` entries (those already read at this reading).
bool give_up_one(ProcReader& reader, std::size_t settled) {
    auto release_last = [&](auto first, auto last) {
        for (auto it = last; it != first;) {
            if ((--it)->fd < 0) continue;
            release(reader, *it);
            return true;
        }
        return false;
    };
    return release_last(reader.arrivals.begin(), reader.arrivals.end()) ||
           release_last(reader.entries.begin(), reader.entries.begin() + static_cast<std::ptrdiff_t>(settled));
}

// Opens pid's io file. When the descriptor table is full (the rest of the
// program took more than its reserve, or the limit is that low) or kernel
// memory is short, kept descriptors are given up one at a time and kept no
// longer, so every process can still be read; -1 with errno once none is
// left to give up.
int open_io(ProcReader& reader, int32_t pid, std::size_t settled) {
    const EntryPath path(pid, "io");
    for (;;) {
        const int fd = ::openat(reader.dir_fd, path.text, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || !is_exhaustion(errno)) return fd;
        const int error = errno;
        reader.budget = reader.kept - 1;
        reader.limit_reached = true;
        if (!give_up_one(reader, settled)) {
            errno = error;
            return -1;
        }
    }
}

// What errno says of a failed open or read.
IoRead failure_of(int error) {
    if (is_refusal(error)) return IoRead::refused;
    return is_exhaustion(error) ? IoRead::exhausted : IoRead::gone;
}

// A failed read of an open io file is never a refusal: only the open is
// checked for permission.
IoRead failed_read(int error) { return is_exhaustion(error) ? IoRead::exhausted : IoRead::gone; }

// Reads a descriptor just opened for entry.pid; keeps it within the budget.
// errno tells why when the read failed.
IoRead take_first(ProcReader& reader, int fd, ProcEntry& entry, ProcIoValues& values) {
    const bool read = read_io_counters(fd, values);
    const int error = errno;
    if (read && may_keep(reader)) {
        entry.fd = fd;
        ++reader.kept;
        return IoRead::ok;
    }
    ::close(fd);
    entry.fd = entry_reopened;
    errno = error;
    return read ? IoRead::ok : failed_read(error);
}

// Opens and reads entry.pid's io file; a refused open marks the entry.
IoRead open_and_take(ProcReader& reader, ProcEntry& entry, ProcIoValues& values, std::size_t settled) {
    const int fd = open_io(reader, entry.pid, settled);
    if (fd >= 0) return take_first(reader, fd, entry, values);
    const IoRead status = failure_of(errno);
    if (status == IoRead::refused) entry.fd = entry_refused;
    return status;
}

// A pid not held before: opened, and its counters become its baseline.
IoRead admit(ProcReader& reader, int32_t pid, ProcEntry& entry, std::size_t settled) {
    entry = ProcEntry{pid, entry_reopened, 0, 0, reader.next_serial++};
    if (pid < 0) return IoRead::gone;
    ProcIoValues values;
    const IoRead status = open_and_take(reader, entry, values, settled);
    entry.read_bytes = values.read_bytes;
    entry.write_bytes = values.write_bytes;
    return status;
}

// A pid held from the previous reading, read again. Gone or refused, its
// descriptor is closed; errno tells why a read failed.
IoRead reread(ProcReader& reader, ProcEntry& entry, ProcIoValues& now, std::size_t settled) {
    if (entry.fd == entry_refused) return IoRead::refused;
    if (entry.fd == entry_reopened) return open_and_take(reader, entry, now, settled);
    if (read_io_counters(entry.fd, now)) return IoRead::ok;
    const int error = errno;
    release(reader, entry);
    errno = error;
    return failed_read(error);
}

// Appends the record of entry's deltas and makes now its baseline; returns
// the bytes moved. A counter that went back moves nothing.
uint64_t add_row(std::vector<SampleRecord>& table, ProcEntry& entry, const ProcIoValues& now) {
    SampleRecord record{};
    record.pid = entry.pid;
    record.serial = entry.serial;
    record.read_delta = now.read_bytes > entry.read_bytes ? now.read_bytes - entry.read_bytes : 0;
    record.write_delta = now.write_bytes > entry.write_bytes ? now.write_bytes - entry.write_bytes : 0;
    entry.read_bytes = now.read_bytes;
    entry.write_bytes = now.write_bytes;
    table.push_back(std::move(record));
    return record_bytes(table.back());
}

// Room for every row at once: no copies while filling, and the spare
// capacity is never touched, so it costs no memory.
void reserve_rows(std::vector<SampleRecord>& table, std::size_t rows) {
    if (table.capacity() < rows) table.reserve(rows + rows / 4);
}

// Busy records first, ranked, each with its name; the idle rest keeps
// empty names and needs no sorting.
void rank_and_name(std::vector<SampleRecord>& table, int dir_fd) {
    const auto busy_end =
        std::partition(table.begin(), table.end(), [](const SampleRecord& r) { return record_bytes(r) != 0; });
    std::sort(table.begin(), busy_end,
              [](const SampleRecord& a, const SampleRecord& b) { return compare_records(a, b) < 0; });
    for (auto it = table.begin(); it != busy_end; ++it) it->comm = read_comm_at(dir_fd, it->pid);
}

void tally(SampleResult& counts, IoRead status) {
    if (status == IoRead::ok) ++counts.processes_sampled;
    else if (status == IoRead::refused) ++counts.processes_refused;
}

// Room for the whole first reading at once, so it is not copied while it
// grows. A directory's link count is its subdirectories and two on most
// file systems, and on procfs a few more than the processes.
void reserve_entries(ProcReader& reader) {
    struct stat info{};
    if (::fstat(reader.dir_fd, &info) != 0) return;
    const std::size_t links = static_cast<std::size_t>(info.st_nlink);
    if (reader.entries.capacity() < links) reader.entries.reserve(links + links / 8);
}

// Sorts the entries by pid when the listing was not in pid order (procfs
// lists in pid order; other trees need not), dropping repeated pids.
void order_entries(ProcReader& reader) {
    auto by_pid = [](const ProcEntry& a, const ProcEntry& b) { return a.pid < b.pid; };
    std::vector<ProcEntry>& entries = reader.entries;
    if (!std::is_sorted(entries.begin(), entries.end(), by_pid)) std::sort(entries.begin(), entries.end(), by_pid);
    std::size_t w = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (w > 0 && entries[w - 1].pid == entries[i].pid) release(reader, entries[i]);
        else entries[w++] = entries[i];
    }
    entries.resize(w);
}

// The pids of a fresh listing, sorted, each once.
bool list_again(ProcReader& reader) {
    reader.listing.clear();
    // Room for a listing about as long as the last, so it is not copied
    // while it grows.
    const std::size_t held = reader.entries.size();
    if (reader.listing.capacity() < held) reader.listing.reserve(held + held / 8);
    if (::lseek(reader.dir_fd, 0, SEEK_SET) < 0) return false;
    const bool listed = for_each_listed(reader, [&](int32_t pid) {
        reader.listing.push_back(pid);
        return true;
    });
    std::vector<int32_t>& pids = reader.listing;
    if (!std::is_sorted(pids.begin(), pids.end())) std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return listed;
}

// Puts the sorted arrivals among the first `settled` entries, from the back,
// so nothing moves twice and no second array is needed.
void merge_arrivals(ProcReader& reader, std::size_t settled) {
    std::vector<ProcEntry>& entries = reader.entries;
    std::size_t from_entries = settled;
    std::size_t from_arrivals = reader.arrivals.size();
    std::size_t to = settled + from_arrivals;
    entries.resize(to);
    while (from_arrivals > 0) {
        if (from_entries > 0 && entries[from_entries - 1].pid > reader.arrivals[from_arrivals - 1].pid)
            entries[--to] = entries[--from_entries];
        else entries[--to] = reader.arrivals[--from_arrivals];
    }
    reader.arrivals.clear();
}

// Every held pid read again, without a listing; gone ones are dropped.
// Stops with errno in error when a process cannot be read for want of
// descriptors or memory.
uint64_t read_kept(ProcReader& reader, std::vector<SampleRecord>& table, int& error) {
    uint64_t total = 0;
    std::size_t settled = 0;
    for (std::size_t i = 0; i < reader.entries.size(); ++i) {
        ProcEntry entry = reader.entries[i];
        ProcIoValues now;
        const IoRead status = reread(reader, entry, now, settled);
        if (status == IoRead::exhausted) {
            error = errno;
            return total;
        }
        if (status == IoRead::gone) continue;
        if (status == IoRead::ok) total = add_saturating(total, add_row(table, entry, now));
        reader.entries[settled++] = entry;
    }
    reader.entries.resize(settled);
    return total;
}

// The held pids walked beside a fresh sorted listing: pids at both are read
// again, held ones no longer listed are closed, listed ones not held are
// admitted. Fills counts with this reading's; stops with errno in
// counts.error_code when a process cannot be read for want of descriptors
// or memory.
uint64_t read_listed(ProcReader& reader, std::vector<SampleRecord>& table, SampleResult& counts) {
    std::vector<ProcEntry>& entries = reader.entries;
    const std::vector<int32_t>& pids = reader.listing;
    uint64_t total = 0;
    std::size_t i = 0, j = 0, settled = 0;
    while (i < entries.size() || j < pids.size()) {
        if (j == pids.size() || (i < entries.size() && entries[i].pid < pids[j])) {
            release(reader, entries[i++]);
        } else if (i == entries.size() || pids[j] < entries[i].pid) {
            ProcEntry entry;
            const IoRead status = admit(reader, pids[j++], entry, settled);
            if (status == IoRead::exhausted) {
                counts.error_code = errno;
                return total;
            }
            tally(counts, status);
            if (status != IoRead::gone) reader.arrivals.push_back(entry);
        } else {
            ProcEntry entry = entries[i++];
            ++j;
            ProcIoValues now;
            const IoRead status = reread(reader, entry, now, settled);
            if (status == IoRead::exhausted) {
                counts.error_code = errno;
                return total;
            }
            tally(counts, status);
            if (status == IoRead::gone) continue;
            if (status == IoRead::ok) total = add_saturating(total, add_row(table, entry, now));
            entries[settled++] = entry;
        }
    }
    merge_arrivals(reader, settled);
    counts.processes_listed = static_cast<int>(pids.size());
    return total;
}

// Halfway between two clock readings, without overflow.
int64_t middle(int64_t begun, int64_t ended) { return begun + (ended - begun) / 2; }

}  // namespace

int64_t monotonic_nanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool read_io_counters(int fd, ProcIoValues& values) {
    // An io file is a few hundred bytes; procfs hands it over in one read.
    char buffer[512];
    ProcIoParser parser;
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        parser.feed(buffer, static_cast<std::size_t>(got));
        offset += got;
        if (static_cast<std::size_t>(got) < sizeof buffer) break;
    }
    // A live process never has an empty io file.
    if (offset == 0) {
        errno = ESRCH;
        return false;
    }
    parser.finish();
    values = parser.values;
    return true;
}

std::string read_comm_at(int dir_fd, int32_t pid) {
    const EntryPath path(pid, "comm");
    const int fd = ::openat(dir_fd, path.text, O_RDONLY | O_CLOEXEC);
    char name[256];
    ssize_t got = -1;
    if (fd >= 0) {
        got = ::read(fd, name, sizeof name - 1);
        ::close(fd);
    }
    if (got <= 0) return "?";
    // The kernel ends the name with one line feed; any other is part of
    // the name, which the writers clean. A NUL byte ends the name.
    name[got] = '\0';
    std::size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '\n') --length;
    return std::string(name, length);
}

SampleResult ProcReader::baseline(const std::string& proc_root) {
    close();
    SampleResult counts;
    dir_fd = ::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        counts.error_code = errno;
        return counts;
    }
    limit_reached = false;
    budget = raise_descriptor_limit(0) - reserved_descriptors;
    reserve_entries(*this);
    int starved = 0;
    const int64_t begun = clock();
    const bool listed = for_each_listed(*this, [&](int32_t pid) {
        ++counts.processes_listed;
        ProcEntry entry;
        const IoRead status = admit(*this, pid, entry, entries.size());
        if (status == IoRead::exhausted) {
            starved = errno;
            return false;
        }
        tally(counts, status);
        if (status != IoRead::gone) entries.push_back(entry);
        return true;
    });
    const int64_t ended = clock();
    if (!listed || starved != 0) {
        const int error = starved != 0 ? starved : errno;
        counts = SampleResult{};
        counts.error_code = error;
        close();
        return counts;
    }
    order_entries(*this);
    reading_nanos = middle(begun, ended);
    counts.ok = true;
    last = counts;
    return counts;
}

SampleResult ProcReader::read(std::vector<SampleRecord>& table, Scope scope) {
    SampleResult report = last;
    if (dir_fd < 0) {
        report = SampleResult{};
        report.error_code = EBADF;
        return report;
    }
    if (scope == Scope::admit_new) {
        if (!list_again(*this)) {
            report = SampleResult{};
            report.error_code = errno;
            return report;
        }
        // Room for every listed pid at once, when the hard limit allows.
        if (static_cast<long long>(listing.size()) > budget && !limit_reached)
            budget = std::max(budget, raise_descriptor_limit(static_cast<long long>(listing.size()) +
                                                             reserved_descriptors) - reserved_descriptors);
    }
    table.clear();
    reserve_rows(table, entries.size());
    SampleResult counts;
    counts.ok = true;
    const int64_t begun = clock();
    report.total =
        scope == Scope::admit_new ? read_listed(*this, table, counts) : read_kept(*this, table, counts.error_code);
    const int64_t ended = clock();
    if (counts.error_code != 0) {
        table.clear();
        close();
        report = SampleResult{};
        report.error_code = counts.error_code;
        return report;
    }
    const int64_t now = middle(begun, ended);
    report.elapsed_seconds = static_cast<double>(now - reading_nanos) / 1e9;
    reading_nanos = now;
    if (scope == Scope::admit_new) last = counts;
    return report;
}

SampleResult ProcReader::next(std::vector<SampleRecord>& table, Scope scope) {
    const SampleResult report = read(table, scope);
    if (report.ok) rank_and_name(table, dir_fd);
    return report;
}

bool ProcReader::holds(int32_t pid, uint64_t serial) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), pid,
                                     [](const ProcEntry& entry, int32_t wanted) { return entry.pid < wanted; });
    return it != entries.end() && it->pid == pid && it->serial == serial;
}

void ProcReader::close() {
    for (ProcEntry& entry : entries)
        if (entry.fd >= 0) ::close(entry.fd);
    entries.clear();
    arrivals.clear();
    kept = 0;
    if (dir_fd >= 0) ::close(dir_fd);
    dir_fd = -1;
}
