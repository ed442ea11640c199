// SPDX-License-Identifier: MIT
#pragma once
// Per-process I/O sampling: two readings of /proc/<pid>/io one window
// apart, ranked busiest first in the process-wide sample table.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// One process's bytes over a window: a few dozen bytes. Only the records
// a report can show (nonzero read plus write) carry a name; short names
// stay inside the string.
struct SampleRecord {
    int32_t pid = 0;
    std::string comm;  // from comm for busy records, "?" when unreadable; else empty
    uint64_t read_delta = 0;
    uint64_t write_delta = 0;
};

// Ranked busiest first after a sample; capacity is kept between runs.
// Used by the main thread; a sample elsewhere fills a table of its own.
extern std::vector<SampleRecord> sample_table;

// The two counters of one io file; a missing line leaves its value 0.
struct ProcIoValues {
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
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

// Bytes read plus written; saturates instead of wrapping round to a small
// number, so ranking and bars agree near the top of the range.
uint64_t record_bytes(const SampleRecord& record);

// Negative when a moved more bytes than b, positive when fewer, else 0.
int compare_records(const SampleRecord& a, const SampleRecord& b);

// Copies one record into sample_table (room for 64 first, then doubling).
void append_record(const SampleRecord& record);

// Sorts a table, or sample_table, with compare_records.
void sort_records(std::vector<SampleRecord>& table);
void sort_sample_table();
