// SPDX-License-Identifier: MIT
#include "sampler/sampling_run.h"

#include <unistd.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "sampler/group_rows.h"
#include "sampler/row_selection.h"
#include "sampler/saturating.h"

namespace {

timespec realtime_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

void add_moved(DiskMoved& into, const DiskMoved& window) {
    into.known = into.known && window.known;
    into.read_bytes = add_saturating(into.read_bytes, window.read_bytes);
    into.write_bytes = add_saturating(into.write_bytes, window.write_bytes);
}

// Delay accounting counts in clock ticks (USER_HZ).
double ticks_per_second() {
    static const double ticks = [] {
        const long hz = ::sysconf(_SC_CLK_TCK);
        return hz > 0 ? static_cast<double>(hz) : 100.0;
    }();
    return ticks;
}

// The threads' wait at this reading, when asked for and counted. With
// delay accounting off every figure would read 0, so none is read.
WaitState read_waits(SamplingRun& run) {
    run.wait_figures.clear();
    if (!run.needs.wait) {
        run.waits.close();
        return WaitState::not_asked;
    }
    if (read_delay_accounting(run.roots.proc) == DelayAccounting::off) {
        run.waits.close();
        return WaitState::accounting_off;
    }
    set_wait_budget(run.waits, run.reader.entries.size());
    run.waits.read(run.reader.dir_fd, run.reader.entries, run.wait_figures);
    return WaitState::read;
}

// The window's candidates: the processes that moved bytes or waited, or
// every one. Records and wait figures both come in pid order. A process
// that ended carries the name and owner of its exit records.
void take_rows(SamplingRun& run) {
    std::vector<ReportRow>& rows = run.data.rows;
    rows.clear();
    const std::vector<WaitFigure>& figures = run.wait_figures;
    std::size_t next = 0;
    for (SampleRecord& record : run.table) {
        std::optional<double> wait;
        while (next < figures.size() && figures[next].pid < record.pid) ++next;
        if (next < figures.size() && figures[next].pid == record.pid && figures[next].serial == record.serial)
            wait = static_cast<double>(figures[next].ticks) / ticks_per_second();
        if (!run.needs.every_process && record_bytes(record) == 0 && !(wait.value_or(0) > 0)) continue;
        ReportRow row;
        row.pid = record.pid;
        row.comm = std::move(record.comm);
        row.read_bytes = record.read_delta;
        row.write_bytes = record.write_delta;
        row.cancelled_write_bytes = record.cancelled_delta;
        row.exited = record.exited;
        row.uid = record.uid;
        row.serial = record.serial;
        row.cgroup = cgroup_of(run.cgroups, record.serial);
        row.io_wait = wait;
        rows.push_back(std::move(row));
    }
    LabelNeeds needs = run.needs.labels;
    needs.cache_idle = run.needs.every_process;
    label_rows(run.labels, run.reader.dir_fd, rows, needs);
}

void keep_totals(SamplingRun& run) {
    ProcessTotals& totals = run.data.totals;
    add_window(totals, run.data.rows);
    mark_ended(totals, [&](int32_t pid, uint64_t serial) { return run.reader.holds(pid, serial); });
}

// Whole microseconds: finer figures only carry the clock's jitter into
// every report.
double whole_microseconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }

bool reads_cgroups(const RunNeeds& needs) { return (needs.group_kinds & cgroup_kinds) != 0; }

// Each process's cgroup is read when the run first sees it; a run that
// groups by none costs nothing here.
void begin_cgroups(SamplingRun& run) {
    CgroupReader& reader = run.cgroups;
    reader.proc_root = run.roots.proc;
    reader.sys_root = run.roots.sys;
    reader.host = run.roots.host;
    reader.kinds = run.needs.group_kinds;
    reader.pressure = run.needs.wait;
    cgroups_begin(reader, run.data.groups, run.reader);
}

void group_report(Report& report, const WindowData& data, bool totals) {
    const ReportSettings& settings = report.settings;
    std::vector<GroupRow> candidates =
        totals ? group_candidates(settings.group, data.groups, true, {data.totals.rows}, settings, data.since_first)
               : group_candidates(settings.group, data.groups, false, {data.rows}, settings, data.seconds);
    report.groups = select_groups(std::move(candidates), settings, report.total);
}

// The kernel's exit records name processes by their pids in the initial
// pid namespace: they belong with the kernel's own /proc, not with any
// other tree.
bool is_kernel_proc(const std::string& root) {
    struct statfs info{};
    constexpr long proc_super_magic = 0x9fa0;
    return ::statfs(root.c_str(), &info) == 0 && info.f_type == proc_super_magic;
}

void start_exit_records(SamplingRun& run) {
    run.data.exit_records = ExitRecords::not_applicable;
    if (!run.needs.exit_records || !is_kernel_proc(run.roots.proc)) return;
    const bool on = run.exits.state == ListenerState::on || listener_open(run.exits, run.roots.sys) == ListenerState::on;
    run.data.exit_records = on ? ExitRecords::on : ExitRecords::missing;
}

// The records that came since the last reading, matched to this one.
void settle_exits(SamplingRun& run, int64_t window_start) {
    if (run.exits.state != ListenerState::on) return;
    uint64_t lost = 0;
    listener_take(run.exits, run.received, lost);
    LedgerReading reading;
    reading.rows = &run.table;
    reading.ended = run.reader.ended;
    reading.next_serial = &run.reader.next_serial;
    reading.window_start_seconds = window_start;
    ledger_settle(run.ledger, run.received, reading);
    run.data.exit_records_lost = lost;
    run.data.exit_records_lost_since_first += lost;
}

}  // namespace

RunNeeds needs_for(const ReportSettings& settings) {
    RunNeeds needs;
    needs.labels.cmdline = settings.filter.has_value();
    needs.labels.owner = settings.user.has_value();
    needs.every_process = settings.all;
    needs.keep_totals = settings.accumulate;
    if (settings.group != GroupKind::process) needs.group_kinds = group_bit(settings.group);
    if (settings.group == GroupKind::user) needs.labels.owner = true;
    needs.wait = wants_wait(settings);
    return needs;
}

void sleep_until(const timespec& start, double seconds) {
    const timespec step = window_to_timespec(seconds);
    timespec due = start;
    // A window past the clock's range is waited for until its last second.
    constexpr time_t last = std::numeric_limits<time_t>::max();
    if (step.tv_sec >= last - due.tv_sec) {
        due = {last, 0};
    } else {
        due.tv_sec += step.tv_sec;
        due.tv_nsec += step.tv_nsec;
        if (due.tv_nsec >= 1000000000L) {
            due.tv_sec += 1;
            due.tv_nsec -= 1000000000L;
        }
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

double seconds_between(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

timespec monotonic_now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool run_begin(SamplingRun& run, SampleResult& failure) {
    run.disks.proc_root = run.roots.proc;
    run.disks.sys_root = run.roots.sys;
    run.data = WindowData{};
    run.ledger = ExitLedger{};
    // The listener hears from before the first reading, so that nothing
    // that ends after it is missed.
    start_exit_records(run);
    // The disks are read around the processes, so both figures cover the
    // same window.
    run.disk_at_last = run.disks.read();
    run.first = monotonic_now();
    run.last = run.first;
    // Pressure is read at the clock's readings, so its share is of the
    // window measured.
    run.pressure_at_first = run.pressure_at_last = read_io_pressure(run.roots.proc);
    run.last_realtime_seconds = realtime_now().tv_sec;
    const SampleResult first = run.reader.baseline(run.roots.proc);
    run.begun = first.ok;
    run.data.disk_since_first.known = true;
    if (!first.ok) {
        failure = first;
        listener_close(run.exits);
        return false;
    }
    if (run.exits.state == ListenerState::on) {
        uint64_t lost = 0;
        listener_take(run.exits, run.received, lost);
        ledger_begin(run.ledger, run.received);
        listener_start(run.exits);
    }
    if (reads_cgroups(run.needs)) begin_cgroups(run);
    read_waits(run);
    return true;
}

bool run_end_window(SamplingRun& run, ProcReader::Scope scope, SampleResult& failure) {
    if (!run.begun) {
        failure = SampleResult{};
        failure.error_code = EBADF;
        return false;
    }
    const timespec realtime = realtime_now();
    const timespec now = monotonic_now();
    const std::optional<PressureTotals> pressure = read_io_pressure(run.roots.proc);
    const SampleResult result = run.reader.read(run.table, scope);
    if (!result.ok) {
        run_close(run);
        failure = result;
        return false;
    }
    settle_exits(run, run.last_realtime_seconds);
    run.last_realtime_seconds = realtime.tv_sec;
    const WaitState wait = read_waits(run);
    const DiskTotals disks = run.disks.read();
    WindowData& data = run.data;
    data.time_millis = millis_of(realtime.tv_sec, realtime.tv_nsec);
    // The reader times its readings at their middle: the window is the
    // time between the two.
    data.seconds = whole_microseconds(result.elapsed_seconds);
    data.since_first = whole_microseconds(data.since_first + result.elapsed_seconds);
    data.counts = result;
    data.disk = disk_bytes_moved(run.disk_at_last, disks);
    add_moved(data.disk_since_first, data.disk);
    run.disk_at_last = disks;
    data.pressure = pressure_shares(run.pressure_at_last, pressure, data.seconds);
    data.pressure_since_first = pressure_shares(run.pressure_at_first, pressure, data.since_first);
    run.pressure_at_last = pressure;
    data.wait = wait;
    run.last = now;
    if (reads_cgroups(run.needs)) {
        // The wait may be asked for from one window to the next (the view's i key).
        run.cgroups.pressure = run.needs.wait;
        cgroups_window(run.cgroups, data.groups, run.reader);
    }
    take_rows(run);
    if (run.needs.keep_totals) keep_totals(run);
    return true;
}

Report run_report(const SamplingRun& run, const ReportSettings& settings, double window_asked) {
    return window_report(run.data, run.needs, settings, window_asked);
}

Report window_report(const WindowData& data, const RunNeeds& needs, const ReportSettings& settings,
                     double window_asked) {
    Report report;
    report.time_millis = data.time_millis;
    report.window_asked = window_asked;
    report.processes_listed = data.counts.processes_listed;
    report.processes_sampled = data.counts.processes_sampled;
    report.processes_unreadable = data.counts.processes_refused;
    report.settings = settings;
    const bool totals = settings.accumulate && needs.keep_totals;
    const DiskMoved& disk = totals ? data.disk_since_first : data.disk;
    report.window_seconds = totals ? data.since_first : data.seconds;
    report.disk_known = disk.known;
    report.disk_read_bytes = disk.read_bytes;
    report.disk_write_bytes = disk.write_bytes;
    const PressureShares& pressure = totals ? data.pressure_since_first : data.pressure;
    report.io_pressure_some = pressure.some;
    report.io_pressure_full = pressure.full;
    report.wait = data.wait;
    report.exit_records = data.exit_records;
    report.exit_records_lost = totals ? data.exit_records_lost_since_first : data.exit_records_lost;
    if (is_grouped(report))
        group_report(report, data, totals);
    else if (totals)
        report.rows = select_rows({data.totals.rows, others_rows(data.totals)}, settings, report.total);
    else
        report.rows = select_rows({data.rows}, settings, report.total);
    return report;
}

void run_close(SamplingRun& run) {
    listener_close(run.exits);
    run.reader.close();
    cgroups_close(run.cgroups);
    run.waits.close();
    run.disks.close();
    run.begun = false;
}
