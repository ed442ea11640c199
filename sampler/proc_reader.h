// SPDX-License-Identifier: MIT
#pragma once
// Continuous reading of every process's io counters, keeping its
// descriptors from one reading to the next.
//
// A process's figures are its own: a single-threaded process (most
// reapers: shells, make, supervisors) is read through its one thread's
// file, task/<pid>/io, which never holds the children it reaped; a
// multi-threaded one through the whole-process file, which keeps the bytes
// of its threads that ended but also holds its reaped children (the exit
// records take those out again, see exit_ledger.h). The thread count
// comes from the link count of <pid>/task at every reading, through a
// kept O_PATH descriptor, and a
// process that changes between one thread and more changes file at that
// reading. A tree without task directories is read through <pid>/io.
//
// A procfs io file builds its content anew for each read from offset 0,
// so a kept descriptor read again with pread gives fresh counters at half
// the system calls of opening the file again. A kept descriptor is bound
// to its process, not to its pid: once the process is gone the read fails
// with ESRCH, so a reused pid can never lend the new process's counters to
// the old row.
//
// Use:
//   ProcReader reader;
//   SampleResult first = reader.baseline("/proc");   // opens every listed pid
//   ... wait ...
//   SampleResult r = reader.next(table);   // deltas since the last reading
//   ... wait, next(table) again: each reading is the first of the next report ...
//   reader.close();                        // every descriptor, on every path
//
// next() preads every kept descriptor and fills `table` with one record per
// process read at both readings: the busy ones (nonzero read plus write)
// first, ranked, each with its name read from comm after the reading; the
// idle ones after them in no particular order, with empty names. A process
// that ended fails its read and gives no row. With Scope::admit_new (a
// watch run) it also lists the directory again: new pids get opened and
// give a row with their counters since they started (a new process's
// counters start at zero), pids no longer listed are closed and forgotten. A pid whose io file was refused for
// permission is not retried while it stays listed, and stays in the
// refused count. Scope::kept_only reads only what the reader holds, for a
// last reading before close() (the one-shot sample). The SampleResult of
// next() has the total of this report and the counts (listed, sampled,
// refused) of its first reading, the one before.
//
// Descriptors: the soft RLIMIT_NOFILE is raised towards the hard limit as
// far as the process count needs, keeping reserved_descriptors free for the
// rest of the program; a process takes two (its io file and its task
// directory). Past that budget a process's io file is opened again
// (openat) at each reading and closed at once, and its task directory is
// looked at by path; for those few the pid-reuse guarantee above does not
// hold. Every descriptor is close-on-exec. An open that fails for want of
// descriptors or kernel memory (EMFILE, ENFILE, ENOMEM) gives up kept
// descriptors, one at a time, and tries again; when none is left to give
// up, the reading fails with that errno, never taking the process for gone.
//
// Each reading is timed on the monotonic clock at its middle, and next()
// tells the seconds since the reading before, which rates divide by.
//
// A reader touches no process-wide state but the descriptor limit (raised
// under a lock, never lowered), so readers in different threads are
// independent. One reader is used by one thread at a time. Its storage
// (56 bytes per process, and 4 per pid for a listing) keeps its capacity
// across close() and baseline(), and so does the table given to next(), so
// a steady run allocates nothing per process.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sampler/proc_sampler.h"

// The counters of an open io descriptor, read from offset 0. False, with
// errno, when the read fails: the process is gone (ESRCH, also for an
// empty file), the read itself is refused after the open succeeded (the
// kernel's ptrace check, a security module), or memory ran out (ENOMEM).
// Only a refused open counts as refused.
bool read_io_counters(int fd, ProcIoValues& values);

// Nanoseconds on the monotonic clock, which the readings are timed with.
int64_t monotonic_nanos();

// Name from <root>/<pid>/comm relative to an open root: at most 255
// bytes without the one line feed that ends it, "?" when unreadable. A
// line feed inside stays: the name is raw, cleaned by whoever shows it.
std::string read_comm_at(int dir_fd, int32_t pid);

// Past the descriptor budget: the io file is opened again at each reading.
inline constexpr int32_t entry_reopened = -1;
// Permission refused (EACCES, EPERM): not retried while the pid is listed.
inline constexpr int32_t entry_refused = -2;
// A tree without task directories: the process is read through <pid>/io.
inline constexpr int32_t no_task = -3;
// Past the descriptor budget: the task directory is looked at by path.
inline constexpr int32_t task_reopened = -1;

// What an entry's io descriptor reads: the whole-process file, or the
// process's one thread's own (task/<pid>/io), which never holds what its
// reaped children did.
enum class IoSource : uint8_t { whole, thread };

// One process between readings.
struct ProcEntry {
    int32_t pid = 0;
    int32_t fd = -1;  // a kept io descriptor, or entry_reopened, or entry_refused
    uint64_t read_bytes = 0;   // of source, at the last reading
    uint64_t write_bytes = 0;
    uint64_t serial = 0;  // given when the pid is admitted; a pid seen again later gets a new one
    uint64_t cancelled_write_bytes = 0;
    int32_t task_fd = no_task;  // O_PATH of <pid>/task, task_reopened, or no_task
    IoSource source = IoSource::whole;
};

// A process held at the last reading and gone at this one, with what was
// read of it last.
struct EndedEntry {
    int32_t pid = 0;
    uint64_t serial = 0;
    IoSource source = IoSource::whole;
    ProcIoValues last;
};

struct ProcReader {
    enum class Scope {
        admit_new,  // list the directory again: open new pids, forget gone ones
        kept_only,  // read only what the reader holds: for a last reading before close()
        // What the reader holds, and the pids started since the last
        // reading, listed from their place in the kernel's /proc (see
        // pid_births.h), else as admit_new: for a last reading.
        kept_and_born,
    };

    ProcReader() = default;
    ProcReader(const ProcReader&) = delete;
    ProcReader& operator=(const ProcReader&) = delete;
    ~ProcReader() { close(); }

    // Opens the root directory and takes the first reading of every pid
    // listed there. Not ok, with errno in error_code, when the root cannot
    // be opened or listed, or a process cannot be read for want of
    // descriptors or memory; the reader then holds nothing.
    SampleResult baseline(const std::string& proc_root);

    // The next reading, into `table` (cleared first). Not ok, with EBADF,
    // without a baseline, and with errno when the listing fails (the table
    // is then left alone). Not ok with EMFILE, ENFILE or ENOMEM when a
    // process cannot be read even holding no descriptor: the table is then
    // empty and the reader holds nothing.
    SampleResult next(std::vector<SampleRecord>& table, Scope scope = Scope::admit_new);

    // The same reading without ranking or names: one record per process
    // read at both readings, in pid order, each with its serial, and with
    // admit_new one per process new at this reading (born: its counters
    // since it started). The processes held before and gone now are in
    // `ended`.
    SampleResult read(std::vector<SampleRecord>& table, Scope scope = Scope::admit_new);

    // Whether the process with this serial was held at the last reading.
    bool holds(int32_t pid, uint64_t serial) const;

    // Closes every descriptor; the storage keeps its capacity.
    void close();

    int dir_fd = -1;
    std::vector<ProcEntry> entries;  // sorted by pid
    int kept = 0;                    // io descriptors held
    long long budget = 0;            // io descriptors the reader may hold
    bool limit_reached = false;      // the soft limit cannot be raised further
    SampleResult last;               // counts of the latest reading
    int64_t (*clock)() = monotonic_nanos;  // times the readings; a test may give its own
    int64_t reading_nanos = 0;             // middle of the latest reading
    uint64_t next_serial = 1;        // never reused while the reader lives
    std::vector<EndedEntry> ended;   // of the latest reading
    int32_t last_pid = -1;           // the kernel's last pid at the latest listing, -1 when not known
    int64_t pid_offset = -1;         // procfs's directory position of pid 0, -1 when not known

    // Scratch, kept for its capacity.
    std::vector<int32_t> listing;     // pids of a listing, sorted
    std::vector<ProcEntry> arrivals;  // pids new at a reading
    std::unique_ptr<char[]> dir_buffer;
};
