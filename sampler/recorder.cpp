// SPDX-License-Identifier: MIT
#include "sampler/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <random>

#include "sampler/logic_output.h"
#include "sampler/recording_file.h"
#include "sampler/recording_schema.h"
#include "toolkit/fs/checked_file.h"
#include "toolkit/fs/parent_dirs.h"

namespace {

// A replay's reading holds the log for a moment; a checkpoint waits that long.
constexpr int kBusyMillis = 2000;
// Free pages handed back to the file system after a trim step, at most.
constexpr int kVacuumPages = 256;
// Idle processes are forgotten after this many windows; one that moves
// bytes again later gets a new process row, which adds up with the old by
// pid and start time.
constexpr int64_t kForgetAfterWindows = 256;
// Another name is tried only when the last one was taken.
constexpr int kTemporaryAttempts = 16;

// Setting the wall clock does not move this one, so recorder_trim can measure its time budget with
// it.
double monotonic_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// "run.db" gives ".", "/run.db" gives "/" and "/data/run.db" gives "/data".
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/data/run.db" gives ".run.db.new-". temporary_name and remove_stale_temporaries both build on
// this, so a change here leaves older temporaries unrecognised.
std::string temporary_prefix(const std::string& path) {
    std::string prefix = ".";
    prefix += base_of(path);
    prefix += ".new-";
    return prefix;
}

std::string temporary_name(const std::string& path) {
    // Seeded once per process, so later calls go on in the same sequence.
    static std::mt19937_64 random{std::random_device{}()};
    const std::string dir = directory_of(path);
    // The root is left out so that the path does not start with two slashes. The suffix must stay
    // digits only, since remove_stale_temporaries deletes nothing else.
    return (dir == "/" ? "" : dir) + "/" + temporary_prefix(path) + std::to_string(random() % 1000000000);
}

// Temporaries of a recorder killed while it made the file. Only the holder
// of the lock makes one, so under the lock every one there is stale.
void remove_stale_temporaries(const std::string& path) {
    // The cleanup is optional: a directory that cannot be read is left as it is, and creating the
    // file goes on.
    DIR* dir = ::opendir(directory_of(path).c_str());
    if (dir == nullptr) return;
    const std::string prefix = temporary_prefix(path);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // With the rollback journal SQLite keeps beside it while it is written.
        std::string_view rest = std::string_view(name).substr(prefix.size());
        const std::string journal = recording_companion("", "journal");
        if (rest.ends_with(journal)) rest.remove_suffix(journal.size());
        // Only digits may be left after the prefix. ".run.db.new-42" is removed, while
        // ".run.db.new-old" may be someone else's file and stays.
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) continue;
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

// The schema into an empty file, in one transaction, then the switch to
// the write-ahead log, which stays the file's mode from then on.
bool write_schema(const std::string& file, std::string& reason) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE the file must exist already; create_recording has just made it,
    // empty, which SQLite takes as a new database.
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK;
    if (ok) {
        // auto_vacuum comes first because SQLite can turn it on this way only before the first
        // table exists, and the incremental_vacuum in trim_step does nothing without it. The
        // journal mode comes after COMMIT because SQLite cannot switch to the write-ahead log
        // inside a transaction.
        const std::string sql = "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA application_id = " +
                                std::to_string(recording_application_id) + "; PRAGMA user_version = " +
                                std::to_string(recording_schema_version) + "; BEGIN; " +
                                std::string(recording_schema_sql()) + " COMMIT; PRAGMA journal_mode = WAL;";
        ok = exec(db, sql);
    }
    // The reason is read before the close, as the message belongs to the connection. db is null
    // only when SQLite could not allocate it.
    if (!ok) reason = db == nullptr ? "out of memory" : failure_reason(db);
    // A failed open can leave a connection too, so it is closed on both paths; closing null does
    // nothing.
    sqlite3_close(db);
    return ok;
}

// Syncing the directory makes the new name survive a power cut, which syncing the file alone need
// not do. Errors are ignored: the recording is usable either way.
void sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A new recording, whole under a temporary name and then linked into
// place: a recorder killed meanwhile leaves no half recording at path.
// 0 when made, EEXIST when another was there first, else errno.
int create_recording(const std::string& path, std::string& reason) {
    // recorder_open holds the lock by now, which this cleanup relies on.
    remove_stale_temporaries(path);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        temporary = temporary_name(path);
        // O_EXCL tests and creates in one step, so an existing file or symbolic link is refused,
        // not reused. Mode 0600 keeps the recording private to its owner, and the link made below
        // keeps that mode.
        fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Any other error, such as a directory without write permission, would come back with
        // every name.
        if (fd < 0 && errno != EEXIST) return errno;
    }
    // open_database takes EEXIST as a reason to check the path again, and gives up there if no
    // recording is found.
    if (fd < 0) return EEXIST;
    ::close(fd);
    int error = 0;
    // link fails with EEXIST when path exists, where rename would replace the recording of
    // another. The temporary name is removed whether or not this worked.
    if (!write_schema(temporary, reason)) error = EIO;
    else if (::link(temporary.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temporary.c_str());
    // Done after the unlink, so one sync covers both changes to the directory.
    if (error == 0) sync_directory(directory_of(path));
    return error;
}

// Takes the finished line, because callers build it with failure_reason from the connection that
// recorder_close closes here. Closing also gives back the lock, so a failed open leaves nothing
// held.
bool fail_open(Recorder& recorder, std::string& error_line, std::string line) {
    error_line = std::move(line);
    recorder_close(recorder);
    return false;
}

std::string cannot_open(const std::string& path, const std::string& reason) {
    return format_to_string("iotally: error: cannot open recording %s: %s", path.c_str(), reason.c_str());
}

// The log is kept to a sixteenth of the size allowed, within SQLite's
// usual thousand pages.
void set_pragmas(Recorder& recorder) {
    const int64_t page = query_integer(recorder.db, "PRAGMA page_size").value_or(4096);
    // With 4096-byte pages, 16 MiB allowed gives 1 MiB of log, or 256 pages, and 64 MiB gives
    // 1024, cut to 1000. The lower end matters for tiny limits: a wal_autocheckpoint of 0 would
    // turn automatic checkpoints off.
    const int64_t log_pages = std::clamp(static_cast<int64_t>(recorder.limits.max_bytes / 16) / page, int64_t{8},
                                         int64_t{1000});
    // SQLite keeps these settings per connection, not in the file, so they are set at each open.
    // With the write-ahead log, NORMAL does not sync at every commit: a power cut can lose the
    // latest windows but leaves the file consistent.
    exec(recorder.db, "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = " + std::to_string(log_pages) +
                          "; PRAGMA journal_size_limit = " + std::to_string(log_pages * page) + ";");
}

// The statements live as long as the connection and are reset before each use. The ?N numbers are
// the positions that the bind calls use, so the two must change together.
bool prepare_statements(Recorder& recorder) {
    sqlite3* db = recorder.db;
    recorder.insert_window = Statement(
        db,
        "INSERT INTO windows (id, run_id, start_ms, end_ms, seconds, detail, disk_read_bytes, disk_write_bytes, "
        "processes_listed, processes_sampled, processes_refused, windows_dropped, io_pressure_some, "
        "io_pressure_full, exit_records_lost) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    recorder.insert_process = Statement(
        db, "INSERT INTO processes (run_id, pid, start_time, uid, comm, cmdline, cgroup, last_window) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    recorder.insert_sample = Statement(
        db, "INSERT INTO samples (window_id, process_id, read_bytes, write_bytes, cancelled_write_bytes, exited, "
            "io_wait) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    recorder.touch_process = Statement(db, "UPDATE processes SET last_window = ?2 WHERE id = ?1");
    recorder.oldest_windows = Statement(db, "SELECT id, end_ms FROM windows WHERE id >= ?1 ORDER BY id LIMIT ?2");
    return recorder.insert_window.ok() && recorder.insert_process.ok() && recorder.insert_sample.ok() &&
           recorder.touch_process.ok() && recorder.oldest_windows.ok();
}

// Sets the span kept as first_id up to but not including next_id. Windows 5 to 9 give 5 and 10; an
// empty table gives 0 and 1, and a first_id of 0 stands for "no windows" throughout.
void read_window_span(Recorder& recorder) {
    recorder.first_id = query_integer(recorder.db, "SELECT min(id) FROM windows").value_or(0);
    recorder.next_id = query_integer(recorder.db, "SELECT max(id) FROM windows").value_or(0) + 1;
}

// Adds one row per opened recorder. Its rowid becomes run_id, which the windows and processes
// written later refer to.
bool insert_run(Recorder& recorder, const RecorderRun& run) {
    Statement insert(recorder.db,
                     "INSERT INTO runs (boot_id, started_ms, recorder_pid, interval_seconds, version) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, std::string_view(run.boot_id));
    insert.bind(2, run.started_ms);
    insert.bind(3, int64_t{::getpid()});
    insert.bind(4, run.interval_seconds);
    insert.bind(5, std::string_view(run.version));
    if (!insert.run()) return false;
    recorder.run_id = sqlite3_last_insert_rowid(recorder.db);
    return true;
}

// The recording at path once it is known to be one (or missing): made if
// need be, opened, checked again through SQLite, set up for writing.
bool open_database(Recorder& recorder, const RecorderRun& run, std::string& error_line) {
    // Checked again because recorder_open looked before it had the lock, and another recorder may
    // have made or changed the file since.
    RecordingCheck check = check_recording_file(recorder.path);
    if (check.state == RecordingState::missing) {
        std::string reason;
        const int error = create_recording(recorder.path, reason);
        // EEXIST is no failure here: a file appeared at the path meanwhile, and the next check
        // decides whether it can be used.
        if (error != 0 && error != EEXIST)
            return fail_open(recorder, error_line,
                             cannot_open(recorder.path, reason.empty() ? file_error_text(error) : reason));
        check = check_recording_file(recorder.path);
    }
    if (check.state != RecordingState::recording)
        return fail_open(recorder, error_line, recording_error_line(recorder.path, check));
    // No create flag: if the file vanished after the check, the open fails and no empty database
    // takes its place.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
    // SQLite usually hands out a connection even when the open fails; failure_reason reads it and
    // recorder_close frees it.
    if (sqlite3_open_v2(recorder.path.c_str(), &recorder.db, flags, nullptr) != SQLITE_OK)
        return fail_open(recorder, error_line, cannot_open(recorder.path, failure_reason(recorder.db)));
    // Set before the first query, so that a lock held by another connection is waited for from
    // here on.
    sqlite3_busy_timeout(recorder.db, kBusyMillis);
    // The path may have come to name another file between the first check and the open, so the
    // opened database itself is tested.
    check = check_open_recording(recorder.db);
    if (check.state != RecordingState::recording)
        return fail_open(recorder, error_line, recording_error_line(recorder.path, check));
    set_pragmas(recorder);
    if (!prepare_statements(recorder) || !insert_run(recorder, run))
        return fail_open(recorder, error_line, cannot_open(recorder.path, failure_reason(recorder.db)));
    read_window_span(recorder);
    return true;
}

// A process that calls exec keeps its pid and start time but can change comm and cmdline. The
// comparison then fails, and process_for gives it a new process row.
bool same_labels(const Recorder::Process& process, const RecordedRow& row) {
    return process.start_time == row.start_time && process.uid == row.uid && process.comm == row.comm &&
           process.cmdline == row.cmdline && process.cgroup == row.cgroup;
}

bool insert_process(Recorder& recorder, const RecordedRow& row, int64_t window_id, int64_t& id) {
    Statement& insert = recorder.insert_process;
    // SQLite refuses new bindings on a statement that has run and was not reset.
    insert.reset();
    insert.bind(1, recorder.run_id);
    insert.bind(2, int64_t{row.pid});
    // SQLite integers are signed 64-bit, so unsigned values go through stored_bytes first. A
    // missing start time is passed on as missing, not as 0.
    insert.bind(3, row.start_time ? std::optional<int64_t>(stored_bytes(*row.start_time)) : std::nullopt);
    insert.bind(4, row.uid);
    insert.bind(5, std::string_view(row.comm));
    insert.bind(6, std::string_view(row.cmdline));
    if (row.cgroup) insert.bind(7, std::string_view(*row.cgroup));
    else insert.bind_null(7);
    // A new process row starts with this window as its last one; process_for moves it on, and
    // trim_step deletes by it.
    insert.bind(8, window_id);
    if (!insert.run()) return false;
    // Read right after the insert, since the next insert on this connection changes it. The
    // caller's id stays untouched on failure.
    id = sqlite3_last_insert_rowid(recorder.db);
    return true;
}

// The process row of a recorded row: the one this run made for it while
// its labels are the same, else a new one.
bool process_for(Recorder& recorder, const RecordedRow& row, int64_t window_id, int64_t& id) {
    const auto cached = recorder.processes.find(row.serial);
    // Serial 0 is the default of a row without an identity. Such rows are not cached, as unrelated
    // processes would share one entry.
    if (row.serial != 0 && cached != recorder.processes.end() && same_labels(cached->second, row)) {
        id = cached->second.id;
        // The cache and the table get the same last_window. trim_step prunes both by it, so a
        // cached id does not outlive its row.
        cached->second.last_window = window_id;
        Statement& touch = recorder.touch_process;
        touch.reset();
        touch.bind(1, id);
        touch.bind(2, window_id);
        return touch.run();
    }
    if (!insert_process(recorder, row, window_id, id)) return false;
    // When labels changed this replaces the old entry. The old process row is no longer touched
    // and goes once its last window is trimmed.
    if (row.serial != 0)
        recorder.processes[row.serial] = {id, row.start_time, row.uid, row.comm, row.cmdline, row.cgroup, window_id};
    return true;
}

bool insert_sample(Recorder& recorder, const RecordedRow& row, int64_t window_id, int64_t process_id) {
    Statement& insert = recorder.insert_sample;
    insert.reset();
    insert.bind(1, window_id);
    insert.bind(2, process_id);
    insert.bind(3, stored_bytes(row.read_bytes));
    insert.bind(4, stored_bytes(row.write_bytes));
    // An absent figure stays apart from a measured 0; the same holds for exited and io_wait below.
    insert.bind(5, row.cancelled_write_bytes ? std::optional<int64_t>(stored_bytes(*row.cancelled_write_bytes))
                                             : std::nullopt);
    insert.bind(6, row.exited ? std::optional<int64_t>(*row.exited ? 1 : 0) : std::nullopt);
    insert.bind(7, row.io_wait);
    return insert.run();
}

bool insert_window(Recorder& recorder, const RecordedWindow& window, int64_t id) {
    Statement& insert = recorder.insert_window;
    insert.reset();
    insert.bind(1, id);
    insert.bind(2, recorder.run_id);
    insert.bind(3, window.start_ms);
    insert.bind(4, window.end_ms);
    insert.bind(5, window.seconds);
    insert.bind(6, int64_t{window.detail ? 1 : 0});
    // Unknown disk figures get no binding here, so a NULL in their place depends on reset()
    // dropping the last window's values.
    if (window.disk_known) {
        insert.bind(7, stored_bytes(window.disk_read_bytes));
        insert.bind(8, stored_bytes(window.disk_write_bytes));
    }
    insert.bind(9, int64_t{window.processes_listed});
    insert.bind(10, int64_t{window.processes_sampled});
    insert.bind(11, int64_t{window.processes_refused});
    // The count comes from the recorder and not from window.windows_dropped. recorder_append
    // clears it only after this window is committed.
    insert.bind(12, recorder.dropped);
    insert.bind(13, window.io_pressure_some);
    insert.bind(14, window.io_pressure_full);
    insert.bind(15, window.exit_records_lost ? std::optional<int64_t>(stored_bytes(*window.exit_records_lost))
                                             : std::nullopt);
    return insert.run();
}

// Writes the window and its rows in one transaction. On false the transaction may still be open
// and the cache may name rows that will not last, so the caller must run undo_window.
bool write_window(Recorder& recorder, const RecordedWindow& window) {
    // The id is fixed before the insert because samples and process rows refer to it. next_id
    // moves on only after the commit, which keeps the ids free of gaps.
    const int64_t id = recorder.next_id;
    // IMMEDIATE takes the write lock at once, so a busy database shows here and not halfway
    // through the rows.
    if (!exec(recorder.db, "BEGIN IMMEDIATE") || !insert_window(recorder, window, id)) return false;
    for (const RecordedRow& row : window.rows) {
        int64_t process_id = 0;
        // The process comes first, since the sample needs its id.
        if (!process_for(recorder, row, id, process_id) || !insert_sample(recorder, row, id, process_id)) return false;
    }
    return exec(recorder.db, "COMMIT");
}

// Nothing of the window stays: the transaction is rolled back, and the
// process rows it made are forgotten with it.
void undo_window(Recorder& recorder) {
    // Autocommit is off only inside a transaction. BEGIN itself may have failed, or SQLite may
    // have rolled back on its own, as it can on a full disk; a ROLLBACK would then be an error.
    if (sqlite3_get_autocommit(recorder.db) == 0) exec(recorder.db, "ROLLBACK");
    // Entries from earlier windows go too, as their last_window may have been moved on by the
    // undone one. The next window makes new process rows.
    recorder.processes.clear();
    read_window_span(recorder);
}

void forget_before(Recorder& recorder, int64_t window_id) {
    std::erase_if(recorder.processes, [&](const auto& entry) { return entry.second.last_window < window_id; });
}

// The first window to keep: past the oldest that ended before cutoff_ms,
// at most a step on, never past the newest.
int64_t first_kept(Recorder& recorder, int64_t cutoff_ms, bool over_size) {
    // With windows 5 to 9, next_id is 10 and the limit is at most 9, so window 9 stays however old
    // it is or however large the file.
    const int64_t limit = std::min(recorder.first_id + trim_step_windows, recorder.next_id - 1);
    // Over the size limit, age does not count and a full step goes.
    if (over_size) return limit;
    Statement& oldest = recorder.oldest_windows;
    oldest.reset();
    oldest.bind(1, recorder.first_id);
    oldest.bind(2, trim_step_windows);
    int64_t kept = recorder.first_id;
    // step() must come first, as the columns hold a row only after it. The loop stops at the first
    // window that is recent enough, so only an unbroken run from the oldest goes. If windows 5, 6
    // and 7 end at 100, 200 and 300 and the cutoff is 250, kept is 7.
    while (oldest.step() == SQLITE_ROW && oldest.integer(0) < limit && oldest.integer(1) < cutoff_ms)
        kept = oldest.integer(0) + 1;
    // The loop can stop before the last row, and an unfinished SELECT would keep its read
    // transaction open.
    oldest.reset();
    return kept;
}

// Deletes at most one step of the oldest windows. Returns how many went, 0 when there is nothing
// to delete and -1 when the deletion failed.
int64_t trim_step(Recorder& recorder, int64_t cutoff_ms, bool over_size) {
    // Either nothing is recorded or only the newest window is left.
    if (recorder.first_id == 0 || recorder.first_id >= recorder.next_id - 1) return 0;
    const int64_t kept = first_kept(recorder, cutoff_ms, over_size);
    if (kept <= recorder.first_id) return 0;
    const std::string bound = std::to_string(kept);
    // All three deletes share one bound. With a bound of 7, a process last seen in window 6 goes,
    // while one seen in windows 6 and 8 stays because its last_window is 8. The kept samples thus
    // still find their process.
    const bool ok = exec(recorder.db, "BEGIN IMMEDIATE; DELETE FROM samples WHERE window_id < " + bound +
                                          "; DELETE FROM windows WHERE id < " + bound +
                                          "; DELETE FROM processes WHERE last_window < " + bound + "; COMMIT;");
    if (!ok) {
        // A failed statement leaves the transaction open, which would make the next BEGIN fail.
        if (sqlite3_get_autocommit(recorder.db) == 0) exec(recorder.db, "ROLLBACK");
        return -1;
    }
    // The ids have no gaps, so their difference is the number of windows.
    const int64_t deleted = kept - recorder.first_id;
    recorder.first_id = kept;
    forget_before(recorder, kept);
    // Runs after the commit, and its result is not needed: recorder_size does not count free
    // pages, so pages not yet handed back cause no further deletion.
    exec(recorder.db, "PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")");
    return deleted;
}

}  // namespace

// Opens in a fixed order: check the file, make its directories, take the lock, then create or open
// the database. The lock must come before open_database, which removes temporaries that a running
// recorder could be writing. On false, error_line is set and the recorder is closed again.
bool recorder_open(Recorder& recorder, const std::string& path, const RecorderLimits& limits,
                   const RecorderRun& run, std::string& error_line) {
    recorder.path = path;
    recorder.limits = limits;
    // A file that is no recording is refused before anything is made beside it.
    const RecordingCheck first = check_recording_file(path);
    if (first.state != RecordingState::recording && first.state != RecordingState::missing)
        return fail_open(recorder, error_line, recording_error_line(path, first));
    // The lock file goes beside the recording, in the directories made for it.
    if (first.state == RecordingState::missing) make_parent_dirs(path);
    pid_t holder = 0;
    int error = 0;
    // A taken lock stays in recorder.lock until recorder_close, so it covers the whole life of the
    // connection.
    switch (lock_take(recorder.lock, recording_lock_path(path), holder, error)) {
        case LockOutcome::taken:
            break;
        case LockOutcome::held:
            return fail_open(recorder, error_line,
                             format_to_string("iotally: error: %s is being recorded by another iotally (pid %d)",
                                              path.c_str(), static_cast<int>(holder)));
        case LockOutcome::failed:
            return fail_open(recorder, error_line,
                             cannot_open(path, recording_lock_path(path) + ": " + file_error_text(error)));
    }
    return open_database(recorder, run, error_line);
}

// A failed write loses the window but leaves the recorder open for the next one. After two
// failures, the next window that succeeds is stored with windows_dropped 2.
bool recorder_append(Recorder& recorder, const RecordedWindow& window, std::string& reason) {
    if (recorder.db == nullptr) {
        reason = "not open";
        return false;
    }
    if (!write_window(recorder, window)) {
        // Read before undo_window, whose own statements replace the connection's last error.
        reason = failure_reason(recorder.db);
        undo_window(recorder);
        ++recorder.dropped;
        return false;
    }
    // The first window of an empty recording starts the span, so this must run before next_id
    // moves on.
    if (recorder.first_id == 0) recorder.first_id = recorder.next_id;
    ++recorder.next_id;
    recorder.dropped = 0;
    // At next_id 1024 this drops processes last seen before window 768. Only the memory is freed;
    // their rows stay in the file until trimmed.
    if (recorder.next_id % kForgetAfterWindows == 0) forget_before(recorder, recorder.next_id - kForgetAfterWindows);
    return true;
}

// Deletes step by step until the recording is within its age and size limits or the time is used
// up. The budget is tested after a step, so even 0 allows one step, and a slow step can overrun
// it.
int64_t recorder_trim(Recorder& recorder, int64_t now_ms, double budget_seconds) {
    if (recorder.db == nullptr) return 0;
    const double start = monotonic_seconds();
    const int64_t cutoff_ms = now_ms - recorder.limits.keep_ms;
    int64_t deleted = 0;
    for (;;) {
        // The size is measured anew each time, because the step before may have brought it under
        // the limit.
        const int64_t step = trim_step(recorder, cutoff_ms, recorder_size(recorder) > recorder.limits.max_bytes);
        // Covers -1 as well, so a failed deletion is not retried in this call.
        if (step <= 0) break;
        deleted += step;
        if (monotonic_seconds() - start >= budget_seconds) break;
    }
    return deleted;
}

// Counts the pages in use plus the log. With 4096-byte pages, 1000 pages of which 100 are free and
// a log of 40960 bytes, that is 900 * 4096 + 40960 = 3727360.
uint64_t recorder_size(const Recorder& recorder) {
    if (recorder.db == nullptr) return 0;
    const int64_t page = query_integer(recorder.db, "PRAGMA page_size").value_or(4096);
    const int64_t pages = query_integer(recorder.db, "PRAGMA page_count").value_or(0);
    const int64_t free_pages = query_integer(recorder.db, "PRAGMA freelist_count").value_or(0);
    struct stat log{};
    const uint64_t log_bytes =
        ::stat(recording_companion(recorder.path, "wal").c_str(), &log) == 0 ? static_cast<uint64_t>(log.st_size) : 0;
    // If page_count cannot be read it counts as 0, and the difference could turn negative. Cast to
    // unsigned, it would look like a huge file and make recorder_trim delete windows.
    return static_cast<uint64_t>(std::max<int64_t>(pages - free_pages, 0) * page) + log_bytes;
}

// Windows 5 to 9 give 10 - 5 = 5. This relies on the ids having no gaps.
int64_t recorder_windows(const Recorder& recorder) {
    return recorder.first_id == 0 ? 0 : recorder.next_id - recorder.first_id;
}

// Also runs from fail_open before the lock is taken or the database opened, so each step must cope
// with a part that was not set up.
void recorder_close(Recorder& recorder) {
    // The statements go before the connection: sqlite3_close refuses to close while prepared
    // statements remain.
    recorder.insert_window = Statement();
    recorder.insert_process = Statement();
    recorder.insert_sample = Statement();
    recorder.touch_process = Statement();
    recorder.oldest_windows = Statement();
    if (recorder.db != nullptr) sqlite3_close(recorder.db);
    // A null db marks the recorder as closed; recorder_append, recorder_trim and recorder_size
    // test for it.
    recorder.db = nullptr;
    recorder.processes.clear();
    // Released last, so no other recorder gets in while this connection is still open.
    lock_release(recorder.lock);
}
