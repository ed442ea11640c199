// SPDX-License-Identifier: MIT
#include "sampler/recording_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "sampler/logic_output.h"
#include "sampler/recording_file.h"
#include "sampler/recording_schema.h"
#include "toolkit/fs/lock_file.h"

namespace {

// Opens a recording read-only and gives out its windows one by one, as a stream, or summed over a
// span. reader_open checks the file, opens it, checks it again through SQLite and prepares four
// statements; the functions that read windows need it to have succeeded. Times are first turned
// into window ids, and a span of ids then drives reader_each_window or reader_range, with id 0
// meaning no window. The prepared statements are shared between calls, so each use resets them
// before binding and again after reading.
constexpr const char* kFigures =
    "SELECT id, start_ms, end_ms, seconds, detail, disk_read_bytes, disk_write_bytes, processes_listed, "
    "processes_sampled, processes_refused, windows_dropped, io_pressure_some, io_pressure_full, exit_records_lost "
    "FROM windows ";
// read_row takes these columns by position, and the query in label_sums follows the same order, so
// the three change together. Column 0 is there for reader_each_window, which matches rows to
// windows by it.
constexpr const char* kRows =
    "SELECT s.window_id, s.process_id, p.pid, p.start_time, p.uid, p.comm, p.cmdline, p.cgroup, s.read_bytes, "
    "s.write_bytes, s.cancelled_write_bytes, s.exited, s.io_wait, r.boot_id "
    "FROM samples s JOIN processes p ON p.id = s.process_id JOIN runs r ON r.id = p.run_id ";

// SQLite integers are signed. A stored -1 cast directly would become 18446744073709551615 bytes,
// so negatives count as 0.
uint64_t bytes_of(int64_t stored) { return stored < 0 ? 0 : static_cast<uint64_t>(stored); }

std::optional<uint64_t> maybe_bytes(const Statement& s, int column) {
    const auto value = s.maybe_integer(column);
    return value ? std::optional<uint64_t>(bytes_of(*value)) : std::nullopt;
}

// Reads by position in the order of kFigures; a column added there in the middle shifts every
// index after it.
void read_figures(const Statement& s, RecordedWindow& window) {
    window.id = s.integer(0);
    window.start_ms = s.integer(1);
    window.end_ms = s.integer(2);
    window.seconds = s.real(3);
    window.detail = s.integer(4) != 0;
    // Both columns must hold a value: with one of them NULL the pair is unknown, and the two byte
    // counts below are not to be taken as measured.
    window.disk_known = !s.is_null(5) && !s.is_null(6);
    window.disk_read_bytes = bytes_of(s.integer(5));
    window.disk_write_bytes = bytes_of(s.integer(6));
    window.processes_listed = static_cast<int>(s.integer(7));
    window.processes_sampled = static_cast<int>(s.integer(8));
    window.processes_refused = static_cast<int>(s.integer(9));
    window.windows_dropped = s.integer(10);
    window.io_pressure_some = s.maybe_real(11);
    window.io_pressure_full = s.maybe_real(12);
    window.exit_records_lost = maybe_bytes(s, 13);
    // Scans reuse one RecordedWindow, so without this the rows of the window before would stay in
    // the next one.
    window.rows.clear();
}

// serial receives the id of the process row in the file, which merge_row uses to tell the later of
// two rows. Fields that were NULL stay empty, so unknown remains distinct from zero.
RecordedRow read_row(const Statement& s) {
    RecordedRow row;
    row.serial = static_cast<uint64_t>(s.integer(1));
    row.pid = static_cast<int32_t>(s.integer(2));
    row.start_time = maybe_bytes(s, 3);
    if (const auto uid = s.maybe_integer(4)) row.uid = static_cast<uint32_t>(*uid);
    row.comm = s.text(5);
    row.cmdline = s.text(6);
    if (!s.is_null(7)) row.cgroup = s.text(7);
    row.read_bytes = bytes_of(s.integer(8));
    row.write_bytes = bytes_of(s.integer(9));
    row.cancelled_write_bytes = maybe_bytes(s, 10);
    if (const auto exited = s.maybe_integer(11)) row.exited = *exited != 0;
    row.io_wait = s.maybe_real(12);
    row.boot_id = s.text(13);
    return row;
}

// Drops the handle of an earlier try first, so open_read_only can call it once for each mode.
bool open_with(RecordingReader& reader, std::string_view query) {
    if (reader.db != nullptr) sqlite3_close(reader.db);
    reader.db = nullptr;
    const std::string uri = recording_uri(reader.path, query);
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW;
    // SQLite usually gives a handle even when the open fails. It stays in reader.db so that the
    // reason can be read from it, and is closed by the next try or by reader_close.
    if (sqlite3_open_v2(uri.c_str(), &reader.db, flags, nullptr) != SQLITE_OK) return false;
    // Opening alone reads nothing of the database. This query forces a first read, so trouble with
    // the log or its shared memory shows here, while another mode can still be tried.
    Statement probe(reader.db, "SELECT count(*) FROM sqlite_schema");
    return probe.ok() && probe.step() == SQLITE_ROW;
}

// The flag takes the result of the try, so a failed one leaves it false for the mode=ro that
// follows.
bool open_immutable(RecordingReader& reader) {
    reader.immutable = open_with(reader, "mode=ro&immutable=1");
    return reader.immutable;
}

// A recording that no recorder writes and whose log is empty is all in
// the file: read as immutable, which makes nothing beside it. Else
// mode=ro, through the log and its shared memory; where that memory can
// be neither written nor made and no recorder writes, immutable after all.
bool open_read_only(RecordingReader& reader, std::string& error_line) {
    const bool recorded = lock_is_held(recording_lock_path(reader.path));
    struct stat log{};
    // A log that stat cannot find counts as empty.
    const bool log_empty = ::stat(recording_companion(reader.path, "wal").c_str(), &log) != 0 || log.st_size == 0;
    // An immutable open takes no locks and does not look at the log, hence both conditions: a
    // recorder could change pages during a read, and windows still in a log of some size would not
    // be seen.
    if (!recorded && log_empty && open_immutable(reader)) return true;
    if (open_with(reader, "mode=ro")) return true;
    if (!recorded && open_immutable(reader)) return true;
    error_line = format_to_string("iotally: error: cannot open recording %s: %s", reader.path.c_str(),
                                  reader.db == nullptr ? "out of memory" : failure_reason(reader.db).c_str());
    return false;
}

bool prepare(RecordingReader& reader) {
    reader.window_by_id = Statement(reader.db, std::string(kFigures) + "WHERE id = ?1");
    reader.rows_of_window = Statement(reader.db, std::string(kRows) + "WHERE s.window_id = ?1");
    // This query and the next split the windows at one time, <= on one side and > on the other, so
    // a window never matches both. With windows ending at 1000, 2000 and 3000, the time 2000 gives
    // the second here and the third below.
    reader.window_before = Statement(reader.db, "SELECT id FROM windows WHERE end_ms <= ?1 ORDER BY end_ms DESC LIMIT 1");
    reader.window_after = Statement(reader.db, "SELECT id FROM windows WHERE end_ms > ?1 ORDER BY end_ms LIMIT 1");
    return reader.window_by_id.ok() && reader.rows_of_window.ok() && reader.window_before.ok() &&
           reader.window_after.ok();
}

// Returns 0 when no window matches, which cannot be mistaken for an id since these start at 1. The
// id is read before the second reset, which ends the read so that it does not hold an old snapshot
// of the database open.
int64_t first_id_of(Statement& statement, int64_t utc_ms) {
    statement.reset();
    statement.bind(1, utc_ms);
    const int64_t id = statement.step() == SQLITE_ROW ? statement.integer(0) : 0;
    statement.reset();
    return id;
}

// When the id is not held, window is left as it was and false is returned.
bool figures_of(RecordingReader& reader, int64_t id, RecordedWindow& window) {
    Statement& s = reader.window_by_id;
    s.reset();
    s.bind(1, id);
    const bool found = s.step() == SQLITE_ROW;
    if (found) read_figures(s, window);
    s.reset();
    return found;
}

// What a process is across the file: the boot it ran in, its pid and
// its start time.
using ProcessKey = std::tuple<std::string, int32_t, std::optional<uint64_t>>;

// A value missing on one side is passed over: 5 cancelled bytes and none make 5, and the sum stays
// unknown only when both sides lack it. The pressure shares in add_share_seconds follow the
// opposite rule.
void add_row(RecordedRow& into, const RecordedRow& row) {
    into.read_bytes += row.read_bytes;
    into.write_bytes += row.write_bytes;
    if (row.cancelled_write_bytes)
        into.cancelled_write_bytes = into.cancelled_write_bytes.value_or(0) + *row.cancelled_write_bytes;
    if (row.exited) into.exited = into.exited.value_or(false) || *row.exited;
    if (row.io_wait) into.io_wait = into.io_wait.value_or(0) + *row.io_wait;
}

// The labels of the later process row, the bytes of both.
void merge_row(std::map<ProcessKey, RecordedRow>& rows, const RecordedRow& row) {
    // One process can have several rows in the file, since a new run or a change of labels makes
    // another. The first seen is copied in whole; later ones are added to it.
    const auto [it, added] = rows.try_emplace(ProcessKey{row.boot_id, row.pid, row.start_time}, row);
    if (added) return;
    RecordedRow& kept = it->second;
    add_row(kept, row);
    // label_sums walks an unordered map, so the later row may come first. Row 7 with 100 bytes
    // read, then row 4 with 50, gives 150 under the labels of row 7.
    if (row.serial > kept.serial) {
        // The sums are set aside because the next assignment overwrites the whole row, serial
        // included; that new serial is what the following row is compared with.
        const RecordedRow sums = kept;
        kept = row;
        kept.read_bytes = sums.read_bytes;
        kept.write_bytes = sums.write_bytes;
        kept.cancelled_write_bytes = sums.cancelled_write_bytes;
        kept.exited = sums.exited;
        kept.io_wait = sums.io_wait;
    }
}

// A share of a window as seconds of it, summed; known while every window's is.
void add_share_seconds(std::optional<double>& into, const std::optional<double>& share, double seconds, bool first) {
    // Only the first window sets the sum to zero. Once an unknown share has reset it, no later
    // window can bring it back.
    if (first) into = 0.0;
    if (into && share) *into += *share * seconds;
    else into.reset();
}

void add_figures(RecordedWindow& sum, const RecordedWindow& window, bool first) {
    // The known flag and the lost-record count start from true and 0, so that the && and the
    // addition below depend on the windows alone. A default of unknown would stay unknown.
    if (first) {
        sum.start_ms = window.start_ms;
        sum.disk_known = true;
        sum.exit_records_lost = 0;
    }
    add_share_seconds(sum.io_pressure_some, window.io_pressure_some, window.seconds, first);
    add_share_seconds(sum.io_pressure_full, window.io_pressure_full, window.seconds, first);
    if (sum.exit_records_lost && window.exit_records_lost) *sum.exit_records_lost += *window.exit_records_lost;
    else sum.exit_records_lost.reset();
    sum.id = window.id;
    sum.end_ms = window.end_ms;
    sum.seconds += window.seconds;
    sum.detail = sum.detail || window.detail;
    sum.disk_known = sum.disk_known && window.disk_known;
    sum.disk_read_bytes += window.disk_read_bytes;
    sum.disk_write_bytes += window.disk_write_bytes;
    // The process counts are those of the last window and not sums, since the same processes are
    // listed again in each window.
    sum.processes_listed = window.processes_listed;
    sum.processes_sampled = window.processes_sampled;
    sum.processes_refused = window.processes_refused;
    // A window carries the number dropped just before it, so the first window's count belongs to
    // the time ahead of the span and is left out.
    sum.windows_dropped += first ? 0 : window.windows_dropped;
}

// Bytes by process row over the span, one scan of the samples' key order.
struct RowSums {
    uint64_t read = 0, write = 0, cancelled = 0;
    bool has_cancelled = false, exited = false, has_exited = false;
    std::optional<double> io_wait;  // seconds, summed over the windows that read it
};

// The span's shares of the window from their seconds.
void shares_of_span(RecordedWindow& sum) {
    // Dividing by the total time weights each window by its length. A share of 0.2 over 10 s and
    // 0.5 over 1 s make 2.5 s of 11, about 0.23, where a plain mean would say 0.35. Without any
    // seconds the share is unknown.
    for (std::optional<double>* share : {&sum.io_pressure_some, &sum.io_pressure_full}) {
        if (*share && sum.seconds > 0) **share /= sum.seconds;
        else share->reset();
    }
}

// Adds up by process row id without joining the labels, so their strings are not read again for
// every sample.
bool sum_samples(RecordingReader& reader, WindowSpan span, std::unordered_map<int64_t, RowSums>& sums) {
    Statement s(reader.db,
                "SELECT process_id, read_bytes, write_bytes, cancelled_write_bytes, exited, io_wait FROM samples "
                "WHERE window_id BETWEEN ?1 AND ?2");
    s.bind(1, span.first);
    s.bind(2, span.last);
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        // The first sample of a process row creates its entry with zeros here. The has_ flags then
        // tell a sum of 0 from one with no value behind it.
        RowSums& sum = sums[s.integer(0)];
        sum.read += bytes_of(s.integer(1));
        sum.write += bytes_of(s.integer(2));
        if (!s.is_null(3)) {
            sum.cancelled += bytes_of(s.integer(3));
            sum.has_cancelled = true;
        }
        if (!s.is_null(4)) {
            sum.exited = sum.exited || s.integer(4) != 0;
            sum.has_exited = true;
        }
        if (!s.is_null(5)) sum.io_wait = sum.io_wait.value_or(0) + s.real(5);
    }
    // The loop also ends on an error; only SQLITE_DONE means that all samples were added.
    return rc == SQLITE_DONE;
}

bool label_sums(RecordingReader& reader, const std::unordered_map<int64_t, RowSums>& sums,
                std::map<ProcessKey, RecordedRow>& rows) {
    // The constants fill the places of the sample columns, so read_row can be used as it is; the
    // real sums are put in afterwards. The id appears twice because read_row takes it from column
    // 1.
    Statement s(reader.db,
                "SELECT p.id, p.id, p.pid, p.start_time, p.uid, p.comm, p.cmdline, p.cgroup, 0, 0, NULL, NULL, NULL, "
                "r.boot_id FROM processes p JOIN runs r ON r.id = p.run_id WHERE p.id = ?1");
    for (const auto& [id, sum] : sums) {
        s.reset();
        s.bind(1, id);
        // A sum whose process row is absent fails the whole call, as its bytes could not be put
        // under any process.
        if (s.step() != SQLITE_ROW) return false;
        RecordedRow row = read_row(s);
        row.read_bytes = sum.read;
        row.write_bytes = sum.write;
        if (sum.has_cancelled) row.cancelled_write_bytes = sum.cancelled;
        if (sum.has_exited) row.exited = sum.exited;
        row.io_wait = sum.io_wait;
        merge_row(rows, row);
    }
    return true;
}

// A pause between two windows longer than three of the earlier one.
void note_gap(const RecordedWindow& before, const RecordedWindow& after, RecordingInfo& info) {
    const double pause_ms = static_cast<double>(after.start_ms - before.end_ms);
    // After a 10 s window that ended at 100,000 the next must start later than 130,000 to count as
    // a gap; after a 1 s window, later than 103,000. Windows that overlap give a negative pause
    // and no gap.
    if (pause_ms > 3 * before.seconds * 1000) info.gaps.push_back({before.id, before.end_ms, after.start_ms});
}

uint64_t size_of(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

bool reader_open(RecordingReader& reader, const std::string& path, std::string& error_line) {
    reader.path = path;
    // The path is checked before SQLite is given it, so a file that is not a recording is never
    // opened as a database.
    const RecordingCheck file = check_recording_file(path);
    if (file.state != RecordingState::recording) {
        error_line = recording_error_line(path, file);
        return false;
    }
    if (!open_read_only(reader, error_line)) {
        reader_close(reader);
        return false;
    }
    // The header in the file can lag behind the log, so id and schema are checked again as SQLite
    // sees them, together with the tables.
    const RecordingCheck open = check_open_recording(reader.db);
    if (open.state != RecordingState::recording || !prepare(reader)) {
        // If the check passed but a statement did not prepare, the tables lack what the queries
        // need, and the file is reported as no recording.
        error_line = recording_error_line(path, open.state == RecordingState::recording
                                                    ? RecordingCheck{RecordingState::not_recording, 0, 0}
                                                    : open);
        reader_close(reader);
        return false;
    }
    return true;
}

// The statements go first: sqlite3_close refuses with SQLITE_BUSY while one prepared on the
// connection remains. Clearing db lets the function be called again, or after a failed open.
void reader_close(RecordingReader& reader) {
    reader.window_by_id = Statement();
    reader.rows_of_window = Statement();
    reader.window_before = Statement();
    reader.window_after = Statement();
    if (reader.db != nullptr) sqlite3_close(reader.db);
    reader.db = nullptr;
}

WindowSpan reader_span(RecordingReader& reader) {
    // An empty table gives {0, 0}, the span that reader_each_window and reader_range take as
    // nothing to read.
    return {query_integer(reader.db, "SELECT min(id) FROM windows").value_or(0),
            query_integer(reader.db, "SELECT max(id) FROM windows").value_or(0)};
}

bool reader_window(RecordingReader& reader, int64_t id, RecordedWindow& window) {
    if (!figures_of(reader, id, window)) return false;
    Statement& s = reader.rows_of_window;
    s.reset();
    s.bind(1, id);
    while (s.step() == SQLITE_ROW) window.rows.push_back(read_row(s));
    s.reset();
    return true;
}

int64_t reader_window_at(RecordingReader& reader, int64_t utc_ms) {
    // Times are whole milliseconds, so "later than utc_ms - 1" includes a window ending exactly at
    // utc_ms. With windows 1000-2000 and 2000-3000, the time 2000 gives the first.
    const int64_t after = first_id_of(reader.window_after, utc_ms - 1);
    RecordedWindow window;
    if (after != 0 && figures_of(reader, after, window) && window.start_ms <= utc_ms) return after;
    // Reached when the time lies in a pause or outside the recording. Between a window that ended
    // at 2000 and one starting at 5000, the time 3000 gives the earlier; a time before the first
    // window gives the first, one after the last gives the last.
    const int64_t before = first_id_of(reader.window_before, utc_ms);
    return before != 0 ? before : after;
}

WindowSpan reader_windows_between(RecordingReader& reader, int64_t from_ms, int64_t to_ms) {
    WindowSpan span{first_id_of(reader.window_after, from_ms), first_id_of(reader.window_before, to_ms)};
    // The window after the last one that ended in time may have begun in it.
    RecordedWindow next;
    // Ids are contiguous, so the next window is last + 1. For windows 1 to 3 of 10 s each starting
    // at 0, a span from 5,000 to 25,000 finds first 1 and last 2; window 3 starts at 20,000,
    // before the end, and becomes the last.
    const int64_t candidate = span.last == 0 ? first_id_of(reader.window_after, to_ms) : span.last + 1;
    if (candidate != 0 && figures_of(reader, candidate, next) && next.start_ms < to_ms) span.last = candidate;
    // A span that falls wholly in a pause finds the window after it as first and the one before it
    // as last, so first > last means that nothing was recorded in it.
    if (span.first == 0 || span.last == 0 || span.first > span.last) return {};
    return span;
}

bool reader_each_window(RecordingReader& reader, WindowSpan span,
                        const std::function<bool(const RecordedWindow&)>& each) {
    if (span.first == 0) return true;
    // Two queries in the same id order are walked side by side, so only one window's rows are in
    // memory at a time however long the span is.
    Statement figures(reader.db, std::string(kFigures) + "WHERE id BETWEEN ?1 AND ?2 ORDER BY id");
    Statement rows(reader.db, std::string(kRows) + "WHERE s.window_id BETWEEN ?1 AND ?2 ORDER BY s.window_id");
    for (Statement* s : {&figures, &rows}) {
        s->bind(1, span.first);
        s->bind(2, span.last);
    }
    // The row query is kept one step ahead: its current row is the next one not yet given to a
    // window.
    int row_rc = rows.step();
    int rc = SQLITE_ROW;
    RecordedWindow window;
    while ((rc = figures.step()) == SQLITE_ROW) {
        read_figures(figures, window);
        while (row_rc == SQLITE_ROW && rows.integer(0) < window.id) row_rc = rows.step();
        // Stops on the first row of a later window and leaves it in place for the next turn. A
        // window without samples takes none.
        for (; row_rc == SQLITE_ROW && rows.integer(0) == window.id; row_rc = rows.step())
            window.rows.push_back(read_row(rows));
        // A false from the callback is a wish to stop, not a failure, so the result is still true.
        if (!each(window)) return true;
    }
    // Rows may be left over once the windows have run out, so SQLITE_ROW is accepted for them; an
    // error code from either query gives false.
    return rc == SQLITE_DONE && (row_rc == SQLITE_DONE || row_rc == SQLITE_ROW);
}

bool reader_range(RecordingReader& reader, WindowSpan span, RecordedWindow& sum) {
    sum = RecordedWindow{};
    if (span.first == 0) return true;
    bool first = true;
    Statement figures(reader.db, std::string(kFigures) + "WHERE id BETWEEN ?1 AND ?2 ORDER BY id");
    figures.bind(1, span.first);
    figures.bind(2, span.last);
    RecordedWindow window;
    while (figures.step() == SQLITE_ROW) {
        read_figures(figures, window);
        add_figures(sum, window, first);
        first = false;
    }
    // Has to wait for the loop to end: until here the two pressures are seconds, and the divisor
    // is the length of the whole span.
    shares_of_span(sum);
    std::unordered_map<int64_t, RowSums> sums;
    std::map<ProcessKey, RecordedRow> rows;
    if (!sum_samples(reader, span, sums) || !label_sums(reader, sums, rows)) return false;
    // The map hands the rows over sorted by boot id, pid and start time, whatever order the sums
    // came in.
    for (auto& [key, row] : rows) sum.rows.push_back(std::move(row));
    return true;
}

bool reader_info(RecordingReader& reader, RecordingInfo& info) {
    info = RecordingInfo{};
    info.schema = static_cast<int>(query_integer(reader.db, "PRAGMA user_version").value_or(0));
    info.file_bytes = size_of(reader.path);
    info.log_bytes = size_of(recording_companion(reader.path, "wal"));
    Statement figures(reader.db, std::string(kFigures) + "ORDER BY id");
    int rc = SQLITE_ROW;
    RecordedWindow window;
    while ((rc = figures.step()) == SQLITE_ROW) {
        read_figures(figures, window);
        // The window count is still 0 only for the first window, as it is raised at the end of the
        // loop. note_gap needs the previous window, so it runs before info.last is replaced.
        if (info.windows == 0) info.first = window;
        else note_gap(info.last, window, info);
        info.last = window;
        // Here the first window's count is included, unlike in add_figures, since the total is for
        // the whole recording.
        info.windows_dropped += window.windows_dropped;
        ++info.windows;
    }
    return rc == SQLITE_DONE;
}
