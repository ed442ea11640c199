// SPDX-License-Identifier: MIT
#include "sampler/refusal_note.h"

#include "sampler/logic_output.h"
#include "sampler/report.h"

// Builds the notes that tell what a sample could not read, as lines without a newline; an empty
// vector means there is nothing to say. The overload for a report only repacks its fields, with
// window_seconds as the divisor, and hands them to the first one.
std::vector<std::string> refusal_note(int processes_refused, int processes_listed, const DiskMoved& moved,
                                      double elapsed_seconds) {
    if (processes_refused <= 0) return {};
    std::string first = format_to_string("iotally: note: %d of %d processes could not be read (permission denied)",
                                         processes_refused, processes_listed);
    // With moved_bytes at 3145728 over 2 seconds this adds "1.5 MB/s".
    if (moved.known)
        first += "; the disks moved " + format_rate(rate_of(moved_bytes(moved), elapsed_seconds)) +
                 " in the sample window";
    return {std::move(first), "iotally: note: run as root to see every process"};
}

std::vector<std::string> refusal_note(const Report& report) {
    DiskMoved moved;
    moved.known = report.disk_known;
    moved.read_bytes = report.disk_read_bytes;
    moved.write_bytes = report.disk_write_bytes;
    return refusal_note(report.processes_unreadable, report.processes_listed, moved, report.window_seconds);
}

std::vector<std::string> wait_unknown_note(const Report& report) {
    if (report.wait != WaitState::accounting_off) return {};
    return {wait_unknown_line};
}
