// SPDX-License-Identifier: MIT
#pragma once
// The records of one sampling window: one process's bytes each, ranked
// busiest first in a table. The readers fill them; the report reads them.

#include <cstdint>
#include <optional>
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
    uint64_t serial = 0;  // the reader's identity of the process, never reused in one reader
    uint64_t cancelled_delta = 0;  // written bytes truncated before they reached the disk
    // The deltas are its live threads' own counters, read from each
    // thread's file: threads that ended in the window are not in them.
    // Otherwise they come from the whole-process file, which also holds
    // the counters of the children it reaped.
    bool threads_only = false;
    bool born = false;    // first listed at this reading: its counters since it started
    bool exited = false;  // ended in the window; its bytes come from its exit records
    std::optional<uint32_t> uid{};  // from an exit record
};

// Ranked busiest first after a sample; capacity is kept between runs.
// Used by the main thread; a sample elsewhere fills a table of its own.
extern std::vector<SampleRecord> sample_table;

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
