// SPDX-License-Identifier: MIT
#pragma once
// Block I/O wait per process, from delay accounting: field 42 of
// <proc>/<pid>/task/<tid>/stat, clock ticks a thread spent waiting for
// block I/O since it started. <proc>/<pid>/stat gives the main thread's
// alone, so every thread is read and the figures summed; a process's wait
// over a window is what its threads added, and can pass the window's
// length when several threads wait at once.
//
// Use, beside a ProcReader and at the same readings:
//   WaitReader waits;
//   set_wait_budget(waits, reader.entries.size());
//   waits.read(reader.dir_fd, reader.entries, figures);   // every reading
//   waits.close();
//
// A stat line is dear to make (the kernel formats some fifty fields), and
// a thread's wait can only grow when the thread is woken from it, after
// which it is scheduled in. So each thread's schedstat (run time, run
// delay and the times it was scheduled in, three numbers, cheap) is read
// at every reading on a kept descriptor, and its stat only when it was
// scheduled in since: an idle thread costs one small pread a reading. A
// wait whose wake-up came just before a reading and whose scheduling came
// after it is counted in the next window. Where schedstat says nothing
// (its count 0, or no such file) the stat is read every time.
//
// Any thread's stat line carries the group's thread count (field 20):
// while it matches the threads held and each of them still reads, the task
// directory is not listed again; a new thread can only come from one that
// ran. A thread that ended or a count that moved lists it: new threads are
// opened (one born inside the window counts its whole wait), ended ones
// closed; the wait an ended thread added inside the window is lost with it.
// A process new at a reading gets its baseline there and a figure from the
// next one.
//
// Descriptors: schedstat is kept for every thread, stat for a thread once
// it was seen to run again, both read again from offset 0 (procfs builds
// them anew). Past the budget a file is opened again at each reading. The
// storage keeps its capacity across readings and close().

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "sampler/proc_reader.h"

// One thread between readings.
struct ThreadTicks {
    int32_t tid = 0;
    int32_t sched_fd = -1;  // a kept schedstat descriptor, or entry_reopened
    int32_t stat_fd = -1;   // a kept stat descriptor, or entry_reopened
    uint64_t ticks = 0;     // the block I/O wait at the last stat read
    uint64_t runs = 0;      // times scheduled in, at the last reading; 0: unknown
};

// One process's threads: a run of the reader's thread list, sorted by tid.
struct ProcessThreads {
    int32_t pid = 0;
    uint64_t serial = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};

// What a process held at both readings waited over the window.
struct WaitFigure {
    int32_t pid = 0;
    uint64_t serial = 0;
    uint64_t ticks = 0;
};

struct WaitReader {
    WaitReader() = default;
    WaitReader(const WaitReader&) = delete;
    WaitReader& operator=(const WaitReader&) = delete;
    ~WaitReader() { close(); }

    // Reads every process of `processes` (the io reader's entries, sorted by
    // pid; those it was refused are skipped) relative to the open /proc
    // root. figures gets one entry per process read here and at the last
    // reading, in pid order; processes not held before get their baseline.
    void read(int dir_fd, std::span<const ProcEntry> processes, std::vector<WaitFigure>& figures);

    // Closes every descriptor and forgets every baseline.
    void close();

    bool begun = false;        // a reading is held
    long long budget = 0;      // descriptors it may keep
    // At most this many once the descriptor table was found full (the
    // rest of the program took more than its share), until close().
    long long ceiling = std::numeric_limits<long long>::max();
    int kept = 0;              // descriptors held
    std::vector<ProcessThreads> processes;  // by pid
    std::vector<ThreadTicks> threads;

    // Scratch, kept for its capacity.
    std::vector<ProcessThreads> next_processes;
    std::vector<ThreadTicks> next_threads;
    std::vector<int32_t> tids;
    std::vector<ThreadTicks> held;
    std::vector<uint64_t> now;   // each held thread's wait at this reading
    std::vector<bool> read_ok;   // and whether it could be read
    std::unique_ptr<char[]> dir_buffer;
};

// Raises the descriptor limit for the threads the reader will hold, as far
// as the hard limit allows, and sets its budget to what is left once the io
// reader has one descriptor for each of `processes` and a margin for those
// that arrive: the io counters are never the ones to go without.
void set_wait_budget(WaitReader& waits, std::size_t processes);
