// SPDX-License-Identifier: MIT
#pragma once
// Per-process I/O sampling: two readings of /proc/<pid>/io one window
// apart, ranked busiest first in the process-wide sample table.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "sampler/sample_table.h"

// The counters of one io file that a report uses; a missing line leaves
// its value 0. Cancelled bytes were written to the page cache and
// truncated away before they reached the disk; the kernel charges them to
// whoever truncated.
struct ProcIoValues {
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    uint64_t cancelled_write_bytes = 0;
};

// Parses io file content fed in pieces of any size. Lines are taken the
// way a 256-byte line buffer sees them: a longer line is split into pieces
// of 255 characters, and each piece is matched on its own.
struct ProcIoParser {
    ProcIoValues values;
    char line[256];
    std::size_t length = 0;

    void feed(const char* data, std::size_t size);
    void finish();  // handles a last line without its line feed
};

// Whole io file content at once; what the fuzzer and the tests call.
ProcIoValues parse_proc_io(const char* data, std::size_t size);

// False when <proc_root>/<pid>/io cannot be opened or read (gone, no
// permission).
bool read_proc_io(int pid, ProcIoValues& values, const std::string& proc_root = "/proc");

// Name from <proc_root>/<pid>/comm: one line, at most 255 characters, one
// trailing newline removed, "?" when unreadable.
std::string read_proc_comm(int pid, const std::string& proc_root = "/proc");

struct SampleResult {
    bool ok = false;
    int error_code = 0;  // errno when the /proc directory cannot be opened or read
    uint64_t total = 0;
    // Seconds on the monotonic clock between the first reading and the
    // second, each taken at its middle; every rate divides by them. 0 for
    // a first reading.
    double elapsed_seconds = 0;
    int processes_sampled = 0;  // io files read at the first reading
    int processes_listed = 0;   // numeric entries of the directory at the first reading
    int processes_refused = 0;  // io file refused for lack of permission (EACCES, EPERM)
};

// Fills sample_table from two readings `window` seconds apart: every
// process listed at the first reading and still there at the second, ranked
// busiest first. Not ok, with errno, when the root cannot be opened (the
// table then keeps what it had), or when a process cannot be read for want
// of descriptors or memory (EMFILE, ENFILE, ENOMEM; at the second reading
// this leaves the table empty).
SampleResult take_sample(double window, const std::string& proc_root = "/proc");

// The same into a table of the caller's (the process-wide one is not
// touched), so a sample can run in any thread. No descriptor stays open
// after either call, on any path.
SampleResult take_sample(double window, std::vector<SampleRecord>& table, const std::string& proc_root = "/proc");

// The sleep for a window: truncated seconds and nanoseconds, clamped to
// what the sleep takes; NaN and negative windows give no sleep.
timespec window_to_timespec(double window);

