// SPDX-License-Identifier: MIT
#include "sampler/proc_sampler.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/report.h"
#include "tests/sampler/fake_proc.h"
#include "tests/sampler/in_child.h"
#include "tests/support/disk_writer.h"
#include "tests/support/idle_processes.h"

namespace {

// Runs the sampler against fixture trees built with FakeProc and against the kernel's own /proc.
// Most sampling tests give a pid two io texts, one for each reading, call take_sample with the
// fixture's root, and compare counts and rows. Called without a table, take_sample fills the
// process-wide sample_table, which find_record also searches, so results have to be read before
// the next sample replaces them. Tests that drop privileges or lower limits do so in a child and
// compare the string it reports. Two further tests fork a Writer that produces real disk traffic
// inside the window.
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

// One io text with the values it must parse to. Both parser tests run the same cases, so whole
// input and split input are held to the same results.
struct ParseCase {
    const char* name;
    // A std::string and not a C string, because one case has a NUL byte in the middle; the tests
    // pass size() and so hand over the bytes behind it too.
    std::string text;
    uint64_t read_bytes;
    uint64_t write_bytes;
    // Defaults to 0, so cases that say nothing about cancelled bytes still check that none are
    // reported.
    uint64_t cancelled_write_bytes = 0;
};

// The table is built on the first call and then returned by reference, so pointers into a case's
// text stay valid while a parser reads it.
const std::vector<ParseCase>& parse_cases() {
    // The long-line cases count bytes against the 255-byte piece. "read_bytes: " is 12 characters,
    // so 240 blanks bring it to 252 and only "123" of "123456" still fits, giving 123; the rest
    // starts a new piece that matches no label. With 250 leading x's the first piece ends in
    // "read_", and neither half of the label matches. The NUL case has length 16, and its literal
    // is split so that the 4 is not taken into the octal escape.
    static const std::vector<ParseCase> cases = {
        {"kernel layout", io_text(4096, 8192), 4096, 8192},
        {"kernel layout with cancelled bytes", io_text(4096, 8192, 1024), 4096, 8192, 1024},
        {"cancelled line alone", "cancelled_write_bytes: 77\n", 0, 0, 77},
        {"empty file", "", 0, 0},
        {"no write line", "rchar: 5\nread_bytes: 77\n", 77, 0},
        {"last line without newline", "read_bytes: 1\nwrite_bytes: 42", 1, 42},
        {"repeated field keeps the last", "read_bytes: 1\nread_bytes: 2\n", 2, 0},
        {"unparsable keeps the previous", "read_bytes: 9\nread_bytes: x\nwrite_bytes:\n", 9, 0},
        {"longer name does not match", "cancelled_write_bytes: 5\nxread_bytes: 6\n", 0, 0, 5},
        {"write line is not the cancelled one", "xcancelled_write_bytes: 5\nwrite_bytes: 6\n", 0, 6},
        {"label must start the line", " read_bytes: 6\n", 0, 0},
        {"no blank after the colon", "read_bytes:12\nwrite_bytes:\t13\n", 12, 13},
        {"digits end the number", "read_bytes: 12abc\n", 12, 0},
        {"minus wraps as strtoull", "read_bytes: -1\n", max64, 0},
        {"plus sign", "write_bytes: +8\n", 0, 8},
        {"overflow saturates", "read_bytes: 99999999999999999999999\n", max64, 0},
        {"largest value", "write_bytes: 18446744073709551615\n", 0, max64},
        {"newline before the number", "read_bytes:\n5\n", 0, 0},
        {"NUL ends the line", std::string("read_bytes: 3\0" "4\n", 16), 3, 0},
        // A 256-byte line buffer hands a long line over in 255-byte pieces,
        // and each piece is matched on its own.
        {"piece of a long line matches", std::string(255, 'x') + "read_bytes: 7\n", 7, 0},
        {"label split across pieces", std::string(250, 'x') + "read_bytes: 7\n", 0, 0},
        {"long number cut at the piece end", "read_bytes: " + std::string(243, '1') + "2\n", max64, 0},
        {"number cut by the piece end", "read_bytes: " + std::string(240, ' ') + "123456\n", 123, 0},
    };
    return cases;
}

// Feeds each text in a single call; the case name in the message tells which row of the table
// failed.
TEST(ProcIoParse, Table) {
    for (const ParseCase& c : parse_cases()) {
        const ProcIoValues values = parse_proc_io(c.text.data(), c.text.size());
        EXPECT_EQ(values.read_bytes, c.read_bytes) << c.name;
        EXPECT_EQ(values.write_bytes, c.write_bytes) << c.name;
        EXPECT_EQ(values.cancelled_write_bytes, c.cancelled_write_bytes) << c.name;
    }
}

// The parser has to carry an unfinished line from one feed to the next, so where the caller
// happens to cut the input must not change the values.
TEST(ProcIoParse, PiecesOfAnySizeGiveTheSameValues) {
    for (const ParseCase& c : parse_cases()) {
        // Steps of 1 and 3 cut inside labels and numbers, while 254 and 256 fall just beside the
        // 255-byte piece, so the caller's cuts and the parser's own do not coincide.
        for (std::size_t step : {1u, 3u, 254u, 256u}) {
            ProcIoParser parser;
            // The last chunk is shortened to what is left. For the empty text the loop does not
            // run, and finish alone must leave the values at 0.
            for (std::size_t at = 0; at < c.text.size(); at += step)
                parser.feed(c.text.data() + at, std::min(step, c.text.size() - at));
            // Needed for a text such as "write_bytes: 42" with no line feed, where only the end of
            // the input shows that the number is complete.
            parser.finish();
            EXPECT_EQ(parser.values.read_bytes, c.read_bytes) << c.name << " step " << step;
            EXPECT_EQ(parser.values.write_bytes, c.write_bytes) << c.name << " step " << step;
            EXPECT_EQ(parser.values.cancelled_write_bytes, c.cancelled_write_bytes) << c.name << " step " << step;
        }
    }
}

// The fraction is cut, not rounded up: 2.75 gives 2 s and 750000000 ns, and 1e-300 gives zero.
// Negative windows and NaN also become zero, while values too large for time_t become its maximum
// with no nanoseconds.
TEST(WindowToTimespec, TruncatesAndClamps) {
    // With a 64-bit time_t this is about 9.22e18, so 9.3e18 lies just above and is clamped, while
    // 4e18 still fits and must come through exactly.
    constexpr time_t max_seconds = std::numeric_limits<time_t>::max();
    struct Case {
        double window;
        time_t seconds;
        long nanoseconds;
    };
    const Case cases[] = {
        {0.2, 0, 200000000},
        {1.0, 1, 0},
        {2.75, 2, 750000000},
        {1e-300, 0, 0},
        {0.0, 0, 0},
        {-1.0, 0, 0},
        {std::nan(""), 0, 0},
        {1e308, max_seconds, 0},
        {std::numeric_limits<double>::infinity(), max_seconds, 0},
        {9.3e18, max_seconds, 0},
        {4e18, 4000000000000000000, 0},
    };
    for (const Case& c : cases) {
        const timespec got = window_to_timespec(c.window);
        EXPECT_EQ(got.tv_sec, c.seconds) << c.window;
        EXPECT_EQ(got.tv_nsec, c.nanoseconds) << c.window;
    }
}

// Leaves the name empty, since ranking looks at the byte counts only.
SampleRecord record_of(int pid, uint64_t read_delta, uint64_t write_delta) {
    return SampleRecord{pid, {}, read_delta, write_delta};
}

// A negative result means the first record ranks higher: 5 + 5 = 10 comes before 9 + 0. Equal sums
// compare as 0 whatever the pids. In the case near the top, max64 + 5 taken modulo 2^64 would be 4
// and would wrongly rank below 10.
TEST(SampleTable, RanksBySumAndGrowsByDoubling) {
    EXPECT_LT(compare_records(record_of(1, 5, 5), record_of(2, 9, 0)), 0);
    EXPECT_GT(compare_records(record_of(1, 0, 1), record_of(2, 1, 1)), 0);
    EXPECT_EQ(compare_records(record_of(1, 3, 0), record_of(2, 0, 3)), 0);
    // Sums near the top of the range do not wrap round to small numbers.
    EXPECT_LT(compare_records(record_of(1, max64, 5), record_of(2, 10, 0)), 0);

    // The table is shared by the whole process, so rows of another test have to go before
    // positions and sizes are checked.
    sample_table = {};
    for (int i = 0; i < 65; ++i) {
        append_record(record_of(i, static_cast<uint64_t>(i), 0));
        // The first 64 records fit the initial capacity; the one with i = 64 is the 65th and
        // doubles it to 128.
        EXPECT_EQ(sample_table.capacity(), i < 64 ? 64u : 128u) << i;
    }
    sort_sample_table();
    // Each record's sum equals its pid, so the order after sorting is known: pid 64 at index 0,
    // pid 0 at index 64.
    for (std::size_t i = 0; i < sample_table.size(); ++i) EXPECT_EQ(sample_table[i].pid, 64 - static_cast<int>(i));
}

// Scans sample_table from the front and returns a pointer into it, or nullptr. The pointer is good
// only until the table is next changed, so a caller that assigns or samples again must copy the
// record first.
const SampleRecord* find_record(int pid) {
    for (const SampleRecord& record : sample_table)
        if (record.pid == pid) return &record;
    return nullptr;
}

// Each pid stands for one way the counters can behave between the two readings. The moved bytes
// are 500 for pid 10, 1048576 for 20, 4000 for 30, 10 for 50 and none for 60, which fixes the
// ranking 20, 30, 10, 50, 60.
TEST(TakeSample, DeltasNamesAndRanking) {
    FakeProc proc;
    proc.add_changing(10, {io_text(1000, 5000), io_text(1500, 5000)}, "reader\n");
    proc.add_changing(20, {io_text(0, 0), io_text(0, 1 << 20)}, "writer\n");
    // Reads fall from 1000 to 400 while writes rise by 4000. The fall counts as 0 and does not
    // wrap to a huge number, and it does not spoil the write delta.
    proc.add_changing(30, {io_text(1000, 5000), io_text(400, 9000)}, "went-back\n");
    // The empty second text plays a process that ended during the window: it was read once, so it
    // counts as sampled, but it gets no row.
    proc.add_changing(40, {io_text(0, 0), ""}, "leaves\n");
    proc.add_changing(50, {"read_bytes: 10\n", "read_bytes: 20\n"}, "no-write-line\n");
    proc.add(60, io_text(7, 7), "idle\n");
    const SampleResult result = take_sample(0.2, proc.root());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.processes_sampled, 6);  // the one that left still counts
    EXPECT_EQ(result.processes_listed, 6);
    EXPECT_EQ(result.processes_refused, 0);
    // The sum of the deltas in the rows; what went back and what left add nothing.
    EXPECT_EQ(result.total, 500u + (1u << 20) + 4000u + 10u);
    ASSERT_EQ(sample_table.size(), 5u);
    EXPECT_EQ(sample_table[0].pid, 20);
    EXPECT_EQ(sample_table[0].comm, "writer");
    EXPECT_EQ(sample_table[1].pid, 30);
    EXPECT_EQ(sample_table[1].read_delta, 0u);  // only the counter that went back
    EXPECT_EQ(sample_table[1].write_delta, 4000u);
    EXPECT_EQ(sample_table[2].pid, 10);
    EXPECT_EQ(sample_table[2].read_delta, 500u);
    EXPECT_EQ(sample_table[3].pid, 50);
    EXPECT_EQ(sample_table[3].write_delta, 0u);
    EXPECT_EQ(sample_table[4].pid, 60);
    EXPECT_EQ(sample_table[4].comm, "");  // moved nothing: no name read
    EXPECT_EQ(find_record(40), nullptr);
}

// Only numeric names count as listed, so "self" and "sys" are passed over although they have valid
// io files. Pid 7 is listed but cannot be sampled, which leaves 2 listed and 1 sampled.
TEST(TakeSample, SkipsEntriesThatAreNotProcesses) {
    FakeProc proc;
    const std::string comm = "x\n";
    proc.add("self", io_text(1, 1), &comm);
    proc.add("sys", io_text(1, 1), &comm);
    proc.add("7", "", &comm);  // no io file: gone or unreadable
    proc.add(8, io_text(1, 1), "kept\n");
    const SampleResult result = take_sample(0.0, proc.root());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.processes_sampled, 1);
    EXPECT_EQ(result.processes_listed, 2);
    EXPECT_EQ(result.processes_refused, 0);  // gone is not refused
    // Pid 8 moved nothing in a window of zero length and still has its row.
    ASSERT_EQ(sample_table.size(), 1u);
    EXPECT_EQ(sample_table[0].pid, 8);
}

TEST(TakeSample, CommandNames) {
    // Longer than the 255 characters that are kept, so the case for pid 9 shows the cut.
    const std::string long_name(300, 'n');
    struct Case {
        int pid;
        const char* comm;  // nullptr: no comm file
        std::string expected;
        bool busy = true;  // only records that moved bytes get a name
    };
    // An empty comm file gives "?", just as a missing one does, but a file holding only a line
    // feed gives an empty name.
    const std::vector<Case> cases = {
        {1, "bash\n", "bash"},
        {2, "", "?"},
        {3, "\n", ""},
        {4, nullptr, "?"},
        // Only the kernel's one line feed at the end goes; others are part of the name.
        {5, "two\nlines\n", "two\nlines"},
        {6, "no newline", "no newline"},
        {7, "one\n\n", "one\n"},
        {8, "ev\x1b[31mil\x07\n", "ev\x1b[31mil\x07"},  // stored raw, cleaned in the report
        {9, long_name.c_str(), long_name.substr(0, 255)},
        {10, "idle\n", "", false},
    };
    FakeProc proc;
    for (const Case& c : cases) {
        const std::string comm = c.comm ? c.comm : "";
        // A busy case moves exactly one written byte, enough for its name to be read; the idle one
        // keeps the same counters and must end with an empty name.
        if (c.busy) proc.add_changing(c.pid, {io_text(0, 0), io_text(0, 1)}, comm);
        else proc.add(c.pid, io_text(0, 0), comm);
        // The fixture is first given an empty comm, which is then removed, so opening the file
        // fails in this case and does not merely yield nothing.
        if (!c.comm) ::unlink((proc.root() + "/" + std::to_string(c.pid) + "/comm").c_str());
    }
    ASSERT_TRUE(take_sample(0.2, proc.root()).ok);
    for (const Case& c : cases) {
        const SampleRecord* record = find_record(c.pid);
        ASSERT_NE(record, nullptr) << c.pid;
        EXPECT_EQ(record->write_delta, c.busy ? 1u : 0u) << c.pid;
        EXPECT_EQ(record->comm, c.expected) << c.pid;
    }
    // The raw name never reaches the report: the terminal sees "?" instead,
    // and a line feed inside a name neither cuts it nor breaks the row.
    const SampleRecord hostile = *find_record(8);
    const SampleRecord two_lines = *find_record(5);
    sample_table = {hostile, two_lines};
    std::string out;
    append_report(out, 2, ReportWindow{1.0, 1.0}, 2, false, 2);
    // The escape and the bell each turn into one "?", while the printable "[31m" between them
    // stays.
    EXPECT_NE(out.find("\n     8 ev?[31mil?         R"), std::string::npos) << out;
    EXPECT_NE(out.find("\n     5 two?lines          R"), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos);
    // Two rows and the line above them; a line feed let through from a name would make a fourth.
    EXPECT_EQ(split_lines(out).size(), 3u) << out;
}

// Far more entries than the 4096 an earlier reader stopped at, with busy
// ones early, in the middle and at the end.
TEST(TakeSample, EveryEntryOfALargeTreeIsSampledAndRanked) {
    constexpr int entries = 5000;
    // The position in this list sets the bytes: pid 4999 moves 1000 and pid 5000 moves 5000.
    // Together they make the 15000 expected as total.
    const std::vector<int> busy = {4999, 1, 4097, 2500, 5000};  // ascending bytes
    FakeProc proc;
    const std::string io = io_text(3, 3);
    for (int pid = 1; pid <= entries; ++pid) {
        const auto at = std::find(busy.begin(), busy.end(), pid);
        const unsigned long long bytes = 1000u * static_cast<unsigned long long>(at - busy.begin() + 1);
        // Idle pids get constant counters and no comm file, which is enough because names are read
        // only for processes that moved bytes.
        if (at == busy.end()) proc.add(std::to_string(pid), io, nullptr);
        else proc.add_changing(pid, {io_text(0, 0), io_text(bytes, 0)}, "busy" + std::to_string(pid) + "\n");
    }
    const SampleResult result = take_sample(0.2, proc.root());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.processes_listed, entries);
    EXPECT_EQ(result.processes_sampled, entries);
    ASSERT_EQ(sample_table.size(), static_cast<std::size_t>(entries));
    EXPECT_EQ(result.total, 15000u);
    for (std::size_t rank = 0; rank < busy.size(); ++rank) {
        const SampleRecord& record = sample_table[rank];
        // The list ascends and the ranking descends, so it is read from its end: rank 0 is pid
        // 5000, rank 4 is pid 4999.
        const int pid = busy[busy.size() - 1 - rank];
        EXPECT_EQ(record.pid, pid) << rank;
        EXPECT_EQ(record.comm, "busy" + std::to_string(pid)) << rank;
    }
    // Pids start at 1, so slot 0 stays unused and is skipped in the count. With 5000 rows and 5000
    // different pids marked, no process is missing and none appears twice.
    std::vector<bool> seen(entries + 1, false);
    for (const SampleRecord& record : sample_table) seen[static_cast<std::size_t>(record.pid)] = true;
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), entries);
}

TEST(TakeSample, IntoATableOfItsOwn) {
    FakeProc proc;
    proc.add_changing(5, {io_text(0, 0), io_text(0, 64)}, "own\n");
    proc.add(6, io_text(1, 1), "idle\n");
    // A marker row: if the sample wrote to the process-wide table as well, pid 99 would be gone or
    // no longer alone.
    sample_table.assign(1, record_of(99, 1, 1));
    std::vector<SampleRecord> table;
    const SampleResult result = take_sample(0.2, table, proc.root());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.total, 64u);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].pid, 5);
    EXPECT_EQ(table[0].comm, "own");
    ASSERT_EQ(sample_table.size(), 1u);  // the process-wide table is not touched
    EXPECT_EQ(sample_table[0].pid, 99);
}

// A root that cannot be opened is reported through ok and error_code, and the rows of the previous
// sample stay as they were.
TEST(TakeSample, MissingRootLeavesTheTableAlone) {
    sample_table.assign(1, record_of(99, 1, 1));
    // A directory created just now holds no "absent", so the path below it is certain not to
    // exist.
    const std::string dir = make_temp_dir();
    const SampleResult result = take_sample(0.0, dir + "/absent");
    ::rmdir(dir.c_str());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error_code, ENOENT);
    ASSERT_EQ(sample_table.size(), 1u);
    EXPECT_EQ(sample_table[0].pid, 99);
}

TEST(ReadProcIo, OwnProcessAndGoneProcess) {
    ProcIoValues values;
    EXPECT_TRUE(read_proc_io(::getpid(), values));
    // A marker value that shows whether the failing read below writes to its output.
    values.read_bytes = 5;
    EXPECT_FALSE(read_proc_io(-1, values));
    EXPECT_EQ(values.read_bytes, 5u);  // untouched on failure
    EXPECT_NE(read_proc_comm(::getpid()), "?");
    EXPECT_EQ(read_proc_comm(-1), "?");
}

// A child that, once told to go, waits `delay_us` for the first reading,
// writes `mib` MiB with fsync and stays until released, so the second
// reading finds it. Told nothing, it just ends.
struct Writer {
    // A value of -1 means no child to wait for; stop puts it back to that, so callers that need
    // the pid later keep a copy.
    pid_t pid = -1;
    // Write end of the pipe the child waits on before it writes. A byte starts it; closing the
    // pipe without one ends it.
    int go = -1;
    // Write end of the second pipe. Nothing is sent through it, since closing it is the signal to
    // exit.
    int release = -1;

    // Both pipes are made before the fork so that parent and child share them. The child closes
    // its inherited write ends, as its reads would otherwise never see the end of the pipe. If a
    // pipe or the fork fails, pid stays at or becomes -1, which the tests check.
    void start(const std::string& path, int mib, useconds_t delay_us) {
        int go_pipe[2], release_pipe[2];
        if (::pipe(go_pipe) != 0 || ::pipe(release_pipe) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(go_pipe[1]);
            ::close(release_pipe[1]);
            char byte;
            // The read returns 0 once the parent closes the pipe unused, and the child then ends
            // with status 0. It leaves through _exit so that the parent's exit handlers and
            // buffered output do not run a second time here.
            if (::read(go_pipe[0], &byte, 1) != 1) ::_exit(0);
            ::usleep(delay_us);
            std::vector<char> block(1 << 20, 'w');
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            for (int i = 0; i < mib && fd >= 0; ++i)
                if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) ::_exit(3);
            ::fsync(fd);
            ::close(fd);
            // Blocks until stop closes the other end. The process has to live until the second
            // reading, because its counters disappear from /proc with it.
            const ssize_t got = ::read(release_pipe[0], &byte, 1);
            ::_exit(got < 0 ? 4 : 0);
        }
        ::close(go_pipe[0]);
        ::close(release_pipe[0]);
        go = go_pipe[1];
        release = release_pipe[1];
    }
    // Returns at once; the child's own delay leaves the caller time to start sampling before the
    // writing begins.
    void begin() const {
        const char byte = 'g';
        const ssize_t written = ::write(go, &byte, 1);
        (void)written;
    }
    // The exit status, 0 when all went well.
    int stop() {
        // Closing must come before the wait, since the child may be blocked on either pipe and
        // waitpid would then not return. The exchange to -1 keeps a second call from closing a
        // reused descriptor.
        for (int* fd : {&go, &release})
            if (*fd >= 0) ::close(std::exchange(*fd, -1));
        int status = 0;
        if (pid > 0 && ::waitpid(std::exchange(pid, -1), &status, 0) > 0 && WIFEXITED(status))
            return WEXITSTATUS(status);
        // Reached when there was no child, the wait failed or the child did not exit by itself.
        return -1;
    }
    // Also runs after an explicit stop, which is harmless because the descriptors and the pid are
    // already -1; after a failed ASSERT it is what ends and reaps the child.
    ~Writer() { stop(); }
};

// Checks the writer's row in sample_table. For 32 MiB the delta must be at least 33554432 and
// below 67108864 bytes, which leaves room for some extra writes but not for counting the data
// twice. A failed ASSERT here leaves only this helper.
void expect_found_writing(const SampleResult& result, pid_t pid, int mib, double window) {
    ASSERT_TRUE(result.ok);
    const SampleRecord* record = find_record(pid);
    ASSERT_NE(record, nullptr);
    EXPECT_GE(record->write_delta, uint64_t(mib) << 20);
    EXPECT_LT(record->write_delta, uint64_t(2 * mib) << 20);
    EXPECT_GE(result.total, record->write_delta);
    const std::string rate = format_rate(rate_of(record->write_delta, window));
    EXPECT_EQ(rate.substr(rate.size() - 4), "MB/s") << rate;
}

TEST(TakeSample, RealWriterAppearsWithItsRate) {
    constexpr int mib = 32;
    const std::string dir = disk_backed_temp_dir("iotally-write");
    Writer writer;
    // Other tests may crowd /proc meanwhile: room for a slow first reading.
    writer.start(dir + "/data", mib, 400000);
    ASSERT_GT(writer.pid, 0);
    // Kept because stop resets writer.pid, while the row is looked up only afterwards.
    const pid_t pid = writer.pid;
    writer.begin();
    // The child sleeps 0.4 s of this one-second window, so the first reading has to fall into that
    // pause and the writing into what is left.
    const SampleResult result = take_sample(1.0);
    EXPECT_EQ(writer.stop(), 0);
    ::unlink((dir + "/data").c_str());
    ::rmdir(dir.c_str());
    expect_found_writing(result, pid, mib, 1.0);
}

// Where pid comes among the numeric entries of /proc in listing order,
// counting from 0; -1 when it is not listed.
int listing_position(pid_t pid) {
    DIR* dir = ::opendir("/proc");
    if (!dir) return -1;
    const std::string name = std::to_string(pid);
    int position = 0;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        // Only names starting with a digit are processes; entries such as "self" do not advance
        // the position.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (name == entry->d_name) {
            found = position;
            // Leaves the loop and not the function, so the directory is still closed.
            break;
        }
        ++position;
    }
    ::closedir(dir);
    return found;
}

// A busy process that a reader stopping after 4096 entries would never see.
TEST(TakeSample, FindsAWriterListedAfterThousandsOfIdleProcesses) {
    constexpr int mib = 32;
    constexpr int cap = 4096;
    const std::string dir = disk_backed_temp_dir("iotally-write");
    // Holds the groups of all attempts at once, so each new try adds idle processes to the earlier
    // ones.
    std::vector<std::unique_ptr<IdleProcesses>> idle;
    Writer writer;
    int position = -1;
    // Pids wrap at pid_max: a writer that came early in the listing gets
    // more idle processes before it and another try.
    for (int attempt = 0; attempt < 3 && position < cap; ++attempt) {
        // Ends and reaps the writer of the previous try, whose pid and pipe ends start would
        // overwrite. On the first pass there is nothing to stop.
        writer.stop();
        idle.push_back(std::make_unique<IdleProcesses>(IOTALLY_IDLE_PROCESSES, cap + 200));
        ASSERT_TRUE(idle.back()->ready());
        // Listed late, the writer is reached late in the first reading:
        // it waits long enough for a loaded machine to get there.
        writer.start(dir + "/data", mib, 500000);
        ASSERT_GT(writer.pid, 0);
        // Measured before begin, so a writer that came too early can be replaced without having
        // written anything.
        position = listing_position(writer.pid);
    }
    ASSERT_GE(position, cap) << "the writer is not listed after the first " << cap << " entries";
    const pid_t pid = writer.pid;
    writer.begin();
    const SampleResult result = take_sample(2.0);
    EXPECT_EQ(writer.stop(), 0);
    // The idle processes are let go only after the sample, as they have to fill the listing during
    // it.
    idle.clear();
    ::unlink((dir + "/data").c_str());
    ::rmdir(dir.c_str());
    EXPECT_GT(result.processes_sampled, cap);
    expect_found_writing(result, pid, mib, 2.0);
}

// Of 4 listed processes 2 are sampled and 1 is refused, which leaves pid 4 as the one that is
// neither.
TEST(TakeSample, CountsRefusedProcessesApartFromGoneOnes) {
    FakeProc proc;
    proc.add(1, io_text(1, 1), "a\n");
    proc.add(2, io_text(2, 2), "b\n");
    proc.add(3, io_text(3, 3), "refused\n");
    proc.add("4", "", nullptr);  // gone: no io file
    proc.open_to_all();
    ::chmod((proc.root() + "/3/io").c_str(), 0);
    // Runs in a child because the test process could not take its privileges back. They have to be
    // dropped first, since root may read a file whatever its mode.
    const std::string report = report_from_child([&] {
        if (!drop_to_nobody()) return std::string("cannot drop privileges");
        const SampleResult fixture = take_sample(0.0, proc.root());
        std::string text = "listed " + std::to_string(fixture.processes_listed) + " sampled " +
                           std::to_string(fixture.processes_sampled) + " refused " +
                           std::to_string(fixture.processes_refused) + " rows " + std::to_string(sample_table.size());
        // The processes of other users, root's at least, are refused here too.
        const SampleResult real = take_sample(0.0);
        // On a machine where every visible process belongs to this user no refusal can be
        // expected, so the check below is waived there.
        const bool others = any_process_of_another_user();
        text += std::string(" | real: ") + (real.processes_refused > 0 || !others ? "refusals seen" : "no refusal") +
                (find_record(::getpid()) ? ", own row" : ", no own row");
        return text;
    });
    EXPECT_EQ(report, "listed 4 sampled 2 refused 1 rows 2 | real: refusals seen, own row");
}

// With 300 processes and at most 64 descriptors, a sampler that kept a file open for each process
// between the readings would run out.
TEST(TakeSample, EveryProcessSampledWithinADescriptorLimitOf64) {
    constexpr int entries = 300;
    FakeProc proc;
    for (int pid = 1; pid <= entries; ++pid) {
        // Each third pid writes as many bytes as its own number, so a delta credited to the wrong
        // process shows up as wrong. Among 300 pids that makes 100 busy ones.
        if (pid % 3 == 0) proc.add_changing(pid, {io_text(0, 0), io_text(0, static_cast<unsigned>(pid))}, "w\n");
        else proc.add(pid, io_text(5, 5), "idle\n");
    }
    const std::string report = report_from_child([&] {
        // The hard limit is lowered as well, and an unprivileged process cannot raise it again,
        // hence the child.
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        const std::set<std::string> before = open_descriptors();
        std::vector<SampleRecord> table;
        const SampleResult result = take_sample(0.3, table, proc.root());
        int busy = 0, wrong = 0;
        for (const SampleRecord& record : table) {
            const uint64_t expected = record.pid % 3 == 0 ? static_cast<uint64_t>(record.pid) : 0;
            busy += record.write_delta > 0;
            wrong += record.write_delta != expected || record.read_delta != 0;
        }
        return "sampled " + std::to_string(result.processes_sampled) + " rows " + std::to_string(table.size()) +
               " busy " + std::to_string(busy) + " wrong " + std::to_string(wrong) +
               (open_descriptors() == before ? " descriptors as before" : " descriptors changed");
    });
    EXPECT_EQ(report, "sampled 300 rows 300 busy 100 wrong 0 descriptors as before");
}

TEST(TakeSample, NoDescriptorLeftOpenAlsoWhenAProcessVanishes) {
    FakeProc proc;
    proc.add_changing(1, {io_text(0, 0), ""}, "leaves\n");
    proc.add_changing(2, {io_text(0, 0), io_text(0, 8)}, "stays\n");
    // A real child, ended and reaped during the window.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        for (;;) ::pause();
    // Kills the child about 0.1 s into the 0.5 s window. The waitpid matters too, because an ended
    // child that nobody has waited for is still listed in /proc.
    std::thread reaper([child] {
        ::usleep(100000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    const std::set<std::string> before = open_descriptors();
    const SampleResult real = take_sample(0.5);
    // Taken straight after the sample and compared below with the set from before it.
    const std::set<std::string> after_real = open_descriptors();
    reaper.join();
    EXPECT_TRUE(real.ok);
    EXPECT_EQ(find_record(child), nullptr);
    EXPECT_EQ(after_real, before);
    const SampleResult fixture = take_sample(0.2, proc.root());
    proc.settle();
    EXPECT_EQ(open_descriptors(), before);
    // Pid 1 was read once before it left, so both count as sampled although only pid 2 gets a row.
    EXPECT_EQ(fixture.processes_sampled, 2);
    ASSERT_EQ(sample_table.size(), 1u);
    EXPECT_EQ(sample_table[0].pid, 2);
}

}  // namespace}  // namespace
