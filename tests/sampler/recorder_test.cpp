// SPDX-License-Identifier: MIT
// The recorder through its own API and the sqlite3 program: windows back
// as they went in, contiguous ids, one recorder per file, retention by time
// and by size, a full file system, and files that are no recording left
// exactly as they were.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sampler/recorded_window.h"
#include "sampler/recorder.h"
#include "sampler/recording_file.h"
#include "sampler/recording_reader.h"
#include "sampler/recording_schema.h"
#include "sampler/replay_reports.h"
#include "tests/sampler/hostile_names.h"
#include "tests/support/process_runner.h"
#include "tests/support/scratch_tmpfs.h"
#include "tests/support/synthetic_recording.h"

namespace {

// In milliseconds, like the times in the windows.
constexpr int64_t kHour = 3600 * 1000;
// 2026-12-22T09:00:00Z
constexpr int64_t kNow = 1797930000000;

// The boot id is fixed, so recorders opened one after the other in a test find the same processes
// again: the boot is part of what identifies a process.
RecorderRun test_run() { return {"11111111-2222-4333-8444-555555555555", kNow, 10, "test"}; }

// What sqlite3 says to a query of the file, read-only.
std::string sql(const std::string& path, const std::string& query) {
    // Opened read-only, so that a check cannot change the file it checks. The answer has one line
    // for each row, with | between columns and nothing at all for NULL.
    const ProcessResult r = run_process({"/usr/bin/env", "sqlite3", "-readonly", path, query});
    EXPECT_EQ(r.exit_code, 0) << query << ": " << r.err;
    return r.out;
}

RecordedWindow window_ending(int64_t end_ms, std::vector<RecordedRow> rows = {}) {
    RecordedWindow window;
    window.start_ms = end_ms - 10000;
    window.end_ms = end_ms;
    // Deliberately not the 10 s between start and end: the measured length is a figure of its own
    // and must not be recomputed from the two times.
    window.seconds = 10.000125;
    window.disk_known = true;
    window.disk_read_bytes = 4096;
    window.disk_write_bytes = 1 << 20;
    window.processes_listed = 300;
    window.processes_sampled = 290;
    window.processes_refused = 10;
    window.rows = std::move(rows);
    return window;
}

// The serial is the caller's number for a process while one recorder is open. The file identifies
// a process by boot, pid and start time, so a later recorder may give the same process another
// serial.
RecordedRow row_of(uint64_t serial, int32_t pid, uint64_t start, const std::string& comm, uint64_t written) {
    RecordedRow row;
    row.serial = serial;
    row.pid = pid;
    row.start_time = start;
    row.uid = 1000;
    row.comm = comm;
    // Made from the name, so that a check can work out the command line from the row it reads
    // back.
    row.cmdline = comm + " --flag";
    row.write_bytes = written;
    return row;
}

// Returns the outcome as well as reporting it, since a fatal assertion would end only this helper.
// Callers wrap it in ASSERT_TRUE to stop their test.
bool open_recorder(Recorder& recorder, const std::string& path, RecorderLimits limits = {}) {
    std::string error;
    const bool ok = recorder_open(recorder, path, limits, test_run(), error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

void append(Recorder& recorder, const RecordedWindow& window) {
    std::string reason;
    EXPECT_TRUE(recorder_append(recorder, window, reason)) << reason;
}

// Bytes and modification time, which a refusal must leave alone.
struct FileState {
    std::string bytes;
    timespec mtime{};
    bool operator==(const FileState& o) const {
        // Nanoseconds count too: a write within the same second must not pass for no change.
        return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Uses lstat, so a link is judged by its own times and not by those of its target. A path that
// does not exist gives the default state, with no bytes and a zero time.
FileState state_of(const std::string& path) {
    FileState state;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return state;
    state.mtime = info.st_mtim;
    if (S_ISREG(info.st_mode)) state.bytes = read_file(path);  // a pipe would hang the read
    return state;
}

// An old modification time, so that any write would show.
void age(const std::string& path) {
    // The first entry is the access time, the second the modification time. The flag below sets
    // them on a link itself, to match the lstat in state_of.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(Recorder, WindowsComeBackAsTheyWentIn) {
    TempDir dir;
    const std::string path = dir / "io.db";
    Recorder recorder;
    ASSERT_TRUE(open_recorder(recorder, path));
    RecordedRow hostile = row_of(1, 4242, 777, hostile_names()[3].raw, 65536);
    // An escape sequence, two bytes that are not valid UTF-8 and a newline: the column must give
    // back bytes, not cleaned text. The length of 19 counts all of them, the newline included.
    hostile.cmdline = std::string("evil\x1b]0;x\x07\xff\xfe --arg\n", 19);
    RecordedRow plain = row_of(2, 17, 999, "dd", 1 << 20);
    plain.read_bytes = 12345;
    // An unknown user and start time must come back as no value; a zero would read as root and as
    // a real start time.
    plain.uid.reset();
    plain.start_time.reset();
    RecordedWindow first = window_ending(kNow, {hostile, plain});
    first.detail = true;
    // The same process as in the first window, so the file gets a second sample for it but no
    // second process.
    RecordedWindow second = window_ending(kNow + 10000, {plain});
    second.disk_known = false;
    append(recorder, first);
    append(recorder, second);
    recorder_close(recorder);

    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader_open(reader, path, error)) << error;
    EXPECT_EQ(reader_span(reader).first, 1);
    EXPECT_EQ(reader_span(reader).last, 2);
    RecordedWindow back;
    ASSERT_TRUE(reader_window(reader, 1, back));
    EXPECT_EQ(back.id, 1);
    EXPECT_EQ(back.start_ms, first.start_ms);
    EXPECT_EQ(back.end_ms, first.end_ms);
    EXPECT_DOUBLE_EQ(back.seconds, first.seconds);
    EXPECT_TRUE(back.detail);
    EXPECT_TRUE(back.disk_known);
    EXPECT_EQ(back.disk_write_bytes, 1u << 20);
    EXPECT_EQ(back.processes_listed, 300);
    EXPECT_EQ(back.processes_sampled, 290);
    EXPECT_EQ(back.processes_refused, 10);
    // The window never had a pressure, and the reader must not make a zero of that.
    EXPECT_FALSE(back.io_pressure_some.has_value());
    ASSERT_EQ(back.rows.size(), 2u);
    // The order of the rows within a window is not promised here, so the two are told apart by
    // pid.
    const RecordedRow& a = back.rows[0].pid == 4242 ? back.rows[0] : back.rows[1];
    const RecordedRow& b = back.rows[0].pid == 4242 ? back.rows[1] : back.rows[0];
    EXPECT_EQ(a.comm, hostile.comm);
    EXPECT_EQ(a.cmdline, hostile.cmdline);
    EXPECT_EQ(a.start_time, 777u);
    EXPECT_EQ(a.uid, 1000u);
    EXPECT_EQ(a.write_bytes, 65536u);
    // row_of sets no boot id. The one that comes back is that of the run the recorder was opened
    // with.
    EXPECT_EQ(a.boot_id, test_run().boot_id);
    EXPECT_FALSE(a.exited.has_value());
    EXPECT_FALSE(a.cancelled_write_bytes.has_value());
    EXPECT_FALSE(a.cgroup.has_value());
    EXPECT_EQ(b.read_bytes, 12345u);
    EXPECT_FALSE(b.uid.has_value());
    EXPECT_FALSE(b.start_time.has_value());
    ASSERT_TRUE(reader_window(reader, 2, back));
    EXPECT_FALSE(back.disk_known);
    // An id past the last window is reported as a failure, not as an empty window.
    EXPECT_FALSE(reader_window(reader, 3, back));
    reader_close(reader);
    // Every hostile name's bytes, as they were.
    {
        // A second recorder on the same file goes on after id 2, so the window it adds is read
        // back below as 3.
        Recorder names;
        ASSERT_TRUE(open_recorder(names, path));
        std::vector<RecordedRow> rows;
        // The size is taken before the push, so name i gets pid i + 10, and pid - 10 leads back to
        // it below: the third name has index 2 and pid 12.
        for (const HostileName& name : hostile_names())
            rows.push_back(row_of(rows.size() + 10, static_cast<int32_t>(rows.size() + 10), 1, name.raw, 1));
        append(names, window_ending(kNow + 20000, rows));
        recorder_close(names);
        ASSERT_TRUE(reader_open(reader, path, error)) << error;
        ASSERT_TRUE(reader_window(reader, 3, back));
        reader_close(reader);
        ASSERT_EQ(back.rows.size(), rows.size());
        for (const RecordedRow& row : back.rows) {
            EXPECT_EQ(row.comm, hostile_names()[static_cast<std::size_t>(row.pid - 10)].raw);
            EXPECT_EQ(row.cmdline, row.comm + " --flag");
        }
    }
    // The figures a later reading adds are NULL, not zero, for sqlite3 too.
    EXPECT_EQ(sql(path, "SELECT count(*) FROM samples WHERE exited IS NULL AND io_wait IS NULL "
                        "AND cancelled_write_bytes IS NULL"),
              std::to_string(3 + hostile_names().size()) + "\n");
    // One fewer than the samples: the plain process appears in two windows and so has two samples,
    // but it is a single process.
    EXPECT_EQ(sql(path, "SELECT count(*) FROM processes WHERE cgroup IS NULL"),
              std::to_string(2 + hostile_names().size()) + "\n");
}

TEST(Recorder, MadeWithItsVersionInWalModeForItsOwnerOnly) {
    TempDir dir;
    // Neither sub nor dir exists yet, so opening the recorder has to make both.
    const std::string path = dir / "sub/dir/io.db";
    Recorder recorder;
    ASSERT_TRUE(open_recorder(recorder, path));
    append(recorder, window_ending(kNow));
    recorder_close(recorder);
    // The recording and its lock; no temporary left, no log after the close.
    EXPECT_EQ(names_in(dir / "sub/dir"), (std::set<std::string>{"io.db", "io.db.lock"}));
    // Nor after a replay's reading.
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader_open(reader, path, error)) << error;
    EXPECT_EQ(reader_span(reader).last, 1);
    reader_close(reader);
    // Reading a database in WAL mode can create a log and a shared memory file beside it. Both
    // must be gone once the reader closes.
    EXPECT_EQ(names_in(dir / "sub/dir"), (std::set<std::string>{"io.db", "io.db.lock"}));
    EXPECT_EQ(sql(path, "PRAGMA user_version"), std::to_string(recording_schema_version) + "\n");
    EXPECT_EQ(sql(path, "PRAGMA application_id"), std::to_string(recording_application_id) + "\n");
    // WAL mode is stored in the file itself, so a separate program that opens it later sees it as
    // well.
    EXPECT_EQ(sql(path, "PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(sql(path, "PRAGMA auto_vacuum"), "2\n");  // incremental
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Recorder, IdsGoOnWhereTheLastRunStopped) {
    TempDir dir;
    const std::string path = dir / "io.db";
    for (int run = 0; run < 3; ++run) {
        Recorder recorder;
        ASSERT_TRUE(open_recorder(recorder, path));
        // The times run on across the runs as the ids do: run 1 starts 40 s after run 0 did, where
        // the fourth window left off.
        for (int w = 0; w < 4; ++w) append(recorder, window_ending(kNow + (run * 4 + w) * 10000));
        // The id the next window will get: 5 after the first run, 9 after the second, 13 after the
        // third.
        EXPECT_EQ(recorder.next_id, run * 4 + 5);
        recorder_close(recorder);
    }
    // A lowest id of 1, a highest of 12 and a count of 12 together leave no room for a hole or a
    // repeat.
    EXPECT_EQ(sql(path, "SELECT min(id), max(id), count(*) FROM windows"), "1|12|12\n");
    EXPECT_EQ(sql(path, "SELECT count(*) FROM runs"), "3\n");
}

// A process is its boot, pid and start time: a pid used again is another
// process, a process that execs keeps its bytes and shows its new name, and
// a recorder started again finds the same process.
TEST(Recorder, RangeSumsAddUpByProcessAcrossPidReuse) {
    TempDir dir;
    const std::string path = dir / "io.db";
    {
        Recorder recorder;
        ASSERT_TRUE(open_recorder(recorder, path));
        // Pid 600 is sh here and dd in the next window with the same start time: an exec, not a
        // new process.
        append(recorder, window_ending(kNow, {row_of(1, 500, 10, "first", 100), row_of(2, 600, 20, "sh", 1)}));
        append(recorder, window_ending(kNow + 10000, {row_of(1, 500, 10, "first", 200), row_of(2, 600, 20, "dd", 10)}));
        // pid 500 ended, and a new process took the pid.
        append(recorder, window_ending(kNow + 20000, {row_of(3, 500, 30, "second", 4000)}));
        recorder_close(recorder);
    }
    {
        Recorder again;
        ASSERT_TRUE(open_recorder(again, path));
        // Serial 1 stood for pid 500 in the first recorder and stands for pid 600 here. The bytes
        // must still go to the process with pid 600 and start time 20.
        append(again, window_ending(kNow + 30000, {row_of(1, 600, 20, "dd", 100)}));
        recorder_close(again);
    }
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader_open(reader, path, error)) << error;
    RecordedWindow sum;
    ASSERT_TRUE(reader_range(reader, reader_span(reader), sum));
    // A sum carries the id and the end of its last window and the start of its first. The seconds
    // and the disk bytes are added up over all four.
    EXPECT_EQ(sum.id, 4);
    EXPECT_EQ(sum.start_ms, kNow - 10000);
    EXPECT_EQ(sum.end_ms, kNow + 30000);
    EXPECT_NEAR(sum.seconds, 4 * 10.000125, 1e-9);
    EXPECT_EQ(sum.disk_write_bytes, 4u << 20);
    ASSERT_EQ(sum.rows.size(), 3u);
    // Keyed by start time as well, because pid 500 stands for two processes and one would
    // overwrite the other. Each row here has a start time, so it can be dereferenced.
    std::map<std::pair<int32_t, uint64_t>, RecordedRow> by_process;
    for (const RecordedRow& row : sum.rows) by_process[{row.pid, *row.start_time}] = row;
    // 100 + 200 from the first two windows. The 4000 written under the same pid later belong to
    // the other process.
    EXPECT_EQ(by_process.at({500, 10}).write_bytes, 300u);
    EXPECT_EQ(by_process.at({500, 10}).comm, "first");
    EXPECT_EQ(by_process.at({500, 30}).write_bytes, 4000u);
    // 1 as sh, 10 as dd, and 100 from the second recorder. The name shown is the latest one.
    EXPECT_EQ(by_process.at({600, 20}).write_bytes, 111u);
    EXPECT_EQ(by_process.at({600, 20}).comm, "dd");
    // Part of the span: the second and third windows.
    ASSERT_TRUE(reader_range(reader, {2, 3}, sum));
    EXPECT_EQ(sum.rows.size(), 3u);
    // The same variable is used for both ranges, so two windows' worth here, and not six, shows
    // that the reader starts the sum afresh.
    EXPECT_EQ(sum.disk_write_bytes, 2u << 20);
    reader_close(reader);
}

// A live window's report as the recorder takes it: the pressure, the
// exit records' figures, each row's cancelled bytes, exit and wait.
Report report_ending(int64_t end_ms, double some, uint64_t lost, double wait_seconds, bool exited) {
    // The full pressure is half of the other, so that a mix-up of the two columns would show.
    Report report;
    report.time_millis = end_ms;
    report.window_seconds = 10;
    report.io_pressure_some = some;
    report.io_pressure_full = some / 2;
    report.exit_records = ExitRecords::on;
    report.exit_records_lost = lost;
    // The arguments are pid, name, bytes read and bytes written. Only this row gets cancelled
    // bytes, an exit and a wait; the other two keep their defaults.
    ReportRow web(10, "nginx", 0, 4096);
    web.cancelled_write_bytes = 512;
    web.exited = exited;
    web.io_wait = wait_seconds;
    ReportRow worker(11, "nginx", 0, 8192);
    ReportRow db(12, "postgres", 100, 0);
    report.rows = {web, worker, db};
    return report;
}

// Gives the rows what identifies a process. Serial and start time follow from the index, so row i
// is the same process in each window and adds up over a span. There are three paths, so a window
// may have at most three rows.
RecordedWindow with_cgroups(RecordedWindow window) {
    const char* paths[] = {"/system.slice/nginx.service", "/system.slice/nginx.service",
                           "/system.slice/postgresql.service"};
    for (std::size_t i = 0; i < window.rows.size(); ++i) {
        window.rows[i].serial = i + 1;
        window.rows[i].start_time = 100 + i;
        window.rows[i].cgroup = paths[i];
    }
    return window;
}

// What the other readings add goes into the file and adds up over a span:
// the pressure weighted by the windows' seconds, waits and losses summed,
// an exit kept; a replay groups the recorded processes by their cgroups.
TEST(Recorder, LaterReadingsFiguresGoInAndAddUpOverASpan) {
    TempDir dir;
    const std::string path = dir / "io.db";
    Recorder recorder;
    ASSERT_TRUE(open_recorder(recorder, path));
    append(recorder, with_cgroups(recorded_window(report_ending(kNow, 0.5, 2, 1.5, false), kNow - 10000, true)));
    append(recorder, with_cgroups(recorded_window(report_ending(kNow + 10000, 0.1, 1, 0.5, true), kNow, false)));
    // Without exit records nothing is known of exits or losses.
    Report without = report_ending(kNow + 20000, 0.1, 0, 0, false);
    // The report still says zero lost and not exited, but without exit records these are not
    // facts. They must go into the file as NULL.
    without.exit_records = ExitRecords::missing;
    without.io_pressure_some.reset();
    without.io_pressure_full.reset();
    without.rows[0].io_wait.reset();
    append(recorder, with_cgroups(recorded_window(without, kNow + 10000, false)));
    recorder_close(recorder);

    // The third window prints only its separators, because all three of its figures are NULL.
    EXPECT_EQ(sql(path, "SELECT io_pressure_some, io_pressure_full, exit_records_lost FROM windows ORDER BY id"),
              "0.5|0.25|2\n0.1|0.05|1\n||\n");
    // The cancelled bytes do not depend on exit records, so the third window keeps its 512 while
    // exit and wait are empty.
    EXPECT_EQ(sql(path, "SELECT window_id, cancelled_write_bytes, exited, io_wait, cgroup FROM window_processes "
                        "WHERE pid = 10 ORDER BY window_id"),
              "1|512|0|1.5|/system.slice/nginx.service\n2|512|1|0.5|/system.slice/nginx.service\n"
              "3|512|||/system.slice/nginx.service\n");

    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader_open(reader, path, error)) << error;
    RecordedWindow sum;
    ASSERT_TRUE(reader_range(reader, {1, 2}, sum));
    ASSERT_TRUE(sum.io_pressure_some.has_value());
    // Both windows last 10 s, so (0.5 * 10 + 0.1 * 10) / 20 = 0.3. The full pressure gives (0.25 *
    // 10 + 0.05 * 10) / 20 = 0.15 in the same way.
    EXPECT_DOUBLE_EQ(*sum.io_pressure_some, 0.3);
    EXPECT_DOUBLE_EQ(*sum.io_pressure_full, 0.15);
    EXPECT_EQ(sum.exit_records_lost, 3u);
    const auto web = std::find_if(sum.rows.begin(), sum.rows.end(), [](const RecordedRow& r) { return r.pid == 10; });
    ASSERT_NE(web, sum.rows.end());
    // 1.5 + 0.5 seconds. The process had exited in the second window only, which is enough for the
    // span, and 512 cancelled bytes in each window make 1024.
    EXPECT_EQ(web->io_wait, 2.0);
    EXPECT_EQ(web->exited, true);
    EXPECT_EQ(web->cancelled_write_bytes, 1024u);
    // A window of unknown pressure makes the span's unknown, never less.
    RecordedWindow all;
    ASSERT_TRUE(reader_range(reader, reader_span(reader), all));
    EXPECT_FALSE(all.io_pressure_some.has_value());
    EXPECT_FALSE(all.exit_records_lost.has_value());
    reader_close(reader);

    ReplayLabels labels;
    // The same name for each uid, so the report does not depend on the users of the machine that
    // runs the test.
    labels.user_of = [](uint32_t) { return std::string("root"); };
    ReportSettings by_unit;
    // Groups by the unit at the end of the cgroup path: /system.slice/nginx.service becomes
    // nginx.service.
    by_unit.group = GroupKind::unit;
    by_unit.wait = true;
    const Report report = replay_range_report(labels, sum, by_unit);
    ASSERT_EQ(report.groups.size(), 2u);
    EXPECT_EQ(report.groups[0].name, "nginx.service");
    // Two processes over two windows: 2 * 4096 + 2 * 8192 = 24576. The process count below stays
    // 2, since it counts processes and not their samples.
    EXPECT_EQ(report.groups[0].write_bytes, 2u * 4096 + 2 * 8192);
    EXPECT_EQ(report.groups[0].process_count, 2u);
    EXPECT_EQ(report.groups[0].io_wait, 2.0);
    EXPECT_FALSE(report.groups[0].from_io_stat);
    EXPECT_EQ(report.groups[1].name, "postgresql.service");
    // 100 bytes read in each of the two windows.
    EXPECT_EQ(report.groups[1].read_bytes, 200u);
    EXPECT_EQ(report.wait, WaitState::read);
    EXPECT_EQ(report.exit_records, ExitRecords::on);
    ASSERT_TRUE(report.io_pressure_some.has_value());
    EXPECT_DOUBLE_EQ(*report.io_pressure_some, 0.3);
}

TEST(Recorder, WindowsFoundByTime) {
    TempDir dir;
    const std::string path = dir / "io.db";
    SyntheticRecording synthetic;
    synthetic.first_end_ms = kNow;
    synthetic.windows = 6;  // ending at kNow, +10 s, ... +50 s
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    // The second call adds to the same file, so these two windows get the ids 7 and 8.
    synthetic.first_end_ms = kNow + kHour;  // an hour later, after a gap
    synthetic.windows = 2;
    ASSERT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    RecordingReader reader;
    ASSERT_TRUE(reader_open(reader, path, error)) << error;
    // A moment belongs to the first window that ends at or after it: kNow is still window 1, and 1
    // ms later is window 2. Before the recording the first window is taken, after it the last, and
    // half an hour in, within the gap, window 6 before the gap.
    const struct {
        int64_t at;
        int64_t id;
    } moments[] = {
        {kNow - 5000, 1}, {kNow, 1}, {kNow + 1, 2}, {kNow + 25000, 4}, {kNow - kHour, 1},
        {kNow + 30 * 60000, 6}, {kNow + kHour - 1, 7}, {kNow + 2 * kHour, 8},
    };
    for (const auto& m : moments) EXPECT_EQ(reader_window_at(reader, m.at), m.id) << m.at - kNow;
    // A window counts when it shares time with the range, not merely an edge. From +10 s to +20 s
    // is window 3 alone: window 2 ends at +10 s and window 4 starts at +20 s. A range that meets
    // no window gives {0, 0}, as ids start at 1.
    const struct {
        int64_t from, to;
        WindowSpan span;
    } ranges[] = {
        {kNow - 20000, kNow + 100000, {1, 6}},
        {kNow + 5000, kNow + 15000, {2, 3}},
        {kNow + 10000, kNow + 20000, {3, 3}},
        {kNow + 200000, kNow + 300000, {0, 0}},
        {kNow + 40000, kNow + kHour, {6, 7}},
        {kNow - 2 * kHour, kNow - kHour, {0, 0}},
    };
    for (const auto& r : ranges) {
        const WindowSpan span = reader_windows_between(reader, r.from, r.to);
        EXPECT_EQ(span.first, r.span.first) << r.from - kNow << " to " << r.to - kNow;
        EXPECT_EQ(span.last, r.span.last) << r.from - kNow << " to " << r.to - kNow;
    }
    RecordingInfo info;
    ASSERT_TRUE(reader_info(reader, info));
    EXPECT_EQ(info.windows, 8);
    EXPECT_EQ(info.first.end_ms, kNow);
    EXPECT_EQ(info.last.end_ms, kNow + kHour + 10000);
    ASSERT_EQ(info.gaps.size(), 1u);
    // Window 6 ends at +50 s and window 7 starts 10 s before the full hour, so the gap runs
    // between these two and not up to the end of window 7.
    EXPECT_EQ(info.gaps[0].after_id, 6);
    EXPECT_EQ(info.gaps[0].from_ms, kNow + 50000);
    EXPECT_EQ(info.gaps[0].to_ms, kNow + kHour - 10000);
    EXPECT_EQ(info.schema, recording_schema_version);
    EXPECT_GT(info.file_bytes, 0u);
    int seen = 0;
    ASSERT_TRUE(reader_each_window(reader, {3, 7}, [&](const RecordedWindow& w) {
        EXPECT_EQ(w.id, 3 + seen);
        EXPECT_EQ(w.rows.size(), 3u);
        // Returning false ends the walk. The fourth call, for window 6, does so, and window 7 is
        // never visited although the span includes it.
        return ++seen < 4;
    }));
    EXPECT_EQ(seen, 4);  // stopped when asked to
    reader_close(reader);
}

TEST(Recorder, ASecondRecorderIsRefused) {
    TempDir dir;
    const std::string path = dir / "io.db";
    Recorder first;
    ASSERT_TRUE(open_recorder(first, path));
    Recorder second;
    std::string error;
    EXPECT_FALSE(recorder_open(second, path, {}, test_run(), error));
    // Both recorders live in this one process, so the pid named is our own. A lock that belongs to
    // the process as a whole would let the second one in.
    EXPECT_EQ(error, "iotally: error: " + path + " is being recorded by another iotally (pid " +
                         std::to_string(::getpid()) + ")");
    recorder_close(first);
    // Closing the first recorder must free the file at once, even though its lock file stays
    // behind.
    EXPECT_TRUE(open_recorder(second, path));
    recorder_close(second);
}

// Old windows leave from the oldest on, a step at a time, and every
// process row that only they used leaves with them.
TEST(Recorder, RetentionByTime) {
    TempDir dir;
    const std::string path = dir / "io.db";
    SyntheticRecording synthetic;
    synthetic.first_end_ms = kNow - 6 * kHour;
    // 360 windows an hour make 2160. The first ends six hours before now and the last 10 s before
    // now.
    synthetic.windows = 6 * 360;  // six hours of 10 s windows up to now
    synthetic.processes = 5;
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    // A process seen only in the oldest hour.
    {
        Recorder recorder;
        ASSERT_TRUE(open_recorder(recorder, path));
        recorder_close(recorder);
    }
    RecorderLimits limits;
    limits.keep_ms = 2 * kHour;
    Recorder recorder;
    ASSERT_TRUE(open_recorder(recorder, path, limits));
    // No budget: one step.
    EXPECT_EQ(recorder_trim(recorder, kNow, 0), trim_step_windows);
    // The recorder keeps its own note of the oldest id, which has to move along with the
    // deletions.
    EXPECT_EQ(recorder.first_id, trim_step_windows + 1);
    // With time to spend it goes on step by step until nothing is too old, and returns how many
    // windows this call deleted, without the step before.
    const int64_t deleted = recorder_trim(recorder, kNow, 60);
    recorder_close(recorder);
    // Window i ends (i - 1) * 10 s after the first. Four hours are 1440 such steps, so window 1441
    // ends exactly two hours before now and is still kept, and 1440 windows go.
    const int64_t kept_from = 4 * 360 + 1;  // the first window that ends within two hours of now
    EXPECT_EQ(deleted + trim_step_windows, kept_from - 1);
    EXPECT_EQ(sql(path, "SELECT min(id), max(id), count(*) FROM windows"),
              std::to_string(kept_from) + "|2160|" + std::to_string(2160 - kept_from + 1) + "\n");
    EXPECT_EQ(sql(path, "SELECT min(end_ms) >= " + std::to_string(kNow - 2 * kHour) + " FROM windows"), "1\n");
    // The samples must go with their windows, or the check for unused processes below would find
    // users that no longer count.
    EXPECT_EQ(sql(path, "SELECT count(*) FROM samples WHERE window_id < " + std::to_string(kept_from)), "0\n");
    EXPECT_EQ(sql(path, "SELECT count(*) FROM processes WHERE id NOT IN (SELECT process_id FROM samples)"), "0\n");
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
}

TEST(Recorder, RetentionBySizeKeepsTheNewest) {
    TempDir dir;
    const std::string path = dir / "io.db";
    SyntheticRecording synthetic;
    synthetic.first_end_ms = kNow - kHour;
    synthetic.windows = 2000;
    synthetic.processes = 20;
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // The test needs a file well above the limit of 512 KiB set below, or there would be nothing
    // to trim.
    ASSERT_GT(before.st_size, 1 << 20);
    RecorderLimits limits;
    limits.max_bytes = 512 * 1024;
    Recorder recorder;
    ASSERT_TRUE(open_recorder(recorder, path, limits));
    recorder_trim(recorder, kNow, 60);
    EXPECT_LE(recorder_size(recorder), limits.max_bytes);
    const int64_t kept = recorder_windows(recorder);
    // Loose bounds on both sides: some windows had to go, but trimming must not empty the file far
    // below its limit.
    EXPECT_GT(kept, 100);
    EXPECT_LT(kept, 2000);
    recorder_close(recorder);
    EXPECT_EQ(sql(path, "SELECT max(id) FROM windows"), "2000\n");
    // With the highest id still 2000, a span without holes means that windows were taken from the
    // old end only.
    EXPECT_EQ(sql(path, "SELECT max(id) - min(id) + 1 = count(*) FROM windows"), "1\n");
    // Handed back to the file system by the incremental vacuum.
    struct stat after{};
    // Measured after the close, when the log has been written back and the file has its final
    // size.
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_LT(after.st_size, before.st_size);
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
}

// A file system that is full drops the window being written and keeps
// every committed one; the next window that fits says how many went.
TEST(Recorder, AFullFileSystemDropsWindowsAndLosesNoneCommitted) {
    ScratchTmpfs fs(1024 * 1024);
    IOTALLY_REQUIRE_TMPFS(fs);
    const std::string path = fs / "io.db";
    RecorderLimits limits;
    // Far below the size of the file system, so it is the fill below that uses up the space and
    // not the recording itself.
    limits.max_bytes = 256 * 1024;
    Recorder recorder;
    ASSERT_TRUE(open_recorder(recorder, path, limits));
    std::vector<RecordedRow> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(row_of(i + 1, 100 + i, 1, "w" + std::to_string(i), 4096));
    // Five windows committed while there is room, which must all outlive the full file system.
    for (int w = 0; w < 5; ++w) append(recorder, window_ending(kNow + w * 10000, rows));
    ASSERT_TRUE(fs.fill());
    int dropped = 0;
    std::string reason;
    // An append may still succeed while pages already in the file have room, so the loop goes on
    // until three were refused. The bound of 200 keeps it from running forever.
    for (int w = 5; w < 200 && dropped < 3; ++w) {
        rows[0].cmdline = std::string(3000, 'x') + std::to_string(w);  // a new process row each time
        // The new serial goes with the new command line. Over 3000 bytes that no earlier window
        // holds need fresh pages, which an unchanged process would not.
        rows[0].serial = 1000 + w;
        if (!recorder_append(recorder, window_ending(kNow + w * 10000, rows), reason)) ++dropped;
    }
    ASSERT_EQ(dropped, 3) << "the file system never filled";
    // The system's own text for the error, so a user learns the cause and not just that a window
    // was lost.
    EXPECT_EQ(reason, "No space left on device");
    EXPECT_EQ(recorder.dropped, 3);
    // A dropped window uses up no id, so the last committed window is the one before next_id.
    const int64_t committed = recorder.next_id - 1;
    fs.release();
    // Later than any window tried above, since those stop before 200, so time moves forward as in
    // a real run.
    append(recorder, window_ending(kNow + 300 * 10000, rows));
    recorder_close(recorder);
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
    // The window after the refusals takes the very next id. The three that were dropped show in
    // the count below, not as a hole in the ids.
    EXPECT_EQ(sql(path, "SELECT min(id), max(id), count(*) FROM windows"),
              "1|" + std::to_string(committed + 1) + "|" + std::to_string(committed + 1) + "\n");
    EXPECT_EQ(sql(path, "SELECT windows_dropped FROM windows ORDER BY id DESC LIMIT 1"), "3\n");
    // The same 3 over the whole file: the losses are put on one window and not counted again on
    // another.
    EXPECT_EQ(sql(path, "SELECT sum(windows_dropped) FROM windows"), "3\n");
}

// Each file that is no recording this build may use: the exact error, and
// the file as it was, without a lock file beside it.
TEST(Recorder, FilesThatAreNoRecordingAreLeftAlone) {
    TempDir dir;
    write_file(dir / "text", "timestamp,app,event\n");
    // SQLite itself takes a file of zero bytes for an empty database, so without a check of its
    // own the recorder would fill in a file that belongs to someone else.
    write_file(dir / "empty", "");
    ASSERT_EQ(run_process({"/usr/bin/env", "sqlite3", dir / "other", "CREATE TABLE t (x); INSERT INTO t VALUES (1);"})
                  .exit_code,
              0);
    // A database that another program has marked as its own, unlike the one above, which carries
    // no mark at all.
    ASSERT_EQ(run_process({"/usr/bin/env", "sqlite3", dir / "other-id", "PRAGMA application_id = 42; CREATE TABLE t (x);"})
                  .exit_code,
              0);
    {
        Recorder recorder;
        ASSERT_TRUE(open_recorder(recorder, dir / "newer"));
        append(recorder, window_ending(kNow));
        recorder_close(recorder);
        ::unlink((dir / "newer.lock").c_str());
    }
    // A real recording in all but its version, so the refusal can only come from the schema
    // number. Its lock file was removed above, so one found later would be new.
    ASSERT_EQ(run_process({"/usr/bin/env", "sqlite3", dir / "newer", "PRAGMA user_version = 7;"}).exit_code, 0);
    ASSERT_EQ(::symlink((dir / "newer").c_str(), (dir / "link").c_str()), 0);
    // Opening a pipe to read waits for a writer, so this case would hang if the kind of file were
    // not checked without blocking.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "directory").c_str(), 0755), 0);
    // The / that joins a path binds tighter than +, so each message is put together around the
    // full path.
    const struct {
        const char* name;
        std::string error;
    } cases[] = {
        {"text", "iotally: error: " + dir / "text" + " is not an iotally recording"},
        {"empty", "iotally: error: " + dir / "empty" + " is not an iotally recording"},
        {"other", "iotally: error: " + dir / "other" + " is not an iotally recording"},
        {"other-id", "iotally: error: " + dir / "other-id" + " is not an iotally recording"},
        {"newer", "iotally: error: recording " + dir / "newer" + " has schema 7; this iotally reads up to 1"},
        {"link", "iotally: error: cannot open recording " + dir / "link" + ": Not a regular file"},
        {"pipe", "iotally: error: cannot open recording " + dir / "pipe" + ": Not a regular file"},
        {"directory", "iotally: error: cannot open recording " + dir / "directory" + ": Is a directory"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        // The time is set back before the state is taken; the other way round, the change made
        // here would look like one made by the recorder.
        age(path);
        const FileState before = state_of(path);
        Recorder recorder;
        std::string error;
        EXPECT_FALSE(recorder_open(recorder, path, {}, test_run(), error)) << c.name;
        EXPECT_EQ(error, c.error);
        // The reader must refuse with the same words as the recorder, and the state checked below
        // covers both attempts.
        RecordingReader reader;
        EXPECT_FALSE(reader_open(reader, path, error)) << c.name;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(state_of(path) == before) << c.name << " changed";
        EXPECT_FALSE(names_in(dir.path).count(std::string(c.name) + ".lock")) << c.name;
    }
    // A link where its log would go is refused before anything is made.
    ASSERT_EQ(::symlink((dir / "text").c_str(), (dir / "linked-wal-wal").c_str()), 0);
    Recorder recorder;
    std::string error;
    // SQLite puts the log of linked-wal at linked-wal-wal, which here leads to the text file. The
    // recording itself does not exist, so a recorder that checked only its own path would create
    // it and write through the link.
    EXPECT_FALSE(recorder_open(recorder, dir / "linked-wal", {}, test_run(), error));
    EXPECT_EQ(error, "iotally: error: cannot open recording " + dir / "linked-wal" + ": Not a regular file");
    EXPECT_EQ(read_file(dir / "text"), "timestamp,app,event\n");
    EXPECT_FALSE(names_in(dir.path).count("linked-wal"));
    EXPECT_FALSE(names_in(dir.path).count("linked-wal.lock"));
}

TEST(RecordingReader, MissingFileNamesTheReason) {
    TempDir dir;
    RecordingReader reader;
    std::string error;
    EXPECT_FALSE(reader_open(reader, dir / "none.db", error));
    EXPECT_EQ(error, "iotally: error: cannot open recording " + dir / "none.db" + ": No such file or directory");
    // Opening for reading must not create the database, or a mistyped name would leave an empty
    // file behind.
    EXPECT_TRUE(names_in(dir.path).empty());
}

// A replay reads while the recorder writes, and sees each committed window.
TEST(RecordingReader, ReadsBesideARunningRecorder) {
    TempDir dir;
    const std::string path = dir / "io.db";
    Recorder recorder;
    ASSERT_TRUE(open_recorder(recorder, path));
    append(recorder, window_ending(kNow, {row_of(1, 7, 1, "a", 10)}));
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader_open(reader, path, error)) << error;
    // SQLite reads a file declared immutable without locks and without looking for changes, so
    // windows added later could go unseen. Beside a running recorder the reader must not do that.
    EXPECT_FALSE(reader.immutable);
    EXPECT_EQ(reader_span(reader).last, 1);
    append(recorder, window_ending(kNow + 10000, {row_of(1, 7, 1, "a", 10)}));
    // The reader was not opened again: its next query sees the window committed in between.
    EXPECT_EQ(reader_span(reader).last, 2);
    reader_close(reader);
    recorder_close(recorder);
}

TEST(RecordingFile, UrisEscapeWhatTheyGiveAMeaningTo) {
    EXPECT_EQ(recording_uri("/var/lib/iotally/io.db", "mode=ro"), "file:///var/lib/iotally/io.db?mode=ro");
    // A question mark would start the parameters, a hash the fragment and a percent sign an
    // escape. With no parameters the question mark is left out altogether.
    EXPECT_EQ(recording_uri("a b?c#d%e", ""), "file:a%20b%3Fc%23d%25e");
    // After a plain file: the two slashes would make host an authority and not part of the path.
    // An empty authority in front keeps the whole path, which gives four slashes.
    EXPECT_EQ(recording_uri("//host/x", "mode=ro"), "file:////host/x?mode=ro");
    // Bytes outside ASCII are escaped one at a time, so a letter of two bytes becomes two escapes.
    // A relative path gets no slashes in front.
    EXPECT_EQ(recording_uri("r\xc3\xa9", "mode=ro"), "file:r%C3%A9?mode=ro");
}

TEST(RecordingFile, HeaderVerdicts) {
    std::string header(100, '\0');
    // The magic text ends with a zero byte that belongs to it. The length of 16 is given because a
    // string made from the literal alone would stop before that byte.
    header.replace(0, 16, std::string("SQLite format 3\0", 16));
    const auto with = [&](uint32_t application_id, uint32_t version) {
        std::string h = header;
        // The SQLite header stores both numbers with the highest byte first, the application id at
        // offset 68 and the user version at 60. Version 9 becomes 0, 0, 0, 9: only the last shift,
        // by 0, leaves anything.
        for (int i = 0; i < 4; ++i) {
            h[68 + i] = static_cast<char>(application_id >> (24 - 8 * i));
            h[60 + i] = static_cast<char>(version >> (24 - 8 * i));
        }
        return check_recording_header(h);
    };
    EXPECT_EQ(with(recording_application_id, 1).state, RecordingState::recording);
    // The right application id is not enough: versions start at 1, so a zero means that no schema
    // was ever written.
    EXPECT_EQ(with(recording_application_id, 0).state, RecordingState::not_recording);
    EXPECT_EQ(with(0, 1).state, RecordingState::not_recording);
    EXPECT_EQ(with(recording_application_id, 9).state, RecordingState::newer_schema);
    EXPECT_EQ(with(recording_application_id, 9).schema, 9);
    // The highest bit makes the stored number negative when read as a signed one. That is no
    // version at all, and must not be reported as a newer one.
    EXPECT_EQ(with(recording_application_id, 0x80000000u).state, RecordingState::not_recording);
    // One byte short of a full header, so the verdict must come before any field is read.
    EXPECT_EQ(check_recording_header(header.substr(0, 99)).state, RecordingState::not_recording);
    EXPECT_EQ(check_recording_header(std::string(100, 'x')).state, RecordingState::not_recording);
}

}  // namespace
