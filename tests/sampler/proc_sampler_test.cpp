// SPDX-License-Identifier: MIT
#include "sampler/proc_sampler.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/report.h"
#include "tests/sampler/fake_proc.h"

namespace {

constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

struct ParseCase {
    const char* name;
    std::string text;
    uint64_t read_bytes;
    uint64_t write_bytes;
};

const std::vector<ParseCase>& parse_cases() {
    static const std::vector<ParseCase> cases = {
        {"kernel layout", io_text(4096, 8192), 4096, 8192},
        {"empty file", "", 0, 0},
        {"no write line", "rchar: 5\nread_bytes: 77\n", 77, 0},
        {"last line without newline", "read_bytes: 1\nwrite_bytes: 42", 1, 42},
        {"repeated field keeps the last", "read_bytes: 1\nread_bytes: 2\n", 2, 0},
        {"unparsable keeps the previous", "read_bytes: 9\nread_bytes: x\nwrite_bytes:\n", 9, 0},
        {"longer name does not match", "cancelled_write_bytes: 5\nxread_bytes: 6\n", 0, 0},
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

TEST(ProcIoParse, Table) {
    for (const ParseCase& c : parse_cases()) {
        const ProcIoValues values = parse_proc_io(c.text.data(), c.text.size());
        EXPECT_EQ(values.read_bytes, c.read_bytes) << c.name;
        EXPECT_EQ(values.write_bytes, c.write_bytes) << c.name;
    }
}

TEST(ProcIoParse, PiecesOfAnySizeGiveTheSameValues) {
    for (const ParseCase& c : parse_cases()) {
        for (std::size_t step : {1u, 3u, 254u, 256u}) {
            ProcIoParser parser;
            for (std::size_t at = 0; at < c.text.size(); at += step)
                parser.feed(c.text.data() + at, std::min(step, c.text.size() - at));
            parser.finish();
            EXPECT_EQ(parser.values.read_bytes, c.read_bytes) << c.name << " step " << step;
            EXPECT_EQ(parser.values.write_bytes, c.write_bytes) << c.name << " step " << step;
        }
    }
}

TEST(WindowToTimespec, TruncatesAndClamps) {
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

SampleRecord record_of(int pid, uint64_t read_delta, uint64_t write_delta) {
    SampleRecord record;
    std::memset(&record, 0, sizeof record);
    record.pid = pid;
    record.read_delta = read_delta;
    record.write_delta = write_delta;
    return record;
}

TEST(SampleTable, RanksBySumAndGrowsByDoubling) {
    EXPECT_LT(compare_records(record_of(1, 5, 5), record_of(2, 9, 0)), 0);
    EXPECT_GT(compare_records(record_of(1, 0, 1), record_of(2, 1, 1)), 0);
    EXPECT_EQ(compare_records(record_of(1, 3, 0), record_of(2, 0, 3)), 0);
    // Sums near the top of the range do not wrap round to small numbers.
    EXPECT_LT(compare_records(record_of(1, max64, 5), record_of(2, 10, 0)), 0);

    sample_table = {};
    for (int i = 0; i < 65; ++i) {
        append_record(record_of(i, static_cast<uint64_t>(i), 0));
        EXPECT_EQ(sample_table.capacity(), i < 64 ? 64u : 128u) << i;
    }
    sort_sample_table();
    for (std::size_t i = 0; i < sample_table.size(); ++i) EXPECT_EQ(sample_table[i].pid, 64 - static_cast<int>(i));
}

const SampleRecord* find_record(int pid) {
    for (const SampleRecord& record : sample_table)
        if (record.pid == pid) return &record;
    return nullptr;
}

TEST(TakeSample, DeltasNamesAndRanking) {
    FakeProc proc;
    proc.add_changing(10, {io_text(1000, 5000), io_text(1500, 5000)}, "reader\n");
    proc.add_changing(20, {io_text(0, 0), io_text(0, 1 << 20)}, "writer\n");
    proc.add_changing(30, {io_text(1000, 5000), io_text(400, 9000)}, "went-back\n");
    proc.add_changing(40, {io_text(0, 0), ""}, "leaves\n");
    proc.add_changing(50, {"read_bytes: 10\n", "read_bytes: 20\n"}, "no-write-line\n");
    proc.add(60, io_text(7, 7), "idle\n");
    const SampleResult result = take_sample(0.01, proc.root());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.processes_sampled, 6);  // the one that left still counts
    EXPECT_EQ(result.total, 500u + (1u << 20) + 4000u + 10u);
    ASSERT_EQ(sample_table.size(), 5u);
    EXPECT_EQ(sample_table[0].pid, 20);
    EXPECT_STREQ(sample_table[0].comm, "writer");
    EXPECT_EQ(sample_table[1].pid, 30);
    EXPECT_EQ(sample_table[1].read_delta, 0u);  // only the counter that went back
    EXPECT_EQ(sample_table[1].write_delta, 4000u);
    EXPECT_EQ(sample_table[2].pid, 10);
    EXPECT_EQ(sample_table[2].read_delta, 500u);
    EXPECT_EQ(sample_table[3].pid, 50);
    EXPECT_EQ(sample_table[3].write_delta, 0u);
    EXPECT_EQ(sample_table[4].pid, 60);
    EXPECT_EQ(find_record(40), nullptr);
}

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
    ASSERT_EQ(sample_table.size(), 1u);
    EXPECT_EQ(sample_table[0].pid, 8);
}

TEST(TakeSample, CommandNames) {
    const std::string long_name(300, 'n');
    struct Case {
        int pid;
        const char* comm;  // nullptr: no comm file
        std::string expected;
    };
    const std::vector<Case> cases = {
        {1, "bash\n", "bash"},
        {2, "", "?"},
        {3, "\n", ""},
        {4, nullptr, "?"},
        {5, "two\nlines\n", "two"},
        {6, "no newline", "no newline"},
        {7, "one\n\n", "one"},
        {8, "ev\x1b[31mil\x07\n", "ev\x1b[31mil\x07"},  // stored raw, cleaned in the report
        {9, long_name.c_str(), long_name.substr(0, 255)},
    };
    FakeProc proc;
    for (const Case& c : cases) {
        const std::string comm = c.comm ? c.comm : "";
        proc.add(std::to_string(c.pid), io_text(0, 0), c.comm ? &comm : nullptr);
    }
    ASSERT_TRUE(take_sample(0.0, proc.root()).ok);
    for (const Case& c : cases) {
        const SampleRecord* record = find_record(c.pid);
        ASSERT_NE(record, nullptr) << c.pid;
        EXPECT_EQ(std::string(record->comm), c.expected) << c.pid;
    }
    // The raw name never reaches the report: the terminal sees "?" instead.
    const SampleRecord hostile = *find_record(8);
    sample_table.assign(1, hostile);
    sample_table[0].write_delta = 1;
    std::string out;
    append_report(out, 1, 1.0, 1, false, 1);
    EXPECT_NE(out.find("     8 ev?[31mil?         R"), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos);
}

TEST(TakeSample, StopsAtTheSlotLimit) {
    FakeProc proc;
    const std::string io = io_text(0, 0);
    for (int pid = 1; pid <= max_sampled_processes + 4; ++pid) proc.add(std::to_string(pid), io, nullptr);
    const SampleResult result = take_sample(0.0, proc.root());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.processes_sampled, max_sampled_processes);
    EXPECT_EQ(sample_table.size(), static_cast<std::size_t>(max_sampled_processes));
}

TEST(TakeSample, MissingRootLeavesTheTableAlone) {
    sample_table.assign(1, record_of(99, 1, 1));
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
    values.read_bytes = 5;
    EXPECT_FALSE(read_proc_io(-1, values));
    EXPECT_EQ(values.read_bytes, 5u);  // untouched on failure
    char comm[256];
    read_proc_comm(::getpid(), comm);
    EXPECT_STRNE(comm, "?");
    read_proc_comm(-1, comm);
    EXPECT_STREQ(comm, "?");
}

// A directory whose writes the kernel accounts as write_bytes (tmpfs
// pages are not written to a device).
std::string disk_backed_dir() {
    std::string dir = make_temp_dir("iotally-write");
    struct statfs info{};
    if (::statfs(dir.c_str(), &info) == 0 && info.f_type == 0x01021994) dir = make_temp_dir("./iotally-write");
    return dir;
}

TEST(TakeSample, RealWriterAppearsWithItsRate) {
    constexpr int mib = 32;
    const std::string path = disk_backed_dir() + "/data";
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        ::usleep(100000);  // after the first reading
        std::vector<char> block(1 << 20, 'w');
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int i = 0; i < mib && fd >= 0; ++i)
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) ::_exit(3);
        ::fsync(fd);
        ::close(fd);
        char byte;
        const ssize_t got = ::read(release[0], &byte, 1);  // stay until the second reading is done
        ::_exit(got < 0 ? 4 : 0);
    }
    ::close(release[0]);
    const SampleResult result = take_sample(1.0);
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(path.c_str());
    ::rmdir(path.substr(0, path.rfind('/')).c_str());
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const SampleRecord* record = find_record(child);
    ASSERT_NE(record, nullptr);
    EXPECT_GE(record->write_delta, uint64_t{mib} << 20);
    EXPECT_LT(record->write_delta, uint64_t{2 * mib} << 20);
    EXPECT_GE(result.total, record->write_delta);
    const std::string rate = format_rate(rate_of(record->write_delta, 1.0));
    EXPECT_EQ(rate.substr(rate.size() - 4), "MB/s") << rate;
}

}  // namespace
