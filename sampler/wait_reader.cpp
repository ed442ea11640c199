// SPDX-License-Identifier: MIT
#include "sampler/wait_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

#include "sampler/descriptor_limit.h"
#include "sampler/task_stat.h"

namespace {

constexpr std::size_t dir_buffer_size = 16 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_number(char*& at, int32_t number) {
    char digits[12];
    int count = 0;
    uint32_t value = static_cast<uint32_t>(number);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *at++ = digits[--count];
}

// "<pid>/task/<tid>/stat", or "<pid>/task" without a tid, relative to the
// root descriptor.
struct TaskPath {
    char text[48];

    TaskPath(int32_t pid, int32_t tid) {
        char* at = text;
        append_number(at, pid);
        std::memcpy(at, "/task", 5);
        at += 5;
        if (tid >= 0) {
            *at++ = '/';
            append_number(at, tid);
            std::memcpy(at, "/stat", 5);
            at += 5;
        }
        *at = '\0';
    }
};

// A thread's name as a tid: its digits; -1 past the pid range.
int32_t tid_of(const char* name) {
    int64_t value = 0;
    for (; is_digit(*name); ++name) {
        value = value * 10 + (*name - '0');
        if (value > std::numeric_limits<int32_t>::max()) return -1;
    }
    return static_cast<int32_t>(value);
}

// A stat line is a few hundred bytes; procfs hands it over in one read.
bool read_stat(int fd, TaskStat& stat) {
    char buffer[2048];
    ssize_t got = 0;
    do got = ::pread(fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    return parse_task_stat(std::string_view(buffer, static_cast<std::size_t>(got)), stat);
}

void release(WaitReader& w, ThreadTicks& slot) {
    if (slot.fd < 0) return;
    ::close(slot.fd);
    slot.fd = entry_reopened;
    --w.kept;
}

// Gives up the latest kept descriptor of this reading's settled threads.
bool give_up_one(WaitReader& w) {
    for (auto it = w.next_threads.rbegin(); it != w.next_threads.rend(); ++it) {
        if (it->fd < 0) continue;
        release(w, *it);
        return true;
    }
    return false;
}

// Opens a thread's stat. When the descriptor table is full (the rest of
// the program took more than its share), the reader keeps no more and
// gives one of its own up, so the thread can still be read.
int open_stat(WaitReader& w, int dir_fd, int32_t pid, int32_t tid) {
    const TaskPath path(pid, tid);
    int fd = ::openat(dir_fd, path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        w.budget = std::max(w.kept - 1, 0);
        if (give_up_one(w)) fd = ::openat(dir_fd, path.text, O_RDONLY | O_CLOEXEC);
    }
    return fd;
}

// Reads a thread's stat through its kept descriptor, or one opened for
// this reading and kept while the budget allows. False when it is gone.
bool take(WaitReader& w, int dir_fd, int32_t pid, ThreadTicks& slot, TaskStat& stat) {
    if (slot.fd >= 0) {
        if (read_stat(slot.fd, stat)) return true;
        release(w, slot);
        return false;
    }
    const int fd = open_stat(w, dir_fd, pid, slot.tid);
    if (fd < 0) return false;
    const bool read = read_stat(fd, stat);
    if (read && w.kept < w.budget) {
        slot.fd = fd;
        ++w.kept;
    } else {
        ::close(fd);
    }
    return read;
}

// The tids of <pid>/task, sorted; false when it cannot be listed (gone).
bool list_tids(WaitReader& w, int dir_fd, int32_t pid) {
    w.tids.clear();
    const TaskPath path(pid, -1);
    const int fd = ::openat(dir_fd, path.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!w.dir_buffer) w.dir_buffer = std::make_unique_for_overwrite<char[]>(dir_buffer_size);
    char* const buffer = w.dir_buffer.get();
    bool listed = true;
    for (ssize_t got; listed && (got = ::getdents64(fd, buffer, dir_buffer_size)) != 0;) {
        listed = got > 0;
        for (ssize_t at = 0; listed && at < got;) {
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            const char* name = buffer + at + offsetof(dirent64, d_name);
            if (is_digit(name[0]) && tid_of(name) >= 0) w.tids.push_back(tid_of(name));
            listed = length != 0;
            at += length;
        }
    }
    ::close(fd);
    std::sort(w.tids.begin(), w.tids.end());
    w.tids.erase(std::unique(w.tids.begin(), w.tids.end()), w.tids.end());
    return listed;
}

uint64_t added(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

// The threads listed now, matched by tid with those held: held ones keep
// their descriptor and baseline, ended ones are closed, new ones opened. A
// thread born since the last reading counts its whole wait, unless this is
// the process's first reading.
bool relist(WaitReader& w, int dir_fd, int32_t pid, bool first, uint64_t& moved) {
    std::vector<ThreadTicks>& held = w.held;
    if (!list_tids(w, dir_fd, pid)) {
        for (ThreadTicks& slot : held) release(w, slot);
        return false;
    }
    std::size_t i = 0;
    for (const int32_t tid : w.tids) {
        while (i < held.size() && held[i].tid < tid) release(w, held[i++]);
        if (i < held.size() && held[i].tid == tid) {
            ThreadTicks slot = held[i];
            if (w.read_ok[i]) {
                moved += added(w.now[i], slot.ticks);
                slot.ticks = w.now[i];
                w.next_threads.push_back(slot);
            }
            ++i;
            continue;
        }
        ThreadTicks slot{tid, entry_reopened, 0};
        TaskStat stat;
        if (!take(w, dir_fd, pid, slot, stat)) continue;
        slot.ticks = stat.blkio_ticks;
        if (!first) moved += slot.ticks;
        w.next_threads.push_back(slot);
    }
    while (i < held.size()) release(w, held[i++]);
    return true;
}

// Reads the held threads of one process (for a process new here, its main
// thread) and lists the task directory only when they no longer account
// for every thread. Appends the threads to next_threads; false when the
// process is gone.
bool read_process(WaitReader& w, int dir_fd, int32_t pid, bool first, uint64_t& moved) {
    std::vector<ThreadTicks>& held = w.held;
    w.now.assign(held.size(), 0);
    w.read_ok.assign(held.size(), false);
    uint64_t threads = 0;
    bool all = true;
    for (std::size_t i = 0; i < held.size(); ++i) {
        TaskStat stat;
        w.read_ok[i] = take(w, dir_fd, pid, held[i], stat);
        all = all && w.read_ok[i];
        if (!w.read_ok[i]) continue;
        w.now[i] = stat.blkio_ticks;
        threads = stat.num_threads;
    }
    if (threads == 0) {
        for (ThreadTicks& slot : held) release(w, slot);
        return false;
    }
    if (!all || threads != held.size()) return relist(w, dir_fd, pid, first, moved);
    for (std::size_t i = 0; i < held.size(); ++i) {
        moved += added(w.now[i], held[i].ticks);
        held[i].ticks = w.now[i];
        w.next_threads.push_back(held[i]);
    }
    return true;
}

void close_process(WaitReader& w, const ProcessThreads& process) {
    for (uint32_t i = 0; i < process.count; ++i) release(w, w.threads[process.first + i]);
}

}  // namespace

void WaitReader::read(int dir_fd, std::span<const ProcEntry> entries, std::vector<WaitFigure>& figures) {
    figures.clear();
    next_processes.clear();
    next_threads.clear();
    std::size_t old = 0;
    for (const ProcEntry& entry : entries) {
        if (entry.fd == entry_refused) continue;
        while (old < processes.size() && processes[old].pid < entry.pid) close_process(*this, processes[old++]);
        const bool same_pid = old < processes.size() && processes[old].pid == entry.pid;
        const bool was_held = same_pid && processes[old].serial == entry.serial;
        held.clear();
        if (was_held) {
            const ProcessThreads& process = processes[old];
            held.assign(threads.begin() + process.first, threads.begin() + process.first + process.count);
        } else {
            if (same_pid) close_process(*this, processes[old]);
            held.push_back(ThreadTicks{entry.pid, entry_reopened, 0});
        }
        if (same_pid) ++old;
        const std::size_t first = next_threads.size();
        uint64_t moved = 0;
        if (!read_process(*this, dir_fd, entry.pid, !was_held, moved)) continue;
        next_processes.push_back(ProcessThreads{entry.pid, entry.serial, static_cast<uint32_t>(first),
                                                static_cast<uint32_t>(next_threads.size() - first)});
        if (was_held) figures.push_back(WaitFigure{entry.pid, entry.serial, moved});
    }
    while (old < processes.size()) close_process(*this, processes[old++]);
    processes.swap(next_processes);
    threads.swap(next_threads);
    begun = true;
}

void WaitReader::close() {
    for (ThreadTicks& slot : threads)
        if (slot.fd >= 0) ::close(slot.fd);
    threads.clear();
    processes.clear();
    kept = 0;
    begun = false;
}

void set_wait_budget(WaitReader& waits, long long io_kept, std::size_t processes) {
    // Room for the io reader's arrivals before its next raise.
    const long long margin = std::max<long long>(64, io_kept / 8);
    const long long threads = static_cast<long long>(std::max(waits.threads.size(), processes));
    const long long wanted = io_kept + margin + reserved_descriptors + threads + threads / 4;
    const long long soft = raise_descriptor_limit(wanted);
    waits.budget = std::max(soft - reserved_descriptors - io_kept - margin, 0LL);
}
