// SPDX-License-Identifier: MIT
// Record and replay through the built program: a real fsync writer
// recorded and found again, a recorder killed at random moments, a second
// one refused, retention by time and by size, a full file system, files
// that are no recording left as they were, and a replay by a user who
// cannot write the recording's directory. The sqlite3 program checks what
// the file holds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/support/disk_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/scratch_tmpfs.h"
#include "tests/support/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;

ProcessOptions console_options(double timeout = 30) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM"};
    options.set_env = {{"TZ", "UTC"}};
    options.timeout_seconds = timeout;
    return options;
}

ProcessResult run_iotally(const std::vector<std::string>& args, double timeout = 30) {
    return run_process(iotally_argv(args), console_options(timeout));
}

// What sqlite3 answers to a query of the file, read-only.
std::string sql(const std::string& path, const std::string& query) {
    const ProcessResult r = run_process({"/usr/bin/env", "sqlite3", "-readonly", path, query});
    EXPECT_EQ(r.exit_code, 0) << query << ": " << r.err;
    return r.out;
}

long long sql_number(const std::string& path, const std::string& query) {
    return std::atoll(sql(path, query).c_str());
}

bool exists(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// Polls until done or the time is up; true when done.
template <class Done>
bool wait_for(Done&& done, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Windows held and whether their ids run without a hole.
struct Windows {
    long long count = 0;
    bool contiguous = false;
};
Windows windows_of(const std::string& path) {
    std::istringstream answer(sql(path, "SELECT count(*), coalesce(max(id) - min(id) + 1, 0) FROM windows"));
    Windows windows;
    long long span = -1;
    char bar = 0;
    answer >> windows.count >> bar >> span;
    windows.contiguous = span == windows.count;
    return windows;
}

std::vector<std::string> lines_of(const std::string& text) { return split_lines(text); }

// Bytes and modification time, which a refusal must leave alone.
std::string state_of(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    const std::string bytes = S_ISREG(info.st_mode) ? read_file(path) : std::string();
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " + hex_of(bytes);
}

void age(const std::string& path) {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A process's state letter from its stat line, "" when it is gone.
std::string state_letter(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

// SIGTERM, and the end it brings within ten seconds; a recorder that does
// not end says where it waits.
ProcessResult end_by_sigterm(RunningProcess& process) {
    ::kill(process.pid, SIGTERM);
    const pid_t pid = process.pid;
    const bool ended = wait_for([&] { const std::string s = state_letter(pid); return s.empty() || s == "Z"; }, 10);
    if (!ended)
        ADD_FAILURE() << "still running after SIGTERM, in " << read_file("/proc/" + std::to_string(pid) + "/wchan")
                      << "\n" << read_file("/proc/" + std::to_string(pid) + "/stack");
    return wait_process(process, 5);
}

constexpr const char* kEver[] = {"--from", "2000-01-01T00:00Z", "--to", "2100-01-01T00:00Z"};

// A real process that, once told to, writes chunks of chunk_bytes to a
// file on a disk with an fsync after each, then waits to be killed: what it
// moves is known, and it lives on to be read at the recorder's next
// reading. Killed and its file removed on destruction.
struct CountedWriter {
    pid_t pid = -1;
    std::string dir = disk_backed_temp_dir("iotally-counted");
    int go = -1;
    int done = -1;

    CountedWriter(const std::string& name, int chunks, int chunk_bytes) {
        int go_pipe[2], done_pipe[2];
        if (::pipe(go_pipe) != 0 || ::pipe(done_pipe) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            char byte = 0;
            if (::read(go_pipe[0], &byte, 1) != 1) ::_exit(1);
            const int fd = ::open((dir + "/data").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            std::vector<char> block(static_cast<std::size_t>(chunk_bytes), 'c');
            for (int i = 0; i < chunks; ++i)
                if (fd < 0 || ::pwrite(fd, block.data(), block.size(), 0) < 0 || ::fsync(fd) != 0) ::_exit(2);
            if (::write(done_pipe[1], &byte, 1) != 1) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(go_pipe[0]);
        ::close(done_pipe[1]);
        go = go_pipe[1];
        done = done_pipe[0];
    }
    ~CountedWriter() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const int fd : {go, done})
            if (fd >= 0) ::close(fd);
        ::unlink((dir + "/data").c_str());
        ::rmdir(dir.c_str());
    }
    CountedWriter(const CountedWriter&) = delete;
    CountedWriter& operator=(const CountedWriter&) = delete;

    void start() {
        const char byte = 'g';
        EXPECT_EQ(::write(go, &byte, 1), 1);
    }
    bool finished(double seconds) {
        pollfd fd{done, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(seconds * 1000)) == 1;
    }
};

// A real fsync writer writes 2 MiB while a recorder records 20 windows: the
// replay shows it in its windows, a report over them all sums its bytes,
// and --info names the windows.
TEST(RecordReplay, AnFsyncWriterRecordedAndFoundAgain) {
    constexpr int chunks = 16, chunk_bytes = 128 * 1024;
    CountedWriter writer("iot-rec-writer", chunks, chunk_bytes);
    ASSERT_GT(writer.pid, 0);
    TempDir dir("iotally-record");
    const std::string path = dir / "io.db";
    RunningProcess recorder =
        start_process(iotally_argv({"--record", path, "--interval", "0.2", "--count", "20"}), console_options());
    // Once the recorder holds the writer, the writer writes.
    ASSERT_TRUE(wait_for([&] { return exists(path) && windows_of(path).count >= 2; }, 10));
    writer.start();
    const bool finished = writer.finished(3);
    const ProcessResult record = wait_process(recorder, 20);
    ASSERT_TRUE(finished) << "the writer did not finish within the recording";
    ASSERT_EQ(record.exit_code, 0) << record.err;
    EXPECT_EQ(record.out, "");
    EXPECT_EQ(record.err, "");

    // Every window's report, JSON Lines: the writer in the windows it wrote in.
    const ProcessResult each = run_iotally({"--replay", path, "--format", "json"});
    ASSERT_EQ(each.exit_code, 0) << each.err;
    ASSERT_EQ(lines_of(each.out).size(), 20u);
    const std::string pid = std::to_string(writer.pid);
    const ProcessResult seen = run_on_input(
        {"jq", "-r", "[.processes[] | select(.pid == " + pid + " and .comm == \"iot-rec-writer\") | .write_bytes] "
                     "| add // 0"},
        each.out);
    long long windows_with_writer = 0, bytes_in_windows = 0;
    for (const std::string& line : lines_of(seen.out)) {
        windows_with_writer += line != "0";
        bytes_in_windows += std::atoll(line.c_str());
    }
    EXPECT_GE(windows_with_writer, 1) << seen.out;

    // The text view of a pipe names it too.
    const ProcessResult text = run_iotally({"--replay", path, "-n", "100"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find(" iot-rec-writer "), std::string::npos) << text.out;

    // One report over every window: the writer's bytes as it wrote them.
    std::vector<std::string> range(std::begin(kEver), std::end(kEver));
    range.insert(range.begin(), {"--replay", path, "--format", "json", "--pid", pid});
    const ProcessResult sum = run_iotally(range);
    ASSERT_EQ(sum.exit_code, 0) << sum.err;
    const ProcessResult bytes = run_on_input({"jq", "-r", ".processes[0].write_bytes, .window_seconds"}, sum.out);
    const std::vector<std::string> figures = lines_of(bytes.out);
    ASSERT_EQ(figures.size(), 2u) << sum.out;
    const double recorded = std::atof(figures[0].c_str());
    const double written = static_cast<double>(chunks) * chunk_bytes;
    EXPECT_NEAR(recorded, written, written * 0.05) << sum.out;
    EXPECT_EQ(static_cast<long long>(recorded), bytes_in_windows);
    EXPECT_NEAR(std::atof(figures[1].c_str()), 4.0, 0.2);

    // --info names the windows.
    const ProcessResult info = run_iotally({"--replay", path, "--info"});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const std::string first_end = sql(path, "SELECT strftime('%Y-%m-%dT%H:%M:%S', end_ms / 1000, 'unixepoch') "
                                            "FROM windows WHERE id = 1");
    const std::string last_end = sql(path, "SELECT strftime('%Y-%m-%dT%H:%M:%S', end_ms / 1000, 'unixepoch') "
                                           "FROM windows WHERE id = 20");
    EXPECT_NE(info.out.find("windows: 20\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" to " + first_end.substr(0, 19) + "+00:00 (window 1, 0.2 s)\n"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("last: "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" to " + last_end.substr(0, 19) + "+00:00 (window 20, 0.2 s)\n"), std::string::npos)
        << info.out;
    EXPECT_EQ(info.out.find("gap: "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("windows dropped: 0\n"), std::string::npos) << info.out;
    // The process rows name the writer with its start time, stat's field 22.
    const std::string stat = read_file("/proc/" + pid + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    EXPECT_EQ(sql(path, "SELECT DISTINCT start_time FROM processes WHERE pid = " + pid), field + "\n");
}

// Killed with SIGKILL at random moments, a recorder leaves a database that
// opens, passes its integrity check and holds contiguous windows, more of
// them each time.
TEST(RecordReplay, KilledAtRandomMomentsLosesNoCommittedWindow) {
    TempDir dir("iotally-killed");
    const std::string path = dir / "io.db";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto deadline = Clock::now() + std::chrono::seconds(50);
    long long held = 0;
    for (int round = 0; round < 16 && Clock::now() < deadline; ++round) {
        // The first rounds die while the file is being made.
        std::uniform_int_distribution<int> delay_ms(0, round < 3 ? 40 : 500);
        RunningProcess recorder =
            start_process(iotally_argv({"--record", path, "--interval", "0.05"}), console_options());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(recorder.pid, SIGKILL);
        const ProcessResult killed = wait_process(recorder, 10);
        EXPECT_EQ(killed.term_signal, SIGKILL) << killed.err;
        if (!exists(path)) continue;
        EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n") << "round " << round;
        const Windows windows = windows_of(path);
        EXPECT_TRUE(windows.contiguous) << "round " << round;
        EXPECT_GE(windows.count, held) << "round " << round;
        held = windows.count;
    }
    EXPECT_GT(held, 0);
    // Nothing half-made is left beside it, and a replay reads it.
    for (const std::string& name : names_in(dir.path))
        EXPECT_TRUE(name == "io.db" || name == "io.db.lock" || name == "io.db-wal" || name == "io.db-shm") << name;
    const ProcessResult info = run_iotally({"--replay", path, "--info"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("windows: " + std::to_string(held) + "\n"), std::string::npos) << info.out;
}

TEST(RecordReplay, ASecondRecorderIsRefusedAndTheFirstEndsOnSigterm) {
    TempDir dir("iotally-second");
    const std::string path = dir / "io.db";
    RunningProcess first = start_process(iotally_argv({"--record", path, "--interval", "0.1"}), console_options());
    const std::string pid_line = std::to_string(first.pid) + "\n";
    ASSERT_TRUE(wait_for([&] { return read_file(path + ".lock") == pid_line && exists(path); }, 10));
    const ProcessResult second = run_iotally({"--record", path, "--interval", "0.1", "--count", "1"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err,
              "iotally: error: " + path + " is being recorded by another iotally (pid " + std::to_string(first.pid) + ")\n");
    EXPECT_EQ(read_file(path + ".lock"), pid_line);
    ASSERT_TRUE(wait_for([&] { return windows_of(path).count >= 3; }, 10));
    const ProcessResult ended = end_by_sigterm(first);
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    // Closed in order: the log was checkpointed into the file and removed.
    EXPECT_FALSE(exists(path + "-wal"));
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
    EXPECT_TRUE(windows_of(path).contiguous);
}

// Six hours of old windows before now; a recorder keeping two hours
// retires the older ones while it records, from the oldest on.
TEST(RecordReplay, RetentionByTimeOnASyntheticRecording) {
    TempDir dir("iotally-keep");
    const std::string path = dir / "io.db";
    SyntheticRecording synthetic;
    synthetic.windows = 6 * 360;
    synthetic.first_end_ms = now_ms() - synthetic.windows * 10000;
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    const int64_t started = now_ms();
    const ProcessResult record = run_iotally({"--record", path, "--keep", "2h", "--interval", "0.5", "--count", "4"});
    ASSERT_EQ(record.exit_code, 0) << record.err;
    const std::string cutoff = std::to_string(started - 2 * 3600 * 1000);
    EXPECT_EQ(sql(path, "SELECT count(*) FROM windows WHERE end_ms < " + cutoff), "0\n");
    // What is kept: the last two hours of the old windows and the new ones.
    EXPECT_NEAR(sql_number(path, "SELECT count(*) FROM windows WHERE run_id = 1"), 720, 2);
    EXPECT_EQ(sql(path, "SELECT count(*) FROM windows WHERE run_id = 2"), "4\n");
    EXPECT_TRUE(windows_of(path).contiguous);
    EXPECT_EQ(sql(path, "SELECT count(*) FROM samples WHERE window_id NOT IN (SELECT id FROM windows)"), "0\n");
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
}

TEST(RecordReplay, RetentionBySizeOnASyntheticRecording) {
    TempDir dir("iotally-size");
    const std::string path = dir / "io.db";
    SyntheticRecording synthetic;
    synthetic.windows = 2000;
    synthetic.processes = 20;
    synthetic.first_end_ms = now_ms() - synthetic.windows * 10000;
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    ASSERT_GT(sql_number(path, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"), 1 << 20);
    const ProcessResult record =
        run_iotally({"--record", path, "--max-size", "512K", "--interval", "0.5", "--count", "4"});
    ASSERT_EQ(record.exit_code, 0) << record.err;
    EXPECT_LE(sql_number(path, "SELECT (page_count - freelist_count) * page_size "
                               "FROM pragma_page_count, pragma_freelist_count, pragma_page_size"),
              512 * 1024);
    // The newest kept, the oldest gone, no hole between.
    EXPECT_EQ(sql(path, "SELECT max(id) FROM windows"), "2004\n");
    EXPECT_GT(sql_number(path, "SELECT min(id) FROM windows"), 1);
    EXPECT_TRUE(windows_of(path).contiguous);
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_LE(info.st_size, 2 * 512 * 1024) << "free pages not handed back";
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
}

// A full file system: the error once for the run of windows that cannot
// be written, sampling goes on, and the first window written afterwards
// counts the dropped ones. Nothing committed is lost.
TEST(RecordReplay, AFullFileSystemDropsWindowsAndLosesNoneCommitted) {
    ScratchTmpfs fs(2 * 1024 * 1024);
    IOTALLY_REQUIRE_TMPFS(fs);
    TempDir logs("iotally-full");
    const std::string path = fs / "io.db";
    const std::string err = logs / "err";
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", err};
    const std::vector<std::string> command =
        iotally_argv({"--record", path, "--interval", "0.05", "--max-size", "1M"});
    argv.insert(argv.end(), command.begin(), command.end());
    RunningProcess recorder = start_process(argv, console_options());
    ASSERT_TRUE(wait_for([&] { return exists(path) && windows_of(path).count >= 5; }, 10));
    const long long committed = sql_number(path, "SELECT max(id) FROM windows");
    ASSERT_TRUE(fs.fill());
    const std::string line = "iotally: error: cannot write recording " + path + ": No space left on device\n";
    const bool failed = wait_for([&] { return read_file(err).find(line) != std::string::npos; }, 20);
    fs.release();
    EXPECT_TRUE(failed) << read_file(err);
    EXPECT_TRUE(wait_for([&] { return sql_number(path, "SELECT max(windows_dropped) FROM windows") > 0; }, 20));
    const ProcessResult ended = end_by_sigterm(recorder);
    EXPECT_EQ(ended.exit_code, 0);
    // Once for each run of windows that could not be written, never more
    // often than windows were dropped.
    const std::vector<std::string> errors = split_lines(read_file(err));
    ASSERT_FALSE(errors.empty());
    for (const std::string& each : errors) EXPECT_EQ(each + "\n", line);
    EXPECT_LE(static_cast<long long>(errors.size()), sql_number(path, "SELECT sum(windows_dropped) FROM windows"));
    EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok\n");
    EXPECT_TRUE(windows_of(path).contiguous);
    EXPECT_EQ(sql_number(path, "SELECT count(*) FROM windows WHERE id <= " + std::to_string(committed)), committed);
}

// Each file that is no recording: the exact error, status 1, for a
// recorder and a replay alike, and the file as it was.
TEST(RecordReplay, FilesThatAreNoRecordingAreLeftAlone) {
    TempDir dir("iotally-refused");
    write_file(dir / "text", "timestamp,app,event\n");
    write_file(dir / "empty", "");
    ASSERT_EQ(run_process({"/usr/bin/env", "sqlite3", dir / "other", "CREATE TABLE t (x); INSERT INTO t VALUES (1);"})
                  .exit_code,
              0);
    SyntheticRecording synthetic;
    synthetic.first_end_ms = now_ms();
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(dir / "newer", synthetic, error)) << error;
    ::unlink((dir / "newer.lock").c_str());
    ASSERT_EQ(run_process({"/usr/bin/env", "sqlite3", dir / "newer", "PRAGMA user_version = 3;"}).exit_code, 0);
    ASSERT_EQ(::symlink((dir / "newer").c_str(), (dir / "link").c_str()), 0);
    const struct {
        const char* name;
        std::string err;
    } cases[] = {
        {"text", "iotally: error: " + dir / "text" + " is not an iotally recording\n"},
        {"empty", "iotally: error: " + dir / "empty" + " is not an iotally recording\n"},
        {"other", "iotally: error: " + dir / "other" + " is not an iotally recording\n"},
        {"newer", "iotally: error: recording " + dir / "newer" + " has schema 3; this iotally reads up to 1\n"},
        {"link", "iotally: error: cannot open recording " + dir / "link" + ": Not a regular file\n"},
        {"missing", "iotally: error: cannot open recording " + dir / "missing" + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        age(path);
        const std::string before = state_of(path);
        const std::set<std::string> names = names_in(dir.path);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--record", path, "--interval", "0.1", "--count", "1"},
              std::vector<std::string>{"--replay", path}, std::vector<std::string>{"--replay", path, "--info"}}) {
            if (std::string(c.name) == "missing" && args[0] == "--record") continue;  // made, not refused
            SCOPED_TRACE(testing::PrintToString(args));
            const ProcessResult r = run_iotally(args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(state_of(path), before) << c.name << " changed";
            EXPECT_EQ(names_in(dir.path), names) << "something made beside " << c.name;
        }
    }
}

// Root's recording, readable by all in a directory only root may write: a
// user reads it without a byte changed and without a file made beside it,
// after the recorder ended, while it records, and after it was killed.
TEST(RecordReplay, ReplayByAUserWhoCannotWriteTheDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the recording is root's, the replay nobody's";
    TempDir dir("iotally-shared");
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    const std::string path = dir / "io.db";
    SyntheticRecording synthetic;
    synthetic.first_end_ms = now_ms() - 60000;
    synthetic.windows = 5;
    std::string error;
    ASSERT_TRUE(write_synthetic_recording(path, synthetic, error)) << error;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const auto as_nobody = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        const std::vector<std::string> command = iotally_argv(args);
        argv.insert(argv.end(), command.begin(), command.end());
        return run_process(argv, console_options());
    };
    age(path);
    const std::string before = state_of(path);
    const std::set<std::string> names = names_in(dir.path);
    const ProcessResult quiet = as_nobody({"--replay", path, "--format", "json"});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(lines_of(quiet.out).size(), 5u);
    EXPECT_EQ(state_of(path), before);
    EXPECT_EQ(names_in(dir.path), names);

    // While a recorder writes it: through its log and shared memory.
    RunningProcess recorder = start_process(iotally_argv({"--record", path, "--interval", "0.1"}), console_options());
    ASSERT_TRUE(wait_for([&] { return windows_of(path).count >= 8; }, 10));
    const ProcessResult beside = as_nobody({"--replay", path, "--info"});
    EXPECT_EQ(beside.exit_code, 0) << beside.err;
    EXPECT_NE(beside.out.find("windows: "), std::string::npos) << beside.out;
    EXPECT_EQ(beside.out.find("windows: 5\n"), std::string::npos) << "the recorder's windows are missing";
    // Killed: its last windows are in the log it left.
    ::kill(recorder.pid, SIGKILL);
    wait_process(recorder, 10);
    const long long held = sql_number(path, "SELECT count(*) FROM windows");
    const ProcessResult after = as_nobody({"--replay", path, "--info"});
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_NE(after.out.find("windows: " + std::to_string(held) + "\n"), std::string::npos) << after.out;
}

}  // namespace
