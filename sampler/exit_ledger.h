// SPDX-License-Identifier: MIT
#pragma once
// The exit records of a window matched to the processes of its reading,
// so that every figure is the process's own. Pure: records and readings
// in, rows out.
//
// At each reading (after it, so that every record of a process found gone
// has come: the kernel sends it before the process can be reaped):
// - a process read through its one thread's file gains the records of its
//   other threads that ended in the window (they were born in it);
// - a process read through the whole-process file loses what its children
//   brought into it when it reaped them: each child's final counters, its
//   threads' records plus what it had itself reaped since the run began;
// - a process held at the last reading and gone now gets a row of its own,
//   marked exited, with what its threads moved since that reading: their
//   records less what was read of it then (for a whole-process reading,
//   less what its ended threads and reaped children had brought into it
//   since the run began, which the ledger keeps);
// - a process never held, whose last thread's record came, was born and
//   ended in the window: its row holds all its records;
// - a record of a process read now that marks its end: a zombie, or one
//   that ended just after its reading. Its row is marked exited, and the
//   record waits for the reading that finds it gone (reaped).
// Records matched to nothing (a process refused, or one that ended while
// the listing was read) are dropped; a record of a task that began more
// than a second before the window, matched to nothing, was missed, not
// born in the window, and is dropped too.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "sampler/proc_reader.h"
#include "sampler/sample_table.h"
#include "sampler/taskstats_record.h"

struct ExitLedger {
    struct Waiting {
        ExitRecord record;
        int age = 0;                 // readings it waited through
        bool before_window = false;  // came before the run's first reading was done
    };
    struct Reaped {
        ProcIoValues bytes;
        int age = 0;
    };
    std::vector<Waiting> waiting;
    // By parent tgid: the final counters of its ended children, until its
    // row takes them out.
    std::unordered_map<int32_t, Reaped> reaped;
    // By serial: what entered a process's whole-process file from its
    // ended threads and its reaped children since the run began.
    std::unordered_map<uint64_t, ProcIoValues> absorbed;
};

// One reading as the ledger sees it.
struct LedgerReading {
    std::vector<SampleRecord>* rows = nullptr;  // every process read, in pid order; exited rows are appended
    std::span<const EndedEntry> ended;          // held at the last reading, gone now, in pid order
    uint64_t* next_serial = nullptr;            // identities for processes born and ended in the window
    int64_t window_start_seconds = 0;           // real-time clock, the window's first reading
};

// The records received up to the end of the run's first reading: they
// can only belong to processes held by it.
void ledger_begin(ExitLedger& ledger, std::vector<ExitRecord>& received);

// The records received since, matched to a reading (see above).
void ledger_settle(ExitLedger& ledger, std::vector<ExitRecord>& received, const LedgerReading& reading);
