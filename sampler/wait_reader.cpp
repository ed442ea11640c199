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

// "<pid>/task", or "<pid>/task/<tid>/<leaf>", relative to the root
// descriptor.
struct TaskPath {
    char text[56];

    TaskPath(int32_t pid, int32_t tid, const char* leaf) {
        char* at = text;
        append_number(at, pid);
        std::memcpy(at, "/task", 5);
        at += 5;
        if (leaf != nullptr) {
            *at++ = '/';
            append_number(at, tid);
            *at++ = '/';
            const std::size_t length = std::strlen(leaf);
            std::memcpy(at, leaf, length);
            at += length;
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

// The whole of a small procfs file from offset 0; its length, or -1.
ssize_t read_whole(int fd, char* buffer, std::size_t size) {
    ssize_t got = 0;
    do got = ::pread(fd, buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

// A stat line is a few hundred bytes; procfs hands it over in one read.
bool parse_stat_of(int fd, TaskStat& stat) {
    char buffer[2048];
    const ssize_t got = read_whole(fd, buffer, sizeof buffer);
    return got > 0 && parse_task_stat(std::string_view(buffer, static_cast<std::size_t>(got)), stat);
}

// The third number of schedstat: the times the thread was scheduled in.
// 0 where the kernel keeps no such count; false when the thread is gone.
bool parse_runs_of(int fd, uint64_t& runs) {
    char buffer[128];
    const ssize_t got = read_whole(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    const std::size_t space = text.rfind(' ');
    runs = 0;
    if (space == std::string_view::npos) return true;
    for (std::size_t at = space + 1; at < text.size() && is_digit(text[at]); ++at)
        runs = runs * 10 + static_cast<uint64_t>(text[at] - '0');
    return true;
}

void release(WaitReader& w, int32_t& fd) {
    if (fd < 0) return;
    ::close(fd);
    fd = entry_reopened;
    --w.kept;
}

void release(WaitReader& w, ThreadTicks& slot) {
    release(w, slot.sched_fd);
    release(w, slot.stat_fd);
}

// Gives up the latest kept descriptor of this reading's settled threads.
bool give_up_one(WaitReader& w) {
    for (auto it = w.next_threads.rbegin(); it != w.next_threads.rend(); ++it) {
        for (int32_t* fd : {&it->stat_fd, &it->sched_fd}) {
            if (*fd < 0) continue;
            release(w, *fd);
            return true;
        }
    }
    return false;
}

// Opens a thread's file. When the descriptor table is full (the rest of
// the program took more than its share), the reader keeps no more and
// gives one of its own up, so the thread can still be read.
int open_task_file(WaitReader& w, int dir_fd, int32_t pid, int32_t tid, const char* leaf) {
    const TaskPath path(pid, tid, leaf);
    int fd = ::openat(dir_fd, path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        w.ceiling = w.budget = std::max(w.kept - 1, 0);
        if (give_up_one(w)) fd = ::openat(dir_fd, path.text, O_RDONLY | O_CLOEXEC);
    }
    return fd;
}

// Reads one of a thread's files through its kept descriptor, or one opened
// for this reading and kept when `keep` and the budget allow. False when
// the read fails; a kept descriptor is then closed.
template <class Parse>
bool take(WaitReader& w, int dir_fd, int32_t pid, int32_t tid, const char* leaf, int32_t& fd, bool keep,
          Parse&& parse) {
    if (fd >= 0) {
        if (parse(fd)) return true;
        release(w, fd);
        return false;
    }
    const int opened = open_task_file(w, dir_fd, pid, tid, leaf);
    if (opened < 0) return false;
    const bool read = parse(opened);
    if (read && keep && w.kept < w.budget) {
        fd = opened;
        ++w.kept;
    } else {
        ::close(opened);
    }
    return read;
}

bool take_stat(WaitReader& w, int dir_fd, int32_t pid, ThreadTicks& slot, bool keep, TaskStat& stat) {
    return take(w, dir_fd, pid, slot.tid, "stat", slot.stat_fd, keep,
                [&](int fd) { return parse_stat_of(fd, stat); });
}

bool take_runs(WaitReader& w, int dir_fd, int32_t pid, ThreadTicks& slot, uint64_t& runs) {
    return take(w, dir_fd, pid, slot.tid, "schedstat", slot.sched_fd, true,
                [&](int fd) { return parse_runs_of(fd, runs); });
}

// The tids of <pid>/task, sorted; false when it cannot be listed (gone).
bool list_tids(WaitReader& w, int dir_fd, int32_t pid) {
    w.tids.clear();
    const TaskPath path(pid, 0, nullptr);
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

// A thread not held before: its schedstat kept, its stat read once. Its
// whole wait counts unless this is the process's first reading.
bool admit_thread(WaitReader& w, int dir_fd, int32_t pid, int32_t tid, bool first, uint64_t& moved) {
    ThreadTicks slot{tid, entry_reopened, entry_reopened, 0, 0};
    if (!take_runs(w, dir_fd, pid, slot, slot.runs)) slot.runs = 0;
    TaskStat stat;
    if (!take_stat(w, dir_fd, pid, slot, false, stat)) {
        release(w, slot);
        return false;
    }
    slot.ticks = stat.blkio_ticks;
    if (!first) moved += slot.ticks;
    w.next_threads.push_back(slot);
    return true;
}

// The threads listed now, matched by tid with those held: held ones keep
// their descriptors and baseline, ended ones are closed, new ones opened.
bool relist(WaitReader& w, int dir_fd, int32_t pid, bool first, uint64_t& moved) {
    std::vector<ThreadTicks>& held = w.held;
    if (!list_tids(w, dir_fd, pid)) {
        for (ThreadTicks& slot : held) release(w, slot);
        return false;
    }
    const std::size_t start = w.next_threads.size();
    std::size_t i = 0;
    for (const int32_t tid : w.tids) {
        while (i < held.size() && held[i].tid < tid) release(w, held[i++]);
        if (i < held.size() && held[i].tid == tid) {
            const std::size_t at = i++;
            ThreadTicks& slot = held[at];
            if (w.read_ok[at]) {
                moved += added(w.now[at], slot.ticks);
                slot.ticks = w.now[at];
                w.next_threads.push_back(slot);
            } else {
                release(w, slot);
            }
            continue;
        }
        admit_thread(w, dir_fd, pid, tid, first, moved);
    }
    while (i < held.size()) release(w, held[i++]);
    return w.next_threads.size() > start;
}

// One held thread at this reading: its schedstat, and its stat when it was
// scheduled in since the last reading or schedstat tells nothing (count 0,
// or no such file). threads gets the group's count where a stat line was
// read. A thread read for the first time keeps no stat descriptor: most
// threads never run again, and those that do get one then.
bool read_thread(WaitReader& w, int dir_fd, int32_t pid, ThreadTicks& slot, bool first, uint64_t& now,
                 uint64_t& threads) {
    // schedstat before stat: a wake-up between the two is then seen in
    // the stat now or in a count that moved at the next reading.
    uint64_t runs = 0;
    const bool counted = take_runs(w, dir_fd, pid, slot, runs);
    now = slot.ticks;
    if (counted && runs != 0 && runs == slot.runs) return true;
    TaskStat stat;
    if (!take_stat(w, dir_fd, pid, slot, !first, stat)) return false;
    slot.runs = counted ? runs : 0;
    now = stat.blkio_ticks;
    threads = stat.num_threads;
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
    uint64_t threads = 0;  // 0: no stat line read, so no thread could have been born
    bool all = true;
    for (std::size_t i = 0; i < held.size(); ++i) {
        w.read_ok[i] = read_thread(w, dir_fd, pid, held[i], first, w.now[i], threads);
        all = all && w.read_ok[i];
    }
    if (!all || (threads != 0 && threads != held.size())) return relist(w, dir_fd, pid, first, moved);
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
            held.push_back(ThreadTicks{entry.pid, entry_reopened, entry_reopened, 0, 0});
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
        for (const int32_t fd : {slot.sched_fd, slot.stat_fd})
            if (fd >= 0) ::close(fd);
    threads.clear();
    processes.clear();
    kept = 0;
    ceiling = std::numeric_limits<long long>::max();
    begun = false;
}

void set_wait_budget(WaitReader& waits, std::size_t processes) {
    // The io reader comes first: a descriptor for every process, and room
    // for those that arrive before its next raise.
    const long long io = static_cast<long long>(processes);
    const long long margin = std::max<long long>(64, io / 8);
    // schedstat for every thread, stat for those that run: room for both.
    const long long threads = std::max(static_cast<long long>(waits.threads.size()), io);
    const long long soft = raise_descriptor_limit(io + margin + reserved_descriptors + 2 * threads);
    waits.budget = std::clamp(soft - reserved_descriptors - io - margin, 0LL, waits.ceiling);
}
