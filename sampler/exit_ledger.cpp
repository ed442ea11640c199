// SPDX-License-Identifier: MIT
#include "sampler/exit_ledger.h"

#include <algorithm>
#include <limits>

#include "sampler/saturating.h"

namespace {

// Readings a record or a reaped sum waits for a process to show up.
constexpr int max_age = 2;

uint64_t less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

void add(ProcIoValues& into, const ProcIoValues& more) {
    into.read_bytes = add_saturating(into.read_bytes, more.read_bytes);
    into.write_bytes = add_saturating(into.write_bytes, more.write_bytes);
    into.cancelled_write_bytes = add_saturating(into.cancelled_write_bytes, more.cancelled_write_bytes);
}

ProcIoValues minus(const ProcIoValues& a, const ProcIoValues& b) {
    return {less(a.read_bytes, b.read_bytes), less(a.write_bytes, b.write_bytes),
            less(a.cancelled_write_bytes, b.cancelled_write_bytes)};
}

ProcIoValues bytes_of(const ExitRecord& record) {
    return {record.read_bytes, record.write_bytes, record.cancelled_write_bytes};
}

void add_to_row(SampleRecord& row, const ProcIoValues& more) {
    row.read_delta = add_saturating(row.read_delta, more.read_bytes);
    row.write_delta = add_saturating(row.write_delta, more.write_bytes);
    row.cancelled_delta = add_saturating(row.cancelled_delta, more.cancelled_write_bytes);
}

void take_from_row(SampleRecord& row, const ProcIoValues& taken) {
    row.read_delta = less(row.read_delta, taken.read_bytes);
    row.write_delta = less(row.write_delta, taken.write_bytes);
    row.cancelled_delta = less(row.cancelled_delta, taken.cancelled_write_bytes);
}

// A process that ends in the window, as its records come in.
struct Ending {
    int32_t tgid = 0;
    const EndedEntry* held = nullptr;  // gone since the last reading; null when born in the window
    ProcIoValues bytes;                // its threads' records
    ExitRecord name;                   // the record that names it: its first thread's, else its last
    bool has_leader = false;
    bool ended = false;
    std::vector<ExitLedger::Waiting> records;  // kept in case it does not end
};

template <class T, class Pid>
T* find_by_pid(std::span<T> sorted, int32_t pid, Pid&& pid_of) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), pid,
                               [&](const T& item, int32_t wanted) { return pid_of(item) < wanted; });
    return it != sorted.end() && pid_of(*it) == pid ? &*it : nullptr;
}

struct Settling {
    ExitLedger& ledger;
    const LedgerReading& reading;
    // One pid can name several processes in a window: the one held, then
    // others that took the pid after it ended. A process's records go to
    // its pid's open ending; its last record closes it.
    std::vector<Ending> endings;
    std::unordered_map<int32_t, std::size_t> open;  // tgid to its ending still open
    std::unordered_map<int32_t, bool> held_taken;   // the gone process of this pid has its ending
    std::vector<std::size_t> ended_order;           // endings in the order their last record came
    std::vector<ExitLedger::Waiting> still_waiting;

    SampleRecord* alive(int32_t pid) {
        return find_by_pid(std::span<SampleRecord>(*reading.rows), pid, [](const SampleRecord& r) { return r.pid; });
    }
    const EndedEntry* gone(int32_t pid) {
        return find_by_pid(reading.ended, pid, [](const EndedEntry& e) { return e.pid; });
    }
};

// The open ending of a pid, or a new one: for the process held under it
// when that one has none yet, else for one born in the window.
std::size_t ending_for(Settling& s, int32_t tgid, const EndedEntry* gone) {
    const auto found = s.open.find(tgid);
    if (found != s.open.end()) return found->second;
    Ending ending;
    ending.tgid = tgid;
    bool& taken = s.held_taken[tgid];
    if (gone != nullptr && !taken) ending.held = gone;
    taken = taken || gone != nullptr;
    s.endings.push_back(std::move(ending));
    s.open[tgid] = s.endings.size() - 1;
    return s.endings.size() - 1;
}

void add_to_ending(Settling& s, std::size_t at, const ExitLedger::Waiting& waiting) {
    Ending& ending = s.endings[at];
    const ExitRecord& record = waiting.record;
    add(ending.bytes, bytes_of(record));
    ending.records.push_back(waiting);
    const bool leader = record.tid == record.tgid;
    if (leader || (!ending.has_leader && record.group_end)) ending.name = record;
    ending.has_leader = ending.has_leader || leader;
    if (!record.group_end) return;
    ending.ended = true;
    s.ended_order.push_back(at);
    s.open.erase(record.tgid);
}

// Whether a record that marks the end of the pid of a process born in the
// window (read now) can be that process's: its final counters are at least
// what was read of it, less the records' rounding down to 1 KiB. Else it
// is an earlier process's that had the pid.
bool can_be_of(const SampleRecord& born, const ExitRecord& record) {
    constexpr uint64_t rounding = 1024;
    return record.read_bytes + rounding > born.read_delta && record.write_bytes + rounding > born.write_delta;
}

// A thread of a process read now ended; the process lives on, or it has
// ended too: a zombie not yet reaped (its files still read), or one that
// ended just after its reading. Then its row is marked, and the record
// waits for the reading that finds it gone, when its parent has reaped it.
void thread_of_living(Settling& s, SampleRecord& row, const ExitLedger::Waiting& waiting) {
    const ExitRecord& record = waiting.record;
    if (record.group_end) {
        row.exited = true;
        row.comm = record.comm;
        row.uid = record.uid;
        s.still_waiting.push_back(waiting);
        return;
    }
    add(s.ledger.absorbed[row.serial], bytes_of(record));
    // A process read through its one thread's file read its first thread
    // there, to its end; its other threads are in no file it read.
    if (row.threads_only && record.tid != record.tgid) add_to_row(row, bytes_of(record));
}

// Where one record belongs.
void sort_record(Settling& s, const ExitLedger::Waiting& waiting) {
    const ExitRecord& record = waiting.record;
    if (record.tgid <= 0) return;
    const EndedEntry* gone = s.gone(record.tgid);
    if (gone != nullptr && !s.held_taken[record.tgid]) {
        add_to_ending(s, ending_for(s, record.tgid, gone), waiting);
        return;
    }
    SampleRecord* row = s.open.contains(record.tgid) ? nullptr : s.alive(record.tgid);
    if (row != nullptr && (!row->born || !record.group_end || can_be_of(*row, record))) {
        thread_of_living(s, *row, waiting);
        return;
    }
    if (gone != nullptr) {
        add_to_ending(s, ending_for(s, record.tgid, gone), waiting);
        return;
    }
    // Never held: born in the window, unless it came before the window
    // or began well before it.
    if (waiting.before_window) return;
    if (static_cast<int64_t>(record.begin_seconds) + 1 < s.reading.window_start_seconds) return;
    add_to_ending(s, ending_for(s, record.tgid, nullptr), waiting);
}

// What a gone process's file held at its last reading, in own bytes, and
// what its whole-process file held (its own and what entered it).
void bases_of(const ExitLedger& ledger, const EndedEntry& held, ProcIoValues& own, ProcIoValues& whole) {
    const auto found = ledger.absorbed.find(held.serial);
    const ProcIoValues absorbed = found != ledger.absorbed.end() ? found->second : ProcIoValues{};
    own = held.source == IoSource::whole ? minus(held.last, absorbed) : held.last;
    whole = held.last;
    if (held.source == IoSource::thread) add(whole, absorbed);
}

ProcIoValues take_reaped(ExitLedger& ledger, int32_t tgid) {
    const auto found = ledger.reaped.find(tgid);
    if (found == ledger.reaped.end()) return {};
    const ProcIoValues bytes = found->second.bytes;
    ledger.reaped.erase(found);
    return bytes;
}

// The exited row of a process whose last record came, and its final
// counters handed to its parent, who reaps it.
void finish_ending(Settling& s, Ending& ending) {
    const int32_t tgid = ending.tgid;
    ProcIoValues moved = ending.bytes;
    ProcIoValues whole_before{};
    uint64_t serial = 0;
    if (ending.held != nullptr) {
        ProcIoValues own_before;
        bases_of(s.ledger, *ending.held, own_before, whole_before);
        moved = minus(ending.bytes, own_before);
        serial = ending.held->serial;
        s.ledger.absorbed.erase(serial);
    } else {
        serial = (*s.reading.next_serial)++;
    }
    SampleRecord row{};
    row.pid = tgid;
    row.comm = ending.name.comm;
    row.read_delta = moved.read_bytes;
    row.write_delta = moved.write_bytes;
    row.cancelled_delta = moved.cancelled_write_bytes;
    row.serial = serial;
    row.exited = true;
    row.uid = ending.name.uid;
    s.reading.rows->push_back(std::move(row));
    ProcIoValues final_whole = whole_before;
    add(final_whole, moved);
    add(final_whole, take_reaped(s.ledger, tgid));
    add(s.ledger.reaped[ending.name.ppid].bytes, final_whole);
}

// What the living processes reaped comes out of the rows read through the
// whole-process file; either way it has entered that file.
void take_out_reaped(Settling& s, std::size_t living) {
    for (std::size_t i = 0; i < living; ++i) {
        SampleRecord& row = (*s.reading.rows)[i];
        const auto found = s.ledger.reaped.find(row.pid);
        if (found == s.ledger.reaped.end()) continue;
        if (!row.threads_only) take_from_row(row, found->second.bytes);
        add(s.ledger.absorbed[row.serial], found->second.bytes);
        s.ledger.reaped.erase(found);
    }
}

// Reaped sums whose parent was not among the rows for max_age readings
// (a refused process, one that is gone) are dropped.
void age_out(std::unordered_map<int32_t, ExitLedger::Reaped>& reaped) {
    for (auto it = reaped.begin(); it != reaped.end();) {
        if (++it->second.age > max_age) it = reaped.erase(it);
        else ++it;
    }
}

}  // namespace

void ledger_begin(ExitLedger& ledger, std::vector<ExitRecord>& received) {
    for (ExitRecord& record : received) ledger.waiting.push_back({std::move(record), 0, true});
    received.clear();
}

void ledger_settle(ExitLedger& ledger, std::vector<ExitRecord>& received, const LedgerReading& reading) {
    for (ExitRecord& record : received) ledger.waiting.push_back({std::move(record), 0, false});
    received.clear();
    Settling s{ledger, reading, {}, {}, {}, {}, {}};
    const std::size_t living = reading.rows->size();
    std::vector<ExitLedger::Waiting> waiting = std::move(ledger.waiting);
    ledger.waiting.clear();
    for (const ExitLedger::Waiting& record : waiting) sort_record(s, record);
    for (const std::size_t at : s.ended_order) finish_ending(s, s.endings[at]);
    take_out_reaped(s, living);
    // A process whose last record has not come: a gone one lost it; one
    // never held may still be starting, and is looked for again.
    for (Ending& ending : s.endings)
        if (!ending.ended && ending.held == nullptr)
            for (ExitLedger::Waiting& record : ending.records)
                if (++record.age <= max_age) s.still_waiting.push_back(std::move(record));
    for (const EndedEntry& gone : reading.ended) ledger.absorbed.erase(gone.serial);
    ledger.waiting = std::move(s.still_waiting);
    age_out(ledger.reaped);
}
