// SPDX-License-Identifier: MIT
#pragma once
// One report: the figures of one sampling window and its rows, ranked and
// filtered. Built in one place (report_builder) and read by every view:
// the text report, the terminal view, JSON, CSV, Prometheus, the window
// and the recorder, each through the field table (report_fields).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a report's rows are ranked by, busiest first.
enum class SortKey { total, read, write, wait };

// What one row stands for: a process, or a group of them by cgroup,
// systemd unit, container or owner.
enum class GroupKind { process, cgroup, unit, container, user };

// How the rows were chosen; the same settings for every run and view.
struct ReportSettings {
    int top_n = 10;                 // rows at most; the view may show more when it scrolls
    SortKey sort = SortKey::total;  // --sort
    bool accumulate = false;        // --accumulate: totals since the first reading
    bool all = false;               // --all: also the processes that moved nothing
    std::optional<std::string> filter;   // --filter: a substring of the name or the command line
    std::optional<uint32_t> user;        // --user, as a uid
    std::optional<std::string> user_text;  // --user as given, for the formats
    std::vector<int32_t> pids;           // --pid; empty: every pid
    GroupKind group = GroupKind::process;  // --group: the kind of the report's rows
    bool wait = false;                   // --wait: each row's I/O wait (also implied by --sort wait)
};

// Whether the rows' I/O wait is read under these settings.
inline bool wants_wait(const ReportSettings& settings) { return settings.wait || settings.sort == SortKey::wait; }

// What the report knows of its rows' I/O wait.
enum class WaitState {
    not_asked,       // not read: every row's figure is unknown
    read,            // read: a row's figure is unknown only where its process had no earlier reading
    accounting_off,  // asked for, but the kernel's delay accounting is off: unknown, never 0
};

// One process's row. The first four members are what every view shows;
// labels that a view does not need may stay empty.
struct ReportRow {
    ReportRow() = default;
    ReportRow(int32_t pid_, std::string comm_, uint64_t read, uint64_t written)
        : pid(pid_), comm(std::move(comm_)), read_bytes(read), write_bytes(written) {}

    int32_t pid = 0;
    std::string comm;          // the name's bytes as read; each writer cleans them for its format
    uint64_t read_bytes = 0;   // over the report's window
    uint64_t write_bytes = 0;  // over the report's window
    std::string cmdline;       // the command line, arguments joined by spaces; empty when not read
    std::optional<uint32_t> uid;  // the owner of /proc/<pid>, when read
    std::string user;             // its user name, or the uid in digits; empty when not read
    bool others = false;          // the sum of the processes past the bound of accumulated totals
    bool exited = false;          // ended before the report's second reading
    uint64_t serial = 0;          // the sampler's identity of the process, never reused in a run
    uint64_t cancelled_write_bytes = 0;  // written, then truncated before it reached the disk
    // Seconds its threads waited for block I/O over the report's window,
    // summed over threads (so past the window when several wait at once);
    // unknown where not read. The formats give it as a share of the window.
    std::optional<double> io_wait;
    uint32_t cgroup = 0;          // its cgroup in the run's table of them (CgroupTable); 0 when not read
};

// One group's row: the processes of one cgroup, unit, container or user.
struct GroupRow {
    std::string name;          // the group's name as read from outside; each writer cleans it
    bool from_io_stat = false;  // the figures are the cgroup's io.stat, else the sum of its processes'
    uint64_t read_bytes = 0;   // over the report's window
    uint64_t write_bytes = 0;
    // cgroup v1 blkio counters of the group's cgroup, beside the figures,
    // where the kernel counts them at all.
    bool device_known = false;
    uint64_t device_read_bytes = 0;
    uint64_t device_write_bytes = 0;
    uint32_t process_count = 0;  // its processes that moved bytes
    int32_t busiest_pid = 0;     // the one that moved most; 0 when none did
    std::string busiest_comm;
    // Seconds its processes' threads waited for block I/O, summed; unknown
    // where none of them was read.
    std::optional<double> io_wait;
    // Its v2 cgroup's own io.pressure over the window, shares 0 to 1;
    // unknown where the group has no one cgroup with that file, or the
    // wait was not asked for.
    std::optional<double> io_pressure_some;
    std::optional<double> io_pressure_full;
};

// Whether the kernel's exit records came in: not_applicable for a tree
// that is not the kernel's /proc, which has none to miss.
enum class ExitRecords { not_applicable, missing, on };

struct Report {
    int64_t time_millis = 0;       // second reading, UTC milliseconds since the epoch
    double window_seconds = 1.0;   // time between the two readings; every rate divides by it
    double window_asked = 1.0;     // the window the user asked for, as the text report names it
    int processes_listed = 0;      // numeric entries of /proc at the first reading
    int processes_sampled = 0;     // read at the first reading
    int processes_unreadable = 0;  // refused for lack of permission
    // Whole-disk bytes over the window; unknown when the disk statistics
    // could not be read, and then written as JSON null or left out.
    bool disk_known = false;
    uint64_t disk_read_bytes = 0;
    uint64_t disk_write_bytes = 0;
    // Shares of the window (0 to 1) in which some task, and all non-idle
    // tasks, were stalled on I/O; unknown without /proc/pressure/io.
    std::optional<double> io_pressure_some;
    std::optional<double> io_pressure_full;
    WaitState wait = WaitState::not_asked;
    uint64_t total = 0;       // bytes of every row that passed the filters, shown or not
    bool selftest = false;    // the text report adds its self-test line
    ExitRecords exit_records = ExitRecords::not_applicable;
    uint64_t exit_records_lost = 0;  // dropped by the kernel over the window, while on
    ReportSettings settings;  // how the rows were chosen
    std::vector<ReportRow> rows;  // ranked, filtered, at most settings.top_n
    // With settings.group other than process: the group rows in place of
    // rows (then empty), ranked, filtered and cut the same way.
    std::vector<GroupRow> groups;
};

struct SampleResult;

// The counts of a reading (listed, sampled, refused) into the report.
void set_sample_counts(Report& report, const SampleResult& sample);

// Bytes read plus written; saturates instead of wrapping round.
uint64_t row_bytes(const ReportRow& row);
uint64_t row_bytes(const GroupRow& row);

// Whether the report's rows are groups.
inline bool is_grouped(const Report& report) { return report.settings.group != GroupKind::process; }

// A sum of wait figures (a group's, or a process's windows): unknown only
// while every part is.
void add_io_wait(std::optional<double>& into, const std::optional<double>& part);

// Whole UTC milliseconds of a real-time reading, truncated.
int64_t millis_of(int64_t seconds, long nanoseconds);
