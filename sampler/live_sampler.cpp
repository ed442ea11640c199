// SPDX-License-Identifier: MIT
#include "sampler/live_sampler.h"

#include <cerrno>

#include "sampler/refusal_note.h"
#include "sampler/report.h"

namespace {

// Leaves output.out empty, so a failed reading yields an error line and no partial report.
LogicOutput proc_failure(int error_code) {
    LogicOutput output;
    output.err.push_back(proc_failure_line(error_code));
    output.rc = 1;
    return output;
}

}  // namespace

bool live_begin(LiveSampler& live, LogicOutput& failure) {
    // The roots are handed to the disk reader at each begin, so a changed root takes effect with
    // the next live_begin.
    live.disk_reader.proc_root = live.proc_root;
    live.disk_reader.sys_root = live.sys_root;
    live.disks = live.disk_reader.read();
    const SampleResult first = live.reader.baseline(live.proc_root);
    live.reading = first.ok;
    if (!first.ok) failure = proc_failure(first.error_code);
    return first.ok;
}

LiveReport live_end(LiveSampler& live, int top_n, double window) {
    LiveReport report;
    if (!live.reading) {
        // No system call has failed at this point, so EBADF stands in as the error number for the
        // message.
        report.output = proc_failure(EBADF);
        return report;
    }
    const SampleResult sample = live.reader.next(live.table, ProcReader::Scope::admit_new);
    // Read right after the processes, as the one-shot driver does, so both
    // figures cover the same window.
    const DiskTotals disks = live.disk_reader.read();
    // The difference must be taken before live.disks is overwritten, or it would compare the new
    // reading with itself. It is set even when the process listing failed.
    report.disks = disk_bytes_moved(live.disks, disks);
    live.disks = disks;
    if (!sample.ok) {
        // Clears reading, so further calls end in the EBADF branch above until live_begin succeeds
        // again.
        live_close(live);
        report.output = proc_failure(sample.error_code);
        return report;
    }
    report.elapsed_seconds = sample.elapsed_seconds;
    append_report(report.output.out, live.table, top_n, {window, sample.elapsed_seconds}, sample.total, false,
                  sample.processes_sampled);
    report.output.err =
        refusal_note(sample.processes_refused, sample.processes_listed, report.disks, sample.elapsed_seconds);
    return report;
}

// Leaves table and disks as they are; clearing reading is what stops live_end from using them.
void live_close(LiveSampler& live) {
    live.reader.close();
    live.disk_reader.close();
    live.reading = false;
}
