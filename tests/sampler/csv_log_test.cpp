// SPDX-License-Identifier: MIT
#include "sampler/csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/logic_driver.h"
#include "tests/support/planted_paths.h"
#include "tests/support/process_runner.h"
#include "tests/support/scratch_tmpfs.h"

namespace {

using Lines = std::vector<std::string>;

const std::string console_header = console_log_header;
const std::string frame_header = "timestamp,app,event,disk_read_sectors,disk_write_sectors";
// Must list the same columns as frame_header after its first three; CsvLogger is given these and
// is expected to produce that line.
const Lines frame_columns = {"disk_read_sectors", "disk_write_sectors"};

// True when text matches pattern, where '9' stands for any digit.
bool matches(const std::string& text, const std::string& pattern) {
    // Equal length is required, which also keeps the index into pattern within range below.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = pattern[i] == '9' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

// The file's lines with a valid leading timestamp replaced by "T".
Lines rows_of(const std::string& path) {
    // The trailing comma is part of the pattern, so 21 characters are compared. A malformed time
    // stays in the line and makes the comparison in the test fail.
    const std::string stamp = "9999-99-99T99:99:99Z,";
    Lines lines;
    std::istringstream in(read_file(path));
    // getline cuts at the line feed only: a carriage return stays visible at the end of a line,
    // and a final line without a line feed is returned like the others.
    for (std::string line; std::getline(in, line);) {
        if (matches(line.substr(0, stamp.size()), stamp)) line = "T," + line.substr(stamp.size());
        lines.push_back(line);
    }
    return lines;
}

// The first line as check_header reads it from an open file.
HeaderCheck header_of(const std::string& path, const std::string& expected, LineEnd line_end) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const HeaderCheck check = check_header(fd, expected, line_end);
    ::close(fd);
    return check;
}

class ConsoleLog : public ::testing::Test {
protected:
    // The driver reads its processes from this empty directory instead of the real /proc, so the
    // totals are zero on every machine.
    void SetUp() override { ASSERT_EQ(::mkdir((dir / "no-processes").c_str(), 0755), 0); }
    // The open console log is state of the whole process, not of the fixture. Closing it here
    // keeps one test's file from being carried into the next, and it happens before `dir` is
    // destroyed.
    void TearDown() override { write_console_shutdown_row(); }
    TempDir dir{"iotally-csv"};
    // A console-log run over a process tree with no process in it: one
    // sample row, at once.
    LogicOutput log_run(const std::string& path) {
        return run_logic({"--logging", path, "--interval", "0.01"}, dir / "no-processes");
    }
};

TEST(CheckHeader, BothLineEndRules) {
    const std::string h = "timestamp,app,event,x";
    struct Case {
        const char* name;
        const char* content;
        // The expected state under LineEnd::cut_at_first_cr_lf; the next field is the one under
        // LineEnd::strip_trailing.
        HeaderState console;
        HeaderState frame;
        // Filled only when the state is different. The blank first line is different too, but what
        // was read is itself empty.
        std::string line;  // as read, when different
    };
    const std::vector<Case> cases = {
        {"empty file", "", HeaderState::absent, HeaderState::absent, ""},
        {"LF", "timestamp,app,event,x\nrow\n", HeaderState::present, HeaderState::present, ""},
        {"CRLF", "timestamp,app,event,x\r\nrow\r\n", HeaderState::present, HeaderState::present, ""},
        {"no line end", "timestamp,app,event,x", HeaderState::present, HeaderState::present, ""},
        {"two CRs", "timestamp,app,event,x\r\r\n", HeaderState::present, HeaderState::present, ""},
        {"trailing blank", "timestamp,app,event,x \n", HeaderState::different, HeaderState::different,
         "timestamp,app,event,x "},
        {"column order", "timestamp,event,app,x\n", HeaderState::different, HeaderState::different,
         "timestamp,event,app,x"},
        {"blank first line", "\ntimestamp,app,event,x\n", HeaderState::different, HeaderState::different, ""},
    };
    TempDir dir("iotally-csv");
    for (const Case& c : cases) {
        const std::string path = dir / "h.csv";
        write_file(path, c.content);
        const HeaderCheck console = header_of(path, h, LineEnd::cut_at_first_cr_lf);
        const HeaderCheck frame = header_of(path, h, LineEnd::strip_trailing);
        EXPECT_EQ(console.state, c.console) << c.name;
        EXPECT_EQ(frame.state, c.frame) << c.name;
        EXPECT_EQ(console.line, c.line) << c.name;
        EXPECT_EQ(frame.line, c.line) << c.name;
    }
    // A carriage return inside the line: the console rule cuts there.
    write_file(dir / "cr.csv", "timestamp,app,event,x\rjunk\n");
    // Cutting at the first "\r" leaves exactly the expected header, so "junk" goes unnoticed. The
    // other rule strips line ends from the end only, and the "\r" in the middle stays part of the
    // line.
    EXPECT_EQ(header_of(dir / "cr.csv", h, LineEnd::cut_at_first_cr_lf).state, HeaderState::present);
    const HeaderCheck frame = header_of(dir / "cr.csv", h, LineEnd::strip_trailing);
    EXPECT_EQ(frame.state, HeaderState::different);
    EXPECT_EQ(frame.line, "timestamp,app,event,x\rjunk");
    // Only the first 4095 bytes of a long first line are compared.
    write_file(dir / "long.csv", std::string(5000, 'a') + "\n");
    // A header longer than that could never compare equal.
    EXPECT_EQ(header_of(dir / "long.csv", h, LineEnd::strip_trailing).line, std::string(4095, 'a'));
}

TEST_F(ConsoleLog, NewFileInNewDirectories) {
    const std::string path = dir / "logs/deep/io.csv";
    const LogicOutput output = log_run(path);
    EXPECT_EQ(output.rc, 0);
    EXPECT_EQ(output.err, Lines{});
    // A run leaves its file open and writes no shutdown row by itself; that row comes with the
    // explicit call below.
    EXPECT_EQ(rows_of(path), (Lines{console_header, "T,iotally,sample,,,,"}));
    write_console_shutdown_row();
    write_console_shutdown_row();  // nothing open any more
    EXPECT_EQ(rows_of(path), (Lines{console_header, "T,iotally,sample,,,,", "T,iotally,shutdown,,,,"}));
}

TEST_F(ConsoleLog, ExistingHeaderIsKept) {
    const std::pair<std::string, Lines> cases[] = {
        {console_header + "\n", {console_header, "T,iotally,sample,,,,"}},
        {console_header + "\r\nold\n", {console_header + "\r", "old", "T,iotally,sample,,,,"}},
        {"", {console_header, "T,iotally,sample,,,,"}},
    };
    int n = 0;
    // The CRLF file keeps the "\r" on its header, while the new row ends in a plain line feed:
    // existing line ends are neither copied nor changed. An empty file is treated like a new one
    // and gets the header.
    for (const auto& [content, rows] : cases) {
        const std::string path = dir / ("kept" + std::to_string(n++) + ".csv");
        write_file(path, content);
        EXPECT_EQ(log_run(path).rc, 0);
        EXPECT_EQ(rows_of(path), rows) << content;
    }
}

TEST_F(ConsoleLog, DifferentHeaderIsRefusedAndUntouched) {
    // One trailing blank, the other log's header and an unrelated file: near misses are refused
    // just like foreign content.
    const std::string contents[] = {console_header + " \nrow\n", frame_header + "\n", "a,b\r\n"};
    for (const std::string& content : contents) {
        const std::string path = dir / "other.csv";
        write_file(path, content);
        const LogicOutput output = log_run(path);
        // The message quotes the line without its line end, so the CRLF of the third content must
        // not appear in it.
        const std::string line = content.substr(0, content.find_first_of("\r\n"));
        EXPECT_EQ(output.rc, 2);
        EXPECT_EQ(output.err, Lines{"iotally: error: logging file " + path + " exists with different header '" + line +
                                    "', expected '" + console_header + "'; refusing to append/truncate"});
        EXPECT_EQ(read_file(path), content);
    }
    const LogicOutput output = log_run(dir.path);
    EXPECT_EQ(output.err, Lines{"iotally: error: cannot open logging file " + dir.path});
    EXPECT_EQ(output.rc, 2);
}

// The refusal quotes what the file holds and goes to a terminal: an
// escape sequence, a C1 control or a mark in that line is cleaned as names
// are, for both logs.
TEST_F(ConsoleLog, ARefusedFirstLineIsQuotedClean) {
    const std::string path = dir / "hostile.csv";
    const std::string content =
        "\x1b[2J\x1b]0;PWNED\x07\xc2\x9b" "2J\xe2\x80\xae" "x\xff\x7f\tend\n" + console_header + "\n";
    write_file(path, content);
    // Piece by piece: ESC, BEL, the two-byte C1 control, the three-byte mark, the invalid 0xFF,
    // DEL and the tab give one "?" each. The valid header on the second line must not rescue the
    // file.
    const std::string quoted = "'?[2J?]0;PWNED??2J?x???end'";
    std::string error;
    EXPECT_FALSE(open_console_log(path, error));
    EXPECT_EQ(error, "iotally: error: logging file " + path + " exists with different header " + quoted +
                         ", expected '" + console_header + "'; refusing to append/truncate");
    // The same refusal from the other log, without the "iotally: error: " that open_console_log
    // puts in front.
    CsvLogger logger;
    EXPECT_FALSE(logger.open(path, "iotally", frame_columns, error));
    EXPECT_EQ(error, "logging file " + path + " exists with different header " + quoted + ", expected '" +
                         frame_header + "'; refusing to append/truncate");
    EXPECT_EQ(read_file(path), content);
}

// A last line without its line feed gets one before the first new row;
// glued onto it, the row would spoil the header and the next run would
// refuse the file for good. A file that ends in a line feed gets no
// empty line.
TEST_F(ConsoleLog, LastLineWithoutLineFeedGetsOne) {
    const std::string old_row = "2024-05-01T12:00:07Z,iotally,sample,,,,";
    // What two runs add, each a sample and its shutdown row, whatever the file held before.
    const Lines two_runs = {"T,iotally,sample,,,,", "T,iotally,shutdown,,,,", "T,iotally,sample,,,,",
                            "T,iotally,shutdown,,,,"};
    const std::pair<std::string, Lines> cases[] = {
        {console_header, {console_header}},
        {console_header + "\n" + old_row, {console_header, "T,iotally,sample,,,,"}},
        {console_header + "\r\n" + old_row + "\r", {console_header + "\r", "T,iotally,sample,,,,\r"}},
        {console_header + "\n", {console_header}},
    };
    int n = 0;
    for (const auto& [content, first_rows] : cases) {
        const std::string path = dir / ("glued" + std::to_string(n++) + ".csv");
        write_file(path, content);
        // The second run is the real proof: it has to accept the header that the first run
        // appended behind.
        for (int run = 0; run < 2; ++run) {
            const LogicOutput output = log_run(path);
            EXPECT_EQ(output.rc, 0) << content << " run " << run;
            EXPECT_EQ(output.err, Lines{}) << content << " run " << run;
            // Closes the log, so the next run opens the file anew and checks its header again.
            write_console_shutdown_row();
        }
        Lines rows = first_rows;
        rows.insert(rows.end(), two_runs.begin(), two_runs.end());
        EXPECT_EQ(rows_of(path), rows) << content;
        // Only the front of the file is compared, since rows were added behind it. Repairing the
        // last line must append and not rewrite.
        EXPECT_EQ(read_file(path).compare(0, content.size(), content), 0) << "the old bytes changed";
    }
}

// An option the driver refuses ends the run before it samples, so the log
// is neither made nor written.
TEST_F(ConsoleLog, OptionErrorWritesNoRow) {
    const std::string fresh = dir / "fresh.csv";
    const std::string kept = dir / "kept.csv";
    const std::string old = console_header + "\n2024-05-01T12:00:07Z,iotally,sample,,,,\n";
    write_file(kept, old);
    // The bad option comes after the log option as well as before it, with a fresh file and with
    // an existing one. A log opened while the options are still being read would show in the first
    // three runs.
    const std::vector<Lines> runs = {{"-n", "2", "--logging", fresh, "-q"}, {"--logging", fresh, "--bogus"},
                                     {"--logging", kept, "--bogus"}, {"--bogus", "--logging", kept}};
    for (const Lines& args : runs) {
        const LogicOutput output = run_logic(args, dir / "no-processes");
        EXPECT_EQ(output.rc, 2);
        // The bad option is the last argument, except in the fourth run, where the last one is the
        // path and the first one is bad.
        EXPECT_EQ(output.err, Lines{"iotally: unknown option " + (args.back() == kept ? args[0] : args.back())});
        // Had a run left a log open, this would add a row to it and the checks after the loop
        // would see it.
        write_console_shutdown_row();
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(read_file(kept), old);
}

TEST_F(ConsoleLog, SamePathTwiceThenAnotherPath) {
    const std::string first = dir / "first.csv";
    const std::string second = dir / "second.csv";
    log_run(first);
    // The same path again keeps the open log: a second sample follows directly, with no shutdown
    // row and no second header between them.
    log_run(first);
    EXPECT_EQ(rows_of(first), (Lines{console_header, "T,iotally,sample,,,,", "T,iotally,sample,,,,"}));
    log_run(second);
    // Opening another path ends the first log with its shutdown row, while the second is still
    // open and has none yet.
    EXPECT_EQ(rows_of(first),
              (Lines{console_header, "T,iotally,sample,,,,", "T,iotally,sample,,,,", "T,iotally,shutdown,,,,"}));
    EXPECT_EQ(rows_of(second), (Lines{console_header, "T,iotally,sample,,,,"}));
}

TEST_F(ConsoleLog, FileNamedLikeAnOptionGetsTheSample) {
    const std::filesystem::path before = std::filesystem::current_path();
    // The path must be exactly "--version", with no directory in front to hide the dashes, so the
    // run has to take place inside the directory.
    std::filesystem::current_path(dir.path);
    const LogicOutput output = run_logic({"--logging", "--version", "--interval", "0.01"}, dir.path);
    std::filesystem::current_path(before);
    EXPECT_EQ(output.rc, 0);
    EXPECT_EQ(output.out, "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.0s sample window\n");
    EXPECT_EQ(rows_of(dir / "--version"), (Lines{console_header, "T,iotally,sample,,,,"}));
}

// Runs body in a child that then ends through the normal exit path.
int in_child(const std::function<void()>& body) {
    std::fflush(nullptr);  // buffered test output would be written twice
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        // `std::exit` runs the exit handlers and the destructors of static objects, which is where
        // the shutdown rows come from; `_exit` would skip them.
        std::exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, so a crash is not mistaken for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ConsoleLog, ExitWritesOneShutdownRowPerFile) {
    const std::string a = dir / "a.csv";
    const std::string b = dir / "b.csv";
    EXPECT_EQ(in_child([&] {
                  // File a gets its shutdown row when b is opened, and b gets its own only at
                  // exit. A handler that also returned to a would give it a second one.
                  log_run(a);
                  log_run(b);
                  log_run(b);
              }),
              0);
    EXPECT_EQ(rows_of(a), (Lines{console_header, "T,iotally,sample,,,,", "T,iotally,shutdown,,,,"}));
    EXPECT_EQ(rows_of(b),
              (Lines{console_header, "T,iotally,sample,,,,", "T,iotally,sample,,,,", "T,iotally,shutdown,,,,"}));
}

TEST(FrameLog, RowsAndOneShutdown) {
    TempDir dir("iotally-csv");
    const std::string path = dir / "logs/frame.csv";
    CsvLogger logger;
    std::string error;
    ASSERT_TRUE(logger.open(path, "iotally", frame_columns, error)) << error;
    EXPECT_FALSE(logger.closed);
    {
        // Rows are written with log_mutex held by the caller; the shutdown calls below are made
        // after the guard has gone.
        std::lock_guard<std::mutex> lock(log_mutex);
        logger.write_row({"2048", "4096"}, "sample");
        // There are two columns: a single value is padded to "5,", and of three values the third
        // is dropped, so each row has as many fields as the header.
        logger.write_row({"5"}, "sample");
        logger.write_row({"1", "2", "3"}, "tick");
    }
    logger.write_shutdown();
    // The second call adds nothing, as the first has closed the file.
    logger.write_shutdown();
    logger.write_row({"9", "9"}, "sample");  // dropped: the file is closed
    EXPECT_TRUE(logger.closed);
    EXPECT_EQ(logger.fd, -1);
    EXPECT_EQ(rows_of(path), (Lines{frame_header, "T,iotally,sample,2048,4096", "T,iotally,sample,5,",
                                    "T,iotally,tick,1,2", "T,iotally,shutdown,,"}));
}

TEST(FrameLog, ExistingFiles) {
    TempDir dir("iotally-csv");
    // CRLF, LF and empty: the first two keep their header as it is, the empty file receives one.
    const std::string cases[] = {frame_header + "\r\n", frame_header + "\n", ""};
    for (const std::string& content : cases) {
        const std::string path = dir / "f.csv";
        write_file(path, content);
        {
            CsvLogger logger;
            std::string error;
            ASSERT_TRUE(logger.open(path, "iotally", frame_columns, error)) << error;
        }  // destruction writes the shutdown row of a file still open
        // Cut at the line feed only, so the CRLF header is expected back with its "\r".
        const std::string first = content.empty() ? frame_header : content.substr(0, content.find('\n'));
        EXPECT_EQ(rows_of(path), (Lines{first, "T,iotally,shutdown,,"})) << content;
    }
}

TEST(FrameLog, Refusals) {
    TempDir dir("iotally-csv");
    const std::string path = dir / "console.csv";
    const std::string content = console_header + "\nT,iotally,sample,,,,\n";
    write_file(path, content);
    CsvLogger logger;
    std::string error;
    EXPECT_FALSE(logger.open(path, "iotally", frame_columns, error));
    EXPECT_EQ(error, "logging file " + path + " exists with different header '" + console_header + "', expected '" +
                         frame_header + "'; refusing to append/truncate");
    EXPECT_EQ(read_file(path), content);
    // A refused open has still stored the name and the columns; only the descriptor shows that
    // nothing is open.
    EXPECT_EQ(logger.app, "iotally");
    EXPECT_EQ(logger.columns, frame_columns);
    EXPECT_FALSE(logger.open(dir.path, "iotally", frame_columns, error));
    EXPECT_EQ(error, "cannot open logging file " + dir.path + ": Is a directory");
    EXPECT_EQ(logger.fd, -1);
}

TEST(FrameLog, LastLineWithoutLineFeedGetsOne) {
    TempDir dir("iotally-csv");
    const std::string path = dir / "glued.csv";
    write_file(path, frame_header + "\n2024-05-01T12:00:07Z,iotally,sample,1,2");
    for (int run = 0; run < 2; ++run) {
        CsvLogger logger;
        std::string error;
        ASSERT_TRUE(logger.open(path, "iotally", frame_columns, error)) << error;
        // Declared after logger, so the guard is released first and the destructor writes its row
        // without the mutex being held here.
        std::lock_guard<std::mutex> lock(log_mutex);
        EXPECT_TRUE(logger.write_row({"3", "4"}, "sample"));
    }  // destruction writes the shutdown row
    EXPECT_EQ(rows_of(path), (Lines{frame_header, "T,iotally,sample,1,2", "T,iotally,sample,3,4",
                                    "T,iotally,shutdown,,", "T,iotally,sample,3,4", "T,iotally,shutdown,,"}));
}

// Neither log is opened through a link, as a pipe (which would block the
// open) or a device, nor under a path ending in "/": each is refused with
// its reason, and nothing planted changes.
TEST(LogFiles, OnlyARegularFileIsOpened) {
    // The alarm set next ends the process after 30 seconds if opening a pipe blocks, instead of
    // leaving the run hanging. It is cancelled after the loop.
    PlantedPaths planted;
    ::alarm(30);
    // Both logs must give the same reason for a path; the console message only adds its prefix.
    for (const PlantedPath& p : planted.paths) {
        std::string line;
        EXPECT_FALSE(open_console_log(p.path, line)) << p.kind;
        EXPECT_EQ(line, "iotally: error: cannot open logging file " + p.path + ": " + p.reason) << p.kind;
        EXPECT_TRUE(write_console_shutdown_row(line)) << "a console log was left open";
        CsvLogger logger;
        std::string error;
        EXPECT_FALSE(logger.open(p.path, "iotally", frame_columns, error)) << p.kind;
        EXPECT_EQ(error, "cannot open logging file " + p.path + ": " + p.reason) << p.kind;
        EXPECT_EQ(logger.fd, -1) << p.kind;
    }
    ::alarm(0);
    // Compared after all attempts, so damage done by either log to any planted path is caught
    // here.
    EXPECT_EQ(planted.changes(), "");
}

TEST(FrameLog, ThreadsShareTheLockedLog) {
    TempDir dir("iotally-csv");
    const std::string path = dir / "threads.csv";
    CsvLogger logger;
    std::string error;
    ASSERT_TRUE(logger.open(path, "iotally", frame_columns, error));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&logger, t] {
            for (int i = 0; i < 50; ++i) {
                // Taken anew for each row, so the four threads can interleave between rows but
                // never within one.
                std::lock_guard<std::mutex> lock(log_mutex);
                logger.write_row({std::to_string(t), std::to_string(i)}, "sample");
            }
        });
    for (std::thread& writer : writers) writer.join();
    logger.write_shutdown();
    const Lines rows = rows_of(path);
    // The header, 4 times 50 rows, and the shutdown row. A lost or split row changes the count.
    ASSERT_EQ(rows.size(), 1u + 200u + 1u);
    int per_thread[4] = {0, 0, 0, 0};
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
        const std::string& row = rows[i];
        ASSERT_EQ(row.rfind("T,iotally,sample,", 0), 0u) << row;
        // "T,iotally,sample," is 17 characters long, so index 17 holds the thread's digit, 18 the
        // comma, and the row's number starts at 19. In "T,iotally,sample,2,31" that is thread 2,
        // row 31.
        const int thread = row[17] - '0';
        // Checked before the digit is used as an index into per_thread.
        ASSERT_TRUE(thread >= 0 && thread < 4 && row[18] == ',') << row;
        EXPECT_EQ(row.substr(19), std::to_string(per_thread[thread]++)) << row;  // each thread's rows in order
    }
    EXPECT_EQ(rows.back(), "T,iotally,shutdown,,");
}

TEST(FrameLog, ProcessEndWritesTheShutdownRowOnce) {
    TempDir dir("iotally-csv");
    const std::string hooked = dir / "hooked.csv";
    EXPECT_EQ(in_child([&] {
                  std::string error;
                  // `_Exit` skips handlers and destructors, and the status 5 tells a failed open
                  // from the expected 0.
                  if (!frame_log.open(hooked, "iotally", frame_columns, error)) std::_Exit(5);
                  // Handlers registered during the run come before the destruction of statics that
                  // were built earlier. So the hook writes the row first, and the destructor finds
                  // the file closed and adds none.
                  std::atexit([] { frame_log.write_shutdown(); });
                  std::lock_guard<std::mutex> lock(log_mutex);
                  frame_log.write_row({"1", "2"}, "sample");
              }),
              0);
    EXPECT_EQ(rows_of(hooked), (Lines{frame_header, "T,iotally,sample,1,2", "T,iotally,shutdown,,"}));
    // Without the hook, the instance's destruction at exit writes the row.
    const std::string bare = dir / "bare.csv";
    // A new child starts from the parent's frame_log, which was never opened there; the first
    // child's log and its hook do not carry over.
    EXPECT_EQ(in_child([&] {
                  std::string error;
                  if (!frame_log.open(bare, "iotally", frame_columns, error)) std::_Exit(5);
              }),
              0);
    EXPECT_EQ(rows_of(bare), (Lines{frame_header, "T,iotally,shutdown,,"}));
}

// A frame log of exactly `size` bytes: the header, then old rows.
std::string frame_log_of_size(std::size_t size) {
    return log_of_size(frame_header, "2024-05-01T12:00:07Z,iotally,sample,1,2\n", size, '9');
}

TEST(FrameLog, FullFileSystemLosesNoRowAndRecovers) {
    ScratchTmpfs fs(64 * 1024);
    IOTALLY_REQUIRE_TMPFS(fs);
    // tmpfs hands out space in whole pages, so the room left in a file's last page stays usable
    // even when the file system is full.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::string path = fs / "frame.csv";
    // Ten bytes left in the file's last page: a row fits only in part.
    const std::string old = frame_log_of_size(page - 10);
    write_file(path, old);
    CsvLogger logger;
    std::string error;
    ASSERT_TRUE(logger.open(path, "iotally", frame_columns, error)) << error;
    ASSERT_TRUE(fs.fill());
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        // A row that fits only in part counts as not written, and last_error then holds the
        // message for the caller.
        EXPECT_FALSE(logger.write_row({"10", "20"}, "sample"));
        EXPECT_EQ(logger.last_error, "cannot write logging file " + path + ": No space left on device");
        EXPECT_FALSE(logger.write_row({"11", "21"}, "sample"));
    }
    // The ten bytes that did fit must be gone again; a fragment left there would be glued to the
    // next row.
    EXPECT_EQ(read_file(path), old);
    // A new log on the full disk cannot even take its header.
    CsvLogger fresh;
    EXPECT_FALSE(fresh.open(fs / "new.csv", "iotally", frame_columns, error));
    EXPECT_EQ(error, "cannot write logging file " + fs / "new.csv" + ": No space left on device");
    // The file has been created but holds no part of a header. Being empty, it can be taken up by
    // a later open like a new file.
    EXPECT_EQ(read_file(fs / "new.csv"), "");
    EXPECT_EQ(fresh.fd, -1);
    fs.release();
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        // The same logger goes on without a new open: a failed write leaves its file open.
        EXPECT_TRUE(logger.write_row({"12", "22"}, "sample"));
    }
    EXPECT_TRUE(logger.write_shutdown());
    const Lines rows = rows_of(path);
    // Guards the step back by two rows below.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(read_file(path).compare(0, old.size(), old), 0);
    // Both rows stand whole on lines of their own, so the failed writes left nothing that runs
    // into them.
    EXPECT_EQ(Lines(rows.end() - 2, rows.end()), (Lines{"T,iotally,sample,12,22", "T,iotally,shutdown,,"}));
}

}  // namespace
