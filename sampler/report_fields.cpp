// SPDX-License-Identifier: MIT
#include "sampler/report_fields.h"

#include "sampler/report.h"

// Pairs each figure of a report, a process row or a group row with a small function that reads it
// out as a typed FieldValue. The functions sit in constant tables handed out as spans; a writer
// walks a table in order and calls each entry's function with the row and its report, so rates and
// shares use that report's window. A figure that is not known comes back as kind none, never as a
// zero. Nothing here changes after start-up, and text and pid lists are views, so the report must
// outlive the values taken from it.
FieldValue none_value() { return {}; }

// Sets the kind together with the one member that kind uses; the others keep their defaults. A
// reader therefore has to look at kind first, since a count of 0 and an unset count look the same.
FieldValue count_value(uint64_t value) {
    FieldValue v;
    v.kind = FieldValue::Kind::count;
    v.count = value;
    return v;
}

// Kept apart from count_value so that a pid, held as a signed number, is not converted to an
// unsigned one on its way to a writer.
FieldValue signed_value(int64_t value) {
    FieldValue v;
    v.kind = FieldValue::Kind::signed_count;
    v.signed_count = value;
    return v;
}

FieldValue real_value(double value) {
    FieldValue v;
    v.kind = FieldValue::Kind::real;
    v.real = value;
    return v;
}

// Stores the view without copying the characters. Pass a member of the report or a string literal;
// a temporary std::string would be gone before the value is written.
FieldValue text_value(std::string_view value) {
    FieldValue v;
    v.kind = FieldValue::Kind::text;
    v.text = value;
    return v;
}

FieldValue flag_value(bool value) {
    FieldValue v;
    v.kind = FieldValue::Kind::flag;
    v.flag = value;
    return v;
}

// Shares signed_count with signed_value, so only the kind tells a writer that the number is a time
// and not a plain integer.
FieldValue utc_value(int64_t millis) {
    FieldValue v;
    v.kind = FieldValue::Kind::utc_millis;
    v.signed_count = millis;
    return v;
}

// Holds a span over the caller's list, not a copy, so the list must stay in place and unchanged in
// size while the value is used.
FieldValue pids_value(std::span<const int32_t> pids) {
    FieldValue v;
    v.kind = FieldValue::Kind::pid_list;
    v.pids = pids;
    return v;
}

namespace {

// Every rate in the three tables goes through here, so all of them divide by the same window and
// round the same way: 1000 bytes over 3.0 seconds give 333. With a window of zero, 0 bytes give 0,
// because the quotient is a NaN.
FieldValue rate(uint64_t bytes, const Report& report) { return count_value(rate_of(bytes, report.window_seconds)); }

// The row that sums what lies past the bound of accumulated totals has no
// pid of its own.
FieldValue row_pid(const ReportRow& row, const Report&) { return row.others ? none_value() : signed_value(row.pid); }
FieldValue row_comm(const ReportRow& row, const Report&) { return text_value(row.comm); }
// An empty user name means there is none to show, and is passed on as unknown instead of as an
// empty text.
FieldValue row_user(const ReportRow& row, const Report&) {
    return row.user.empty() ? none_value() : text_value(row.user);
}
FieldValue row_read(const ReportRow& row, const Report&) { return count_value(row.read_bytes); }
FieldValue row_write(const ReportRow& row, const Report&) { return count_value(row.write_bytes); }
FieldValue row_read_rate(const ReportRow& row, const Report& report) { return rate(row.read_bytes, report); }
FieldValue row_write_rate(const ReportRow& row, const Report& report) { return rate(row.write_bytes, report); }
FieldValue row_total(const ReportRow& row, const Report&) { return count_value(row_bytes(row)); }
// The command line where one was read, else the name: kernel threads and
// zombies have an empty one.
FieldValue row_command(const ReportRow& row, const Report&) {
    // Both arms are made views of the row's own strings, so the choice creates no temporary string
    // that the returned value would outlive.
    return text_value(row.cmdline.empty() ? std::string_view(row.comm) : std::string_view(row.cmdline));
}

// The wait as a share of the report's window.
FieldValue row_io_wait(const ReportRow& row, const Report& report) {
    // Tests whether a wait was recorded, not whether it is above zero, so a recorded 0.0 is
    // written as 0. Writing the window test as !(x > 0) also turns away a NaN, which x <= 0 would
    // let through to the division.
    if (!row.io_wait || !(report.window_seconds > 0)) return none_value();
    // The wait is summed over threads, so the share can pass 1: 1.5 seconds in a 2.0 second window
    // give 0.75, but four threads waiting the whole window give 8.0 / 2.0 = 4.
    return real_value(*row.io_wait / report.window_seconds);
}
FieldValue row_cancelled(const ReportRow& row, const Report&) { return count_value(row.cancelled_write_bytes); }
FieldValue row_cancelled_rate(const ReportRow& row, const Report& report) {
    return rate(row.cancelled_write_bytes, report);
}
FieldValue row_exited(const ReportRow& row, const Report&) { return flag_value(row.exited); }

// Entries are positional, in the member order of FieldOf: name, heading, width, unit, JSON, CSV,
// Prometheus family, Prometheus label, help, sort key, function. Their order is the order of the
// JSON members and CSV columns, so an entry with a CSV name put in the middle shifts the columns
// after it. Each family name comes with a help text. Each sort key appears on exactly one entry;
// total_bytes has no heading and no output name, and is there to give SortKey::total its value.
constexpr RowField process_table[] = {
    {"pid", "PID", 7, Unit::none, "pid", "pid", nullptr, "pid", nullptr, std::nullopt, row_pid},
    {"user", "USER", 9, Unit::text, nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, row_user},
    {"comm", "NAME", 16, Unit::text, "comm", "comm", nullptr, "comm", nullptr, std::nullopt, row_comm},
    {"read_bytes", nullptr, 0, Unit::bytes, "read_bytes", "read_bytes", nullptr, nullptr, nullptr, std::nullopt,
     row_read},
    {"write_bytes", nullptr, 0, Unit::bytes, "write_bytes", "write_bytes", nullptr, nullptr, nullptr, std::nullopt,
     row_write},
    {"read_bytes_per_second", "READ/s", 11, Unit::bytes_per_second, "read_bytes_per_second", "read_bytes_per_second",
     "iotally_process_read_bytes_per_second", nullptr,
     "Bytes per second a shown process read from storage over the sample window.", SortKey::read, row_read_rate},
    {"write_bytes_per_second", "WRITE/s", 11, Unit::bytes_per_second, "write_bytes_per_second",
     "write_bytes_per_second", "iotally_process_write_bytes_per_second", nullptr,
     "Bytes per second a shown process wrote to storage over the sample window.", SortKey::write, row_write_rate},
    {"total_bytes", nullptr, 0, Unit::bytes, nullptr, nullptr, nullptr, nullptr, nullptr, SortKey::total, row_total},
    {"command", "COMMAND", 0, Unit::text, nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, row_command},
    {"cancelled_write_bytes", nullptr, 0, Unit::bytes, "cancelled_write_bytes", "cancelled_write_bytes", nullptr,
     nullptr, nullptr, std::nullopt, row_cancelled},
    {"cancelled_write_bytes_per_second", nullptr, 0, Unit::bytes_per_second, "cancelled_write_bytes_per_second",
     "cancelled_write_bytes_per_second", "iotally_process_cancelled_write_bytes_per_second", nullptr,
     "Bytes per second a shown process wrote and then truncated before they reached storage, over the sample "
     "window; never taken from its writes.",
     std::nullopt, row_cancelled_rate},
    {"exited", nullptr, 0, Unit::flag, "exited", "exited", nullptr, nullptr, nullptr, std::nullopt, row_exited},
    {"io_wait", "WAIT", 7, Unit::fraction, "io_wait", "io_wait", "iotally_process_io_wait_ratio", nullptr,
     "Share of the sample window a shown process's threads waited for block I/O, summed over its threads.",
     SortKey::wait, row_io_wait},
};

// Read from the settings and not from the row, so all group rows of one report carry the same
// kind.
FieldValue group_kind(const GroupRow&, const Report& report) { return text_value(group_kind_name(report.settings.group)); }
FieldValue group_name(const GroupRow& row, const Report&) { return text_value(row.name); }
// Tells a reader where the row's bytes come from. Both results are string literals, so the view
// stays valid whatever happens to the row.
FieldValue group_source(const GroupRow& row, const Report&) {
    return text_value(row.from_io_stat ? "io.stat" : "processes");
}
FieldValue group_count(const GroupRow& row, const Report&) { return count_value(row.process_count); }
FieldValue group_read(const GroupRow& row, const Report&) { return count_value(row.read_bytes); }
FieldValue group_write(const GroupRow& row, const Report&) { return count_value(row.write_bytes); }
FieldValue group_read_rate(const GroupRow& row, const Report& report) { return rate(row.read_bytes, report); }
FieldValue group_write_rate(const GroupRow& row, const Report& report) { return rate(row.write_bytes, report); }
FieldValue group_total(const GroupRow& row, const Report&) { return count_value(row_bytes(row)); }
// The four device figures all hang on device_known, so they are present or absent together. A
// group whose device figures are unknown gives none, which keeps it apart from one that moved 0
// bytes.
FieldValue device_read(const GroupRow& row, const Report&) {
    return row.device_known ? count_value(row.device_read_bytes) : none_value();
}
FieldValue device_write(const GroupRow& row, const Report&) {
    return row.device_known ? count_value(row.device_write_bytes) : none_value();
}
FieldValue device_read_rate(const GroupRow& row, const Report& report) {
    return row.device_known ? rate(row.device_read_bytes, report) : none_value();
}
FieldValue device_write_rate(const GroupRow& row, const Report& report) {
    return row.device_known ? rate(row.device_write_bytes, report) : none_value();
}
// A pid of 0 stands for no busiest process. busiest_comm tests the pid too, not its own text, so
// the pid and the name appear or vanish as a pair.
FieldValue busiest_pid(const GroupRow& row, const Report&) {
    return row.busiest_pid == 0 ? none_value() : signed_value(row.busiest_pid);
}
FieldValue busiest_comm(const GroupRow& row, const Report&) {
    return row.busiest_pid == 0 ? none_value() : text_value(row.busiest_comm);
}

// CSV writes the process count before the bytes, JSON after the device
// figures: two entries.
FieldValue group_io_wait(const GroupRow& row, const Report& report) {
    // The same guard as in row_io_wait: no recorded wait, or a window that is zero, negative or
    // NaN, gives none and skips the division.
    if (!row.io_wait || !(report.window_seconds > 0)) return none_value();
    return real_value(*row.io_wait / report.window_seconds);
}
// Passed on as it is, because the pressure figures are already shares; only io_wait is held in
// seconds and needs dividing by the window.
FieldValue group_pressure_some(const GroupRow& row, const Report&) {
    return row.io_pressure_some ? real_value(*row.io_pressure_some) : none_value();
}
FieldValue group_pressure_full(const GroupRow& row, const Report&) {
    return row.io_pressure_full ? real_value(*row.io_pressure_full) : none_value();
}

// The first process_count entry has only a CSV name and the second only a JSON name and a heading,
// so each output meets the count once, in its own place. Giving either entry the other's name
// would write the figure twice. The group's name is "name" in JSON but "group" in CSV, and the
// device and pressure figures have a JSON name only.
constexpr GroupField group_table[] = {
    {"kind", nullptr, 0, Unit::text, "kind", "kind", nullptr, "kind", nullptr, std::nullopt, group_kind},
    {"name", "GROUP", 0, Unit::text, "name", "group", nullptr, "name", nullptr, std::nullopt, group_name},
    {"source", "SOURCE", 9, Unit::text, "source", "source", nullptr, nullptr, nullptr, std::nullopt, group_source},
    {"process_count", nullptr, 0, Unit::none, nullptr, "process_count", nullptr, nullptr, nullptr, std::nullopt,
     group_count},
    {"read_bytes", nullptr, 0, Unit::bytes, "read_bytes", "read_bytes", nullptr, nullptr, nullptr, std::nullopt,
     group_read},
    {"write_bytes", nullptr, 0, Unit::bytes, "write_bytes", "write_bytes", nullptr, nullptr, nullptr, std::nullopt,
     group_write},
    {"read_bytes_per_second", "READ/s", 11, Unit::bytes_per_second, "read_bytes_per_second", "read_bytes_per_second",
     "iotally_group_read_bytes_per_second", nullptr,
     "Bytes per second a shown group read from storage over the sample window.", SortKey::read, group_read_rate},
    {"write_bytes_per_second", "WRITE/s", 11, Unit::bytes_per_second, "write_bytes_per_second",
     "write_bytes_per_second", "iotally_group_write_bytes_per_second", nullptr,
     "Bytes per second a shown group wrote to storage over the sample window.", SortKey::write, group_write_rate},
    {"device_read_bytes", nullptr, 0, Unit::bytes, "device_read_bytes", nullptr, nullptr, nullptr, nullptr,
     std::nullopt, device_read},
    {"device_write_bytes", nullptr, 0, Unit::bytes, "device_write_bytes", nullptr, nullptr, nullptr, nullptr,
     std::nullopt, device_write},
    {"device_read_bytes_per_second", nullptr, 0, Unit::bytes_per_second, "device_read_bytes_per_second", nullptr,
     nullptr, nullptr, nullptr, std::nullopt, device_read_rate},
    {"device_write_bytes_per_second", nullptr, 0, Unit::bytes_per_second, "device_write_bytes_per_second", nullptr,
     nullptr, nullptr, nullptr, std::nullopt, device_write_rate},
    {"process_count", "PROCS", 7, Unit::none, "process_count", nullptr, nullptr, nullptr, nullptr, std::nullopt,
     group_count},
    {"busiest_pid", nullptr, 0, Unit::none, "busiest_pid", "busiest_pid", nullptr, nullptr, nullptr, std::nullopt,
     busiest_pid},
    {"busiest_comm", "BUSIEST", 0, Unit::text, "busiest_comm", "busiest_comm", nullptr, nullptr, nullptr,
     std::nullopt, busiest_comm},
    {"total_bytes", nullptr, 0, Unit::bytes, nullptr, nullptr, nullptr, nullptr, nullptr, SortKey::total, group_total},
    {"io_wait", nullptr, 0, Unit::fraction, "io_wait", "io_wait", nullptr, nullptr, nullptr, SortKey::wait,
     group_io_wait},
    {"io_pressure_some", nullptr, 0, Unit::fraction, "io_pressure_some", nullptr, nullptr, nullptr, nullptr,
     std::nullopt, group_pressure_some},
    {"io_pressure_full", nullptr, 0, Unit::fraction, "io_pressure_full", nullptr, nullptr, nullptr, nullptr,
     std::nullopt, group_pressure_full},
};

FieldValue report_time(const Report& r) { return utc_value(r.time_millis); }
FieldValue report_window(const Report& r) { return real_value(r.window_seconds); }
// The cast, here and in the two functions below, relies on a count of zero or more; -1 would come
// out as 18446744073709551615.
FieldValue report_listed(const Report& r) { return count_value(static_cast<uint64_t>(r.processes_listed)); }
FieldValue report_sampled(const Report& r) { return count_value(static_cast<uint64_t>(r.processes_sampled)); }
FieldValue report_unreadable(const Report& r) {
    return count_value(static_cast<uint64_t>(r.processes_unreadable));
}
// One flag covers both directions and their rates, so the disk figures are either all known or all
// none, and a 0 means that the disks were read and moved nothing.
FieldValue disk_read(const Report& r) { return r.disk_known ? count_value(r.disk_read_bytes) : none_value(); }
FieldValue disk_write(const Report& r) { return r.disk_known ? count_value(r.disk_write_bytes) : none_value(); }
FieldValue disk_read_rate(const Report& r) { return r.disk_known ? rate(r.disk_read_bytes, r) : none_value(); }
FieldValue disk_write_rate(const Report& r) { return r.disk_known ? rate(r.disk_write_bytes, r) : none_value(); }
FieldValue setting_sort(const Report& r) { return text_value(sort_key_name(r.settings.sort)); }
FieldValue setting_accumulate(const Report& r) { return flag_value(r.settings.accumulate); }
FieldValue setting_all(const Report& r) { return flag_value(r.settings.all); }
FieldValue setting_filter(const Report& r) {
    // Asks whether a filter was given, not whether it has any characters: a given but empty filter
    // is written as empty text, while no filter is none.
    return r.settings.filter ? text_value(*r.settings.filter) : none_value();
}
FieldValue setting_user(const Report& r) {
    return r.settings.user_text ? text_value(*r.settings.user_text) : none_value();
}
FieldValue pressure_some(const Report& r) { return r.io_pressure_some ? real_value(*r.io_pressure_some) : none_value(); }
FieldValue pressure_full(const Report& r) { return r.io_pressure_full ? real_value(*r.io_pressure_full) : none_value(); }
// An empty list means that no pids were asked for, so it is written as none and not as a list
// without members.
FieldValue setting_pids(const Report& r) {
    return r.settings.pids.empty() ? none_value() : pids_value(r.settings.pids);
}
// Unknown without exit records: nothing was there to lose.
FieldValue exit_records_lost(const Report& r) {
    // With exit records on, a loss of 0 is a real figure and is written as 0.
    return r.exit_records == ExitRecords::on ? count_value(r.exit_records_lost) : none_value();
}

// Moving an entry can change the JSON and the Prometheus order at once. The window stands here
// twice with the same function: near the top for JSON as window_seconds, and near the end for
// Prometheus as sample_window_seconds. Disk traffic is split likewise, as byte counts for JSON and
// as rates for Prometheus. Only time has a CSV name, so it is the one report column that starts
// each CSV row.
constexpr ReportField report_table[] = {
    {"time", Unit::none, "time", "time", nullptr, nullptr, report_time},
    {"window_seconds", Unit::seconds, "window_seconds", nullptr, nullptr, nullptr, report_window},
    {"processes_listed", Unit::none, "processes_listed", nullptr, nullptr, nullptr, report_listed},
    {"disk_read_bytes_per_second", Unit::bytes_per_second, nullptr, nullptr, "iotally_disk_read_bytes_per_second",
     "Bytes per second read from the whole disks over the sample window.", disk_read_rate},
    {"disk_write_bytes_per_second", Unit::bytes_per_second, nullptr, nullptr, "iotally_disk_write_bytes_per_second",
     "Bytes per second written to the whole disks over the sample window.", disk_write_rate},
    {"processes_sampled", Unit::none, "processes_sampled", nullptr, "iotally_processes_sampled",
     "Processes whose I/O counters were read in the sample.", report_sampled},
    {"processes_unreadable", Unit::none, "processes_unreadable", nullptr, "iotally_processes_unreadable",
     "Processes whose I/O counters were refused for lack of permission.", report_unreadable},
    {"disk_read_bytes", Unit::bytes, "disk_read_bytes", nullptr, nullptr, nullptr, disk_read},
    {"disk_write_bytes", Unit::bytes, "disk_write_bytes", nullptr, nullptr, nullptr, disk_write},
    {"sort", Unit::text, "sort", nullptr, nullptr, nullptr, setting_sort},
    {"accumulate", Unit::flag, "accumulate", nullptr, nullptr, nullptr, setting_accumulate},
    {"all", Unit::flag, "all", nullptr, nullptr, nullptr, setting_all},
    {"filter", Unit::text, "filter", nullptr, nullptr, nullptr, setting_filter},
    {"user", Unit::text, "user", nullptr, nullptr, nullptr, setting_user},
    {"pids", Unit::none, "pids", nullptr, nullptr, nullptr, setting_pids},
    {"io_pressure_some", Unit::fraction, "io_pressure_some", nullptr, "iotally_io_pressure_some_ratio",
     "Share of the sample window in which some task was stalled on I/O.", pressure_some},
    {"io_pressure_full", Unit::fraction, "io_pressure_full", nullptr, "iotally_io_pressure_full_ratio",
     "Share of the sample window in which all non-idle tasks were stalled on I/O.", pressure_full},
    {"sample_window_seconds", Unit::seconds, nullptr, nullptr, "iotally_sample_window_seconds",
     "Length of the sample window in seconds.", report_window},
    {"exit_records_lost", Unit::none, "exit_records_lost", nullptr, "iotally_exit_records_lost",
     "Exit records the kernel dropped over the sample window; processes that ended then may be missing.",
     exit_records_lost},
};

struct SortName {
    SortKey key;
    const char* name;
};

struct GroupName {
    GroupKind kind;
    const char* name;
};

// Read in both directions, by group_kind_name and parse_group_kind, so a kind's printed name is
// also the one accepted as input. A new GroupKind needs an entry here, or it prints as "process"
// and cannot be parsed.
constexpr GroupName group_names[] = {{GroupKind::process, "process"},
                                     {GroupKind::cgroup, "cgroup"},
                                     {GroupKind::unit, "unit"},
                                     {GroupKind::container, "container"},
                                     {GroupKind::user, "user"}};

// Serves sort_key_name and parse_sort_key alike, which keeps the printed and the accepted names
// the same.
constexpr SortName sort_names[] = {
    {SortKey::total, "total"}, {SortKey::read, "read"}, {SortKey::write, "write"}, {SortKey::wait, "wait"}};

}  // namespace

// The tables have static storage, so this span and the two below stay valid for the whole run and
// can be kept by the caller.
std::span<const RowField> process_fields() { return process_table; }

std::span<const ReportField> report_fields() { return report_table; }

std::span<const GroupField> group_fields() { return group_table; }

const RowField* find_row_field(std::string_view name) {
    // Compares whole names by their characters, case included, and takes the first match. It looks
    // at the field's own name, not at its heading or output names, so "READ/s" finds nothing while
    // "read_bytes_per_second" does. The pointer leads into the static table and is not to be
    // freed.
    for (const RowField& field : process_table)
        if (name == field.name) return &field;
    return nullptr;
}

const char* sort_key_name(SortKey key) {
    for (const SortName& entry : sort_names)
        if (entry.key == key) return entry.name;
    // Reached only by a key that has no entry in sort_names; callers get a usable text and never a
    // null pointer.
    return "total";
}

bool parse_sort_key(std::string_view name, SortKey& key) {
    for (const SortName& entry : sort_names) {
        // The key is written only after a match, so a default the caller put there survives an
        // unknown name. The match is exact: "read" sets SortKey::read, "Read" returns false.
        if (name != entry.name) continue;
        key = entry.key;
        return true;
    }
    return false;
}

const char* group_kind_name(GroupKind kind) {
    for (const GroupName& entry : group_names)
        if (entry.kind == kind) return entry.name;
    // The fallback for a kind without an entry, so that text_value in group_kind is never handed a
    // null pointer.
    return "process";
}

bool parse_group_kind(std::string_view name, GroupKind& kind) {
    for (const GroupName& entry : group_names) {
        // Same contract as parse_sort_key: kind changes only on an exact match and is left alone
        // when false is returned.
        if (name != entry.name) continue;
        kind = entry.kind;
        return true;
    }
    return false;
}
