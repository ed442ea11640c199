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
#include "sampler/pid_births.h"
#include "sampler/saturating.h"
#include "sampler/task_reader.h"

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

// "<pid>/<leaf>", or "<pid>/task/<pid>/<leaf>" for the process's one
// thread, relative to the root descriptor.
struct EntryPath {
    char text[48];
    std::size_t at = 0;

    EntryPath(int32_t pid, const char* leaf) {
        append_number(pid);
        text[at++] = '/';
        std::memcpy(text + at, leaf, std::strlen(leaf) + 1);
    }
    EntryPath(int32_t pid, IoSource source) {
        append_number(pid);
        if (source == IoSource::thread) {
            std::memcpy(text + at, "/task/", 6);
            at += 6;
            append_number(pid);
        }
        std::memcpy(text + at, "/io", 4);
    }

    void append_number(int32_t pid) {
        char digits[12];
        int count = 0;
        uint32_t value = static_cast<uint32_t>(pid);
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) text[at++] = digits[--count];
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

// Calls each(pid, d_off) for every entry whose name starts with a digit,
// from the directory's position on, until each returns false. False, with
// errno, when the listing fails.
template <class Each>
bool list_entries(ProcReader& reader, Each&& each) {
    if (!reader.dir_buffer) reader.dir_buffer = std::make_unique_for_overwrite<char[]>(dir_buffer_size);
    char* const buffer = reader.dir_buffer.get();
    for (;;) {
        const ssize_t got = ::getdents64(reader.dir_fd, buffer, dir_buffer_size);
        if (got <= 0) return got == 0;
        for (ssize_t at = 0; at < got;) {
            unsigned short length = 0;
            int64_t d_off = 0;
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            std::memcpy(&d_off, buffer + at + offsetof(dirent64, d_off), sizeof d_off);
            if (length == 0) return false;
            const char* name = buffer + at + offsetof(dirent64, d_name);
            if (is_digit(name[0]) && !each(pid_of(name), d_off)) return true;
            at += length;
        }
    }
}

// Calls each(pid) for every entry whose name starts with a digit. False,
// with errno, when the listing fails.
template <class Each>
bool for_each_listed(ProcReader& reader, Each&& each) {
    return list_entries(reader, [&](int32_t pid, int64_t) {
        each(pid);
        return true;
    });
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

void close_kept(ProcReader& reader, int32_t& fd, int32_t reopened) {
    if (fd < 0) return;
    ::close(fd);
    fd = reopened;
    --reader.kept;
}

// Closes entry's kept descriptors, if it holds any; it is read by path
// from then on.
void release(ProcReader& reader, ProcEntry& entry) {
    close_kept(reader, entry.fd, entry_reopened);
    close_kept(reader, entry.task_fd, task_reopened);
}

bool holds_any(const ProcEntry& entry) { return entry.fd >= 0 || entry.task_fd >= 0; }

// Gives up the kept descriptors of one entry: the latest of the new
// arrivals, else of the first `settled` entries (those already read at
// this reading).
bool give_up_one(ProcReader& reader, std::size_t settled) {
    auto release_last = [&](auto first, auto last) {
        for (auto it = last; it != first;) {
            if (!holds_any(*--it)) continue;
            release(reader, *it);
            return true;
        }
        return false;
    };
    return release_last(reader.arrivals.begin(), reader.arrivals.end()) ||
           release_last(reader.entries.begin(), reader.entries.begin() + static_cast<std::ptrdiff_t>(settled));
}

// Opens a path under the root. When the descriptor table is full (the
// rest of the program took more than its reserve, or the limit is that
// low) or kernel memory is short, entries' kept descriptors are given up
// one entry at a time and kept no longer, so every process can still be
// read; -1 with errno once none is left to give up.
template <class Open>
int open_under_root(ProcReader& reader, std::size_t settled, Open&& open) {
    for (;;) {
        const int fd = open();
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

// The thread's file opens below the kept task directory, a shorter walk
// through procfs than from the root.
int open_io(ProcReader& reader, const ProcEntry& entry, std::size_t settled) {
    if (entry.source == IoSource::thread && entry.task_fd >= 0) {
        const EntryPath leaf(entry.pid, "io");
        return open_under_root(reader, settled, [&] { return ::openat(entry.task_fd, leaf.text, O_RDONLY | O_CLOEXEC); });
    }
    const EntryPath path(entry.pid, entry.source);
    return open_under_root(reader, settled, [&] { return ::openat(reader.dir_fd, path.text, O_RDONLY | O_CLOEXEC); });
}

// What errno says of a failed open or read.
IoRead failure_of(int error) {
    if (is_refusal(error)) return IoRead::refused;
    return is_exhaustion(error) ? IoRead::exhausted : IoRead::gone;
}

// A failed read of an open io file is never a refusal: only the open is
// checked for permission.
IoRead failed_read(int error) { return is_exhaustion(error) ? IoRead::exhausted : IoRead::gone; }

// A descriptor kept within the budget; past it, closed and opened again
// when it is needed.
int32_t keep(ProcReader& reader, int fd, int32_t reopened) {
    if (!may_keep(reader)) {
        ::close(fd);
        return reopened;
    }
    ++reader.kept;
    return fd;
}

// Reads a descriptor just opened for entry.pid; keeps it within the budget.
// errno tells why when the read failed.
IoRead take_first(ProcReader& reader, int fd, ProcEntry& entry, ProcIoValues& values) {
    if (!read_io_counters(fd, values)) {
        const int error = errno;
        ::close(fd);
        entry.fd = entry_reopened;
        errno = error;
        return failed_read(error);
    }
    entry.fd = keep(reader, fd, entry_reopened);
    return IoRead::ok;
}

// Opens and reads entry's io file; a refused open marks the entry.
IoRead open_and_take(ProcReader& reader, ProcEntry& entry, ProcIoValues& values, std::size_t settled) {
    const int fd = open_io(reader, entry, settled);
    if (fd >= 0) return take_first(reader, fd, entry, values);
    const IoRead status = failure_of(errno);
    if (status == IoRead::refused) entry.fd = entry_refused;
    return status;
}

// The process's threads now: -1 when unknown (no task directories).
int threads_of(const ProcReader& reader, const ProcEntry& entry) {
    if (entry.task_fd == no_task) return -1;
    if (entry.task_fd >= 0) return thread_count(entry.task_fd);
    return thread_count_at(reader.dir_fd, entry.pid);
}

// One thread: its own file; more: the whole-process file; unknown: as it was.
IoSource source_for(int threads, IoSource now) {
    if (threads == 1) return IoSource::thread;
    return threads > 1 ? IoSource::whole : now;
}

void set_baseline(ProcEntry& entry, const ProcIoValues& values) {
    entry.read_bytes = values.read_bytes;
    entry.write_bytes = values.write_bytes;
    entry.cancelled_write_bytes = values.cancelled_write_bytes;
}

// The task directory of a new entry, kept within the budget (an O_PATH
// descriptor, which fstat reads); no_task in a tree without them.
void open_task(ProcReader& reader, ProcEntry& entry, std::size_t settled) {
    const int fd = open_under_root(reader, settled, [&] { return open_task_dir(reader.dir_fd, entry.pid); });
    if (fd >= 0) entry.task_fd = keep(reader, fd, task_reopened);
    else entry.task_fd = errno == ENOENT || errno == ENOTDIR ? no_task : task_reopened;
}

// A pid not held before: opened and read through the file its thread
// count asks for; values are its counters now.
IoRead admit(ProcReader& reader, int32_t pid, ProcEntry& entry, ProcIoValues& values, std::size_t settled) {
    entry = ProcEntry{pid, entry_reopened, 0, 0, reader.next_serial++};
    if (pid < 0) return IoRead::gone;
    open_task(reader, entry, settled);
    entry.source = source_for(threads_of(reader, entry), IoSource::whole);
    const IoRead status = open_and_take(reader, entry, values, settled);
    const int error = errno;
    set_baseline(entry, values);
    // A refused or gone process is not read again: its directory is not needed.
    if (status != IoRead::ok) close_kept(reader, entry.task_fd, no_task);
    errno = error;
    return status;
}

uint64_t delta(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

// The row of entry's deltas on its source; a counter that went back moves
// nothing.
SampleRecord row_of(const ProcEntry& entry, const ProcIoValues& now) {
    SampleRecord record{};
    record.pid = entry.pid;
    record.serial = entry.serial;
    record.read_delta = delta(now.read_bytes, entry.read_bytes);
    record.write_delta = delta(now.write_bytes, entry.write_bytes);
    record.cancelled_delta = delta(now.cancelled_write_bytes, entry.cancelled_write_bytes);
    record.threads_only = entry.source == IoSource::thread;
    return record;
}

void add_values(SampleRecord& row, const ProcIoValues& more) {
    row.read_delta = add_saturating(row.read_delta, more.read_bytes);
    row.write_delta = add_saturating(row.write_delta, more.write_bytes);
    row.cancelled_delta = add_saturating(row.cancelled_delta, more.cancelled_write_bytes);
}

// The process went from one thread to more or back: from now on it is
// read through the other file, whose counters become its baseline. Threads
// started in the window since its last reading are in no file read so far:
// their own counters since they started join the row. When the other file
// cannot be read the entry stays on its file and tries again next time.
void change_source(ProcReader& reader, ProcEntry& entry, SampleRecord& row, IoSource wanted, std::size_t settled) {
    ProcEntry changed = entry;
    changed.source = wanted;
    changed.fd = entry_reopened;
    ProcIoValues values;
    if (open_and_take(reader, changed, values, settled) != IoRead::ok) return;
    if (entry.source == IoSource::thread) {
        ProcIoValues started;
        if (read_other_threads(reader.dir_fd, entry.pid, entry.pid, started)) add_values(row, started);
    }
    close_kept(reader, entry.fd, entry_reopened);
    entry.fd = changed.fd;
    entry.source = wanted;
    set_baseline(entry, values);
}

// A pid held from the previous reading, read again into row, its baseline
// moved on. Gone or refused, its descriptors are closed; errno tells why a
// read failed.
IoRead reread(ProcReader& reader, ProcEntry& entry, SampleRecord& row, std::size_t settled) {
    if (entry.fd == entry_refused) return IoRead::refused;
    const int threads = threads_of(reader, entry);
    ProcIoValues now;
    IoRead status = IoRead::ok;
    if (entry.fd == entry_reopened) status = open_and_take(reader, entry, now, settled);
    else if (!read_io_counters(entry.fd, now)) status = failed_read(errno);
    if (status != IoRead::ok) {
        const int error = errno;
        release(reader, entry);
        errno = error;
        return status;
    }
    row = row_of(entry, now);
    set_baseline(entry, now);
    const IoSource wanted = source_for(threads, entry.source);
    if (wanted != entry.source) change_source(reader, entry, row, wanted, settled);
    return IoRead::ok;
}

// What was last read of an entry that is gone now.
EndedEntry ended_of(const ProcEntry& entry) {
    EndedEntry ended;
    ended.pid = entry.pid;
    ended.serial = entry.serial;
    ended.source = entry.source;
    ended.last = {entry.read_bytes, entry.write_bytes, entry.cancelled_write_bytes};
    return ended;
}

// A process first listed at this reading was born since the last one: its
// counters since it started are its row.
uint64_t add_born(std::vector<SampleRecord>& table, const ProcEntry& entry, const ProcIoValues& values) {
    SampleRecord record = row_of(ProcEntry{entry.pid, entry.fd, 0, 0, entry.serial, 0, entry.task_fd, entry.source},
                                 values);
    record.born = true;
    table.push_back(std::move(record));
    return record_bytes(table.back());
}

uint64_t add_row(std::vector<SampleRecord>& table, SampleRecord&& row) {
    table.push_back(std::move(row));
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
    const bool listed = for_each_listed(reader, [&](int32_t pid) { reader.listing.push_back(pid); });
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

// After a reading stopped part way: the entries settled so far stay, the
// copies left between them and the unread ones go, and the arrivals are
// closed, so that close() closes each descriptor once.
void abandon_reading(ProcReader& reader, std::size_t settled, std::size_t unread) {
    std::vector<ProcEntry>& entries = reader.entries;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(settled),
                  entries.begin() + static_cast<std::ptrdiff_t>(unread));
    for (ProcEntry& entry : reader.arrivals) release(reader, entry);
    reader.arrivals.clear();
}

// A held entry that failed its read: it ended, unless it was refused.
void note_ended(ProcReader& reader, const ProcEntry& entry) {
    if (entry.fd != entry_refused) reader.ended.push_back(ended_of(entry));
}

// Every held pid read again, without a listing; gone ones are dropped.
// Stops with errno in error when a process cannot be read for want of
// descriptors or memory.
uint64_t read_kept(ProcReader& reader, std::vector<SampleRecord>& table, int& error) {
    uint64_t total = 0;
    std::size_t settled = 0;
    for (std::size_t i = 0; i < reader.entries.size(); ++i) {
        ProcEntry entry = reader.entries[i];
        SampleRecord row;
        const IoRead status = reread(reader, entry, row, settled);
        if (status == IoRead::exhausted) {
            error = errno;
            abandon_reading(reader, settled, i + 1);
            return total;
        }
        if (status == IoRead::gone) {
            note_ended(reader, entry);
            continue;
        }
        if (status == IoRead::ok) total = add_saturating(total, add_row(table, std::move(row)));
        reader.entries[settled++] = entry;
    }
    reader.entries.resize(settled);
    return total;
}

// A pid listed and not held: born since the last reading (or a held one's
// pid taken again by a new process). Its row holds its counters since it
// started. errno lands in counts.error_code when it cannot be read for
// want of descriptors or memory.
uint64_t arrive(ProcReader& reader, int32_t pid, std::vector<SampleRecord>& table, SampleResult& counts,
                std::size_t settled) {
    ProcEntry entry;
    ProcIoValues values;
    const IoRead status = admit(reader, pid, entry, values, settled);
    if (status == IoRead::exhausted) {
        counts.error_code = errno;
        return 0;
    }
    tally(counts, status);
    if (status == IoRead::gone) return 0;
    reader.arrivals.push_back(entry);
    return status == IoRead::ok ? add_born(table, entry, values) : 0;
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
    while ((i < entries.size() || j < pids.size()) && counts.error_code == 0) {
        if (j == pids.size() || (i < entries.size() && entries[i].pid < pids[j])) {
            note_ended(reader, entries[i]);
            release(reader, entries[i++]);
        } else if (i == entries.size() || pids[j] < entries[i].pid) {
            total = add_saturating(total, arrive(reader, pids[j++], table, counts, settled));
        } else {
            ProcEntry entry = entries[i++];
            const int32_t pid = pids[j++];
            SampleRecord row;
            const IoRead status = reread(reader, entry, row, settled);
            if (status == IoRead::exhausted) {
                counts.error_code = errno;
                break;
            }
            if (status == IoRead::gone) {
                // A kept descriptor fails once its process is gone, also
                // when a new process has taken the pid: that one is new.
                note_ended(reader, entry);
                total = add_saturating(total, arrive(reader, pid, table, counts, settled));
                continue;
            }
            tally(counts, status);
            if (status == IoRead::ok) total = add_saturating(total, add_row(table, std::move(row)));
            entries[settled++] = entry;
        }
    }
    if (counts.error_code != 0) {
        abandon_reading(reader, settled, i);
        return total;
    }
    merge_arrivals(reader, settled);
    counts.processes_listed = static_cast<int>(pids.size());
    return total;
}

// The pids started since the last reading, listed from their positions:
// each one not held is admitted, born. False with errno when a listing
// fails or one cannot be read for want of descriptors or memory.
bool admit_born_since(ProcReader& reader, std::vector<SampleRecord>& table, uint64_t& total) {
    const int32_t now = read_last_pid_at(reader.dir_fd);
    if (now < 0) return true;
    SampleResult counts;
    const std::size_t settled = reader.entries.size();
    for (const PidRange& range : pids_given_between(reader.last_pid, now)) {
        if (::lseek(reader.dir_fd, reader.pid_offset + range.first, SEEK_SET) < 0) return false;
        const bool listed = list_entries(reader, [&](int32_t pid, int64_t) {
            if (pid > range.last) return false;
            const auto held = std::lower_bound(reader.entries.begin(), reader.entries.end(), pid,
                                               [](const ProcEntry& e, int32_t wanted) { return e.pid < wanted; });
            if (pid >= range.first && (held == reader.entries.end() || held->pid != pid))
                total = add_saturating(total, arrive(reader, pid, table, counts, settled));
            return counts.error_code == 0;
        });
        if (counts.error_code != 0) {
            errno = counts.error_code;
            return false;
        }
        if (!listed) return false;
    }
    reader.last_pid = now;
    return true;
}

// Every held pid read again, and the processes started since the last
// reading admitted, without listing the whole directory; rows in pid order.
bool read_kept_and_born(ProcReader& reader, std::vector<SampleRecord>& table, uint64_t& total) {
    int error = 0;
    total = read_kept(reader, table, error);
    if (error != 0) {
        errno = error;
        return false;
    }
    const std::size_t kept_rows = table.size();
    const bool admitted = admit_born_since(reader, table, total);
    auto by_pid = [](const auto& a, const auto& b) { return a.pid < b.pid; };
    std::sort(reader.arrivals.begin(), reader.arrivals.end(), by_pid);
    merge_arrivals(reader, reader.entries.size());
    std::sort(table.begin() + static_cast<std::ptrdiff_t>(kept_rows), table.end(), by_pid);
    std::inplace_merge(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(kept_rows), table.end(), by_pid);
    return admitted;
}

// A reading that could not be finished: nothing of it is kept, and the
// reader holds nothing.
SampleResult failed_reading(ProcReader& reader, std::vector<SampleRecord>& table, int error) {
    table.clear();
    reader.close();
    SampleResult report;
    report.error_code = error;
    return report;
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
    last_pid = read_last_pid_at(dir_fd);
    PidOffset learned;
    int starved = 0;
    const int64_t begun = clock();
    const bool listed = list_entries(*this, [&](int32_t pid, int64_t d_off) {
        learn_offset(learned, pid, d_off);
        ++counts.processes_listed;
        ProcEntry entry;
        ProcIoValues values;
        const IoRead status = admit(*this, pid, entry, values, entries.size());
        if (status == IoRead::exhausted) {
            starved = errno;
            return false;
        }
        tally(counts, status);
        if (status != IoRead::gone) entries.push_back(entry);
        return true;
    });
    const int64_t ended_at = clock();
    pid_offset = learned.previous_pid >= 0 ? ::pid_offset(learned) : -1;
    if (!listed || starved != 0) {
        const int error = starved != 0 ? starved : errno;
        counts = SampleResult{};
        counts.error_code = error;
        close();
        return counts;
    }
    order_entries(*this);
    reading_nanos = middle(begun, ended_at);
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
    if (scope == Scope::kept_and_born && (pid_offset < 0 || last_pid < 0)) scope = Scope::admit_new;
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
    ended.clear();
    reserve_rows(table, entries.size());
    SampleResult counts;
    counts.ok = true;
    const int64_t begun = clock();
    if (scope == Scope::kept_and_born) {
        if (!read_kept_and_born(*this, table, report.total)) counts.error_code = errno;
    } else {
        report.total = scope == Scope::admit_new ? read_listed(*this, table, counts)
                                                 : read_kept(*this, table, counts.error_code);
    }
    const int64_t ended_at = clock();
    if (counts.error_code != 0) return failed_reading(*this, table, counts.error_code);
    const int64_t now = middle(begun, ended_at);
    report.elapsed_seconds = static_cast<double>(now - reading_nanos) / 1e9;
    reading_nanos = now;
    if (scope == Scope::admit_new) {
        last = counts;
        last_pid = read_last_pid_at(dir_fd);
    }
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
    for (ProcEntry& entry : entries) {
        if (entry.fd >= 0) ::close(entry.fd);
        if (entry.task_fd >= 0) ::close(entry.task_fd);
    }
    entries.clear();
    ended.clear();
    arrivals.clear();
    kept = 0;
    if (dir_fd >= 0) ::close(dir_fd);
    dir_fd = -1;
}
