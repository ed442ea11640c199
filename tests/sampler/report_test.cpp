// SPDX-License-Identifier: MIT
#include "sampler/report.h"

#include <cstdio>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/logic_output.h"
#include "sampler/proc_sampler.h"
#include "tests/support/process_runner.h"

namespace {

constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

// Units step up by 1024 and stop at GB, so 2 << 40 bytes still reads 2048.0 GB/s. The unit is
// picked from the exact count, before rounding: 1048575 is one short of the MB step, stays in kB
// and rounds up to 1024.0 kB/s.
TEST(FormatRate, Ladder) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.0 B/s"},
        {1, "1.0 B/s"},
        {1023, "1023.0 B/s"},
        {1024, "1.0 kB/s"},
        {1536, "1.5 kB/s"},
        {1048575, "1024.0 kB/s"},
        {1048576, "1.0 MB/s"},
        {uint64_t{1} << 30, "1.0 GB/s"},
        {uint64_t{2} << 40, "2048.0 GB/s"},
        {max64, "17179869184.0 GB/s"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(format_rate(rate), text) << rate;
}

// The quotient is cut toward zero: 1000 bytes over 3 s give 333. C++ leaves the conversion of a
// double outside the range of uint64_t undefined, so the extremes need fixed results: too large or
// infinite gives max64, negative or NaN gives 0.
TEST(RateOf, DividesTruncatesAndSaturates) {
    struct Case {
        uint64_t bytes;
        double window;
        uint64_t rate;
    };
    const Case cases[] = {
        {1000, 1.0, 1000},
        {1000, 0.5, 2000},
        {1000, 3.0, 333},
        {0, 1e-300, 0},
        {1, 1e-300, max64},  // the quotient is far beyond 64 bits
        {max64, 0.5, max64},
        {5, 0.0, max64},
        {0, 0.0, 0},   // NaN quotient
        {5, -1.0, 0},  // negative quotient
        {5, std::numeric_limits<double>::quiet_NaN(), 0},
        {5, 1e308, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rate_of(c.bytes, c.window), c.rate) << c.bytes << " / " << c.window;
}

SampleRecord record_of(int pid, const char* name, uint64_t read_delta, uint64_t write_delta) {
    return SampleRecord{pid, name, read_delta, write_delta};
}

// append_report is not handed the records: it reads them from sample_table, which a test must fill
// before calling this. The string starts empty, so the result is the whole report.
std::string report(int top_n, ReportWindow window, uint64_t total, bool selftest = false, int sampled = 0) {
    std::string out;
    append_report(out, top_n, window, total, selftest, sampled);
    return out;
}

// A window that took as long as asked.
ReportWindow on_time(double seconds) { return {seconds, seconds}; }

TEST(Report, ExampleRecords) {
    // The busiest row sets the length of a full bar, 30 cells, and fractions of a cell are
    // dropped. Against the 10 MB/s of postgres, 5 MB/s fill 15 cells, 512 kB/s come to 1.5 and
    // fill one, and 256 kB/s come to 0.75 and fill none.
    const LogicOutput output = make_example_output();
    EXPECT_EQ(output.out,
              "total disk I/O in sample: 15.8 MB/s\n"
              "  1234 postgres           R   8.0 MB/s  W   2.0 MB/s |##############################|\n"
              "  2345 app-server         R   1.0 MB/s  W   4.0 MB/s |###############---------------|\n"
              "  3456 systemd-journal    R    0.0 B/s  W 512.0 kB/s |#-----------------------------|\n"
              "  4567 backup             R 256.0 kB/s  W    0.0 B/s |------------------------------|\n"
              "example disk I/O, postgres busiest\n");
    EXPECT_TRUE(output.err.empty());
    EXPECT_EQ(output.rc, 0);
}

TEST(Report, NoRows) {
    struct Case {
        const char* name;
        std::vector<SampleRecord> table;
        int top_n;
        uint64_t total;
        std::string expected;
    };
    // The sentence about no process goes with a total of 0, whatever top_n is. In the two cases
    // with a total of 10, top_n alone hides the row, and 10 bytes over 0.2 s read as 50.0 B/s.
    const std::vector<Case> cases = {
        {"empty table", {}, 10, 0,
         "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.2s sample window\n"},
        // Rows left out are not "no process": the total says what moved.
        {"top 0", {record_of(1, "a", 5, 5)}, 0, 10, "total disk I/O in sample: 50.0 B/s\n"},
        {"negative top", {record_of(1, "a", 5, 5)}, -3, 10, "total disk I/O in sample: 50.0 B/s\n"},
        {"top 0 of idle processes", {record_of(1, "a", 0, 0)}, 0, 0,
         "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.2s sample window\n"},
        {"top 0 of an empty table", {}, 0, 0,
         "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.2s sample window\n"},
        {"only idle processes", {record_of(1, "a", 0, 0), record_of(2, "b", 0, 0)}, 10, 0,
         "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.2s sample window\n"},
    };
    for (const Case& c : cases) {
        sample_table = c.table;
        EXPECT_EQ(report(c.top_n, on_time(0.2), c.total), c.expected) << c.name;
    }
    // sample_table outlives the loop and the test; the reports below expect no rows.
    sample_table.clear();
    // The largest window the driver takes is printed in full, not cut.
    const std::string huge = report(3, on_time(1e308), 0);
    // 1e308 has no exact double, so the digits printed after the leading 1 are not all zeros. That
    // is why the start and the end of the number are compared and not the whole text.
    const std::string tail = ".0s sample window\n";
    // The number alone has 309 digits before the point.
    EXPECT_GT(huge.size(), 340u);
    EXPECT_EQ(huge.substr(huge.size() - tail.size()), tail);
    EXPECT_EQ(huge.find("no process did disk I/O in the 1000000000"), huge.find('\n') + 1);
    // The selftest line comes last and repeats the total. Its process count is the argument, 42,
    // not the size of the table, which is empty here.
    EXPECT_EQ(report(5, on_time(0.2), 0, true, 42),
              "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.2s sample window\n"
              "selftest: ok (42 processes sampled, total 0.0 B/s)\n");
}

// The name field is 18 bytes, cut or padded on the right, of the cleaned
// name: a cut never splits a UTF-8 sequence (a space pads the byte it
// leaves), and a replaced character takes one byte, as it takes one cell.
TEST(Report, NameFieldIsCleanedAndCutBetweenCharacters) {
    const std::string e_acute = "\xC3\xA9";
    std::string nine_accents = "x";
    for (int i = 0; i < 9; ++i) nine_accents += e_acute;  // 19 bytes
    // The x and eight accents make 17 bytes. The ninth accent would need bytes 18 and 19, so it is
    // dropped whole and one space fills the field.
    const std::string eight_accents = nine_accents.substr(0, 17);
    const std::string emoji = "\xF0\x9F\x92\xBE";
    // Five emoji are 20 bytes, so four fit and two spaces follow. A control or direction override
    // becomes one question mark whatever its length, as does each stray byte of broken UTF-8. The
    // literals are split after an escape such as \x9B because a hex escape would otherwise swallow
    // the digit that follows.
    const std::pair<std::string, std::string> cases[] = {
        {"postgres", "postgres          "},
        {std::string(20, 'n'), std::string(18, 'n')},
        {nine_accents, eight_accents + " "},
        {emoji + emoji + emoji + emoji + emoji, emoji + emoji + emoji + emoji + "  "},
        {"c1 \xC2\x9B" "2J", "c1 ?2J            "},
        {"\xC2\x9D" "0;PWNED\xC2\x9C", "?0;PWNED?         "},
        {"rlo \xE2\x80\xAE" "cba", "rlo ?cba          "},
        {"bad\xFF\xC3", "bad??             "},
        {"line\nnew", "line?new          "},
    };
    for (const auto& [name, field] : cases) {
        // One written byte keeps the row from being idle, which would leave it out; as the sole
        // row it also gets a full bar.
        sample_table = {record_of(7, name.c_str(), 0, 1)};
        EXPECT_EQ(report(1, ReportWindow{1.0, 1.0}, 1),
                  "total disk I/O in sample: 1.0 B/s\n     7 " + field +
                      " R    0.0 B/s  W    1.0 B/s |##############################|\n")
            << name;
    }
    sample_table.clear();
}

// A process that ended keeps its row, marked: the first 9 bytes of its
// name (never half a character) and " (exited)", the field still 18 bytes.
TEST(Report, EndedProcessesAreMarkedInTheNameField) {
    const std::string emoji = "\xF0\x9F\x92\xBE";
    // The mark takes 9 of the 18 bytes, leaving 9 for the name. Two emoji use 8 of them and a
    // third would not fit, so 8 + 9 = 17 bytes and one space pads the rest. Cleaning comes first
    // here too: the escape byte counts as one question mark.
    const std::pair<std::string, std::string> cases[] = {
        {"dd", "dd (exited)       "},
        {"systemd-journald", "systemd-j (exited)"},
        {"ninechars", "ninechars (exited)"},
        {emoji + emoji + emoji, emoji + emoji + " (exited) "},
        {"esc\x1b[2Jx", "esc?[2Jx (exited) "},
    };
    for (const auto& [name, field] : cases) {
        // This test fills a Report by hand and goes through append_text_report, so sample_table
        // plays no part and the total must be set to match the rows.
        Report report;
        report.window_seconds = report.window_asked = 1.0;
        report.total = 2048;
        report.rows = {{4242, name, 0, 1024}, {17, "alive", 0, 1024}};
        // The second row stays unmarked, to show that the mark belongs to a row and not to the
        // report.
        report.rows[0].exited = true;
        std::string out;
        append_text_report(out, report);
        EXPECT_EQ(out, "total disk I/O in sample: 2.0 kB/s\n"
                       "  4242 " + field + " R    0.0 B/s  W   1.0 kB/s |##############################|\n"
                       "    17 alive              R    0.0 B/s  W   1.0 kB/s |##############################|\n")
            << name;
    }
}

TEST(Report, RowsBarsAndWidths) {
    sample_table = {
        record_of(1, "a-name-longer-than-eighteen", 3000, 0),
        record_of(1234567, "wide", 0, 1500),
        record_of(3, "tiny", 99, 0),  // under one thirtieth of the reference
        record_of(4, "idle", 0, 0),
        record_of(5, "not shown", 0, 0),
    };
    // Over 0.5 s the rates are twice the bytes: 3000 reads as 5.9 kB/s. The bar of the third row
    // is 99 / 3000 * 30 = 0.99 cells, so it stays empty. The idle fourth row gets no line although
    // four were asked for, and a pid of seven digits widens its line instead of being cut.
    EXPECT_EQ(report(4, on_time(0.5), 4599, true, 9),
              "total disk I/O in sample: 9.0 kB/s\n"
              "     1 a-name-longer-than R   5.9 kB/s  W    0.0 B/s |##############################|\n"
              "1234567 wide               R    0.0 B/s  W   2.9 kB/s |###############---------------|\n"
              "     3 tiny               R  198.0 B/s  W    0.0 B/s |------------------------------|\n"
              "selftest: ok (9 processes sampled, total 9.0 kB/s)\n");
}

TEST(Report, TopLimitsRowsButNotTheTotal) {
    sample_table = {record_of(1, "a", 10, 0), record_of(2, "b", 5, 0), record_of(3, "c", 1, 0)};
    // The total is passed in as 10 + 5 + 1, so hiding two rows leaves it unchanged.
    const std::string out = report(1, on_time(1.0), 16);
    EXPECT_EQ(out, "total disk I/O in sample: 16.0 B/s\n"
                   "     1 a                  R   10.0 B/s  W    0.0 B/s |##############################|\n");
}

// A window asked for as 1 s that lasted 4 s (the process was stopped in
// between): every rate is over the 4 s, the text names the 1 s asked for.
TEST(Report, RatesOverTheTimeThatPassedTheWindowAsAsked) {
    // Over 4 s, 4096 bytes read as 1.0 kB/s and 4000 as 1000.0 B/s, just under the kB step. The
    // bar of b is 4000 / 12288 * 30 = 9.8 cells, cut to 9.
    sample_table = {record_of(1, "a", 4096, 8192), record_of(2, "b", 0, 4000)};
    EXPECT_EQ(report(10, {1.0, 4.0}, 16288, true, 2),
              "total disk I/O in sample: 4.0 kB/s\n"
              "     1 a                  R   1.0 kB/s  W   2.0 kB/s |##############################|\n"
              "     2 b                  R    0.0 B/s  W 1000.0 B/s |#########---------------------|\n"
              "selftest: ok (2 processes sampled, total 4.0 kB/s)\n");
    // Shorter than asked as well: a window cut short reads faster.
    EXPECT_EQ(report(1, {1.0, 0.5}, 16288),
              "total disk I/O in sample: 31.8 kB/s\n"
              "     1 a                  R   8.0 kB/s  W  16.0 kB/s |##############################|\n");
    // With no rows left the report prints the window, and it must name the 0.5 s asked for, not
    // the 2.5 s measured.
    sample_table.clear();
    EXPECT_EQ(report(10, {0.5, 2.5}, 0),
              "total disk I/O in sample: 0.0 B/s\nno process did disk I/O in the 0.5s sample window\n");
}

TEST(Report, HostileNamesAndHugeCounts) {
    // The deltas of the first row add up to exactly max64, the largest sum that does not wrap.
    sample_table = {record_of(7, "\x1b]0;owned\x07", max64 - 1, 1), record_of(8, "half", max64 / 2, 0)};
    // Both rows saturate to the same rate, yet their bars differ, so bars must come from the byte
    // counts. max64 / 2 is rounded down, which puts the second bar just under 15 cells and gives
    // 14; in doubles both counts would round up and give 15.
    const std::string out = report(10, on_time(1e-300), max64);
    // ESC ] 0 ; text BEL sets the title of a terminal, so neither control byte may reach the
    // output.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_EQ(out,
              "total disk I/O in sample: 17179869184.0 GB/s\n"
              "     7 ?]0;owned?         R 17179869184.0 GB/s  W 17179869184.0 GB/s |##############################|\n"
              "     8 half               R 17179869184.0 GB/s  W    0.0 B/s |##############----------------|\n");
}

TEST(Usage, SixLines) {
    // Text already in the string has to survive, since append_usage adds to it.
    std::string out = "before\n";
    append_usage(out);
    EXPECT_EQ(out,
              "before\n"
              "iotally - processes doing the most disk I/O right now\n"
              "Usage: iotally [-n N] [--interval SEC] [--selftest]\n"
              "  -n N          show top N (default 10)\n"
              "  --interval SEC sampling interval (default 1.0)\n"
              "  --selftest    one 0.2s sample and exit 0\n"
              "  --help        show this help\n");
}

TEST(OutputHelpers, TrimAndFormat) {
    // Space, tab, CR and LF are stripped at both ends; vertical tab and form feed stay, and so do
    // blanks between words.
    const std::pair<const char*, const char*> trims[] = {
        {"  12  ", "12"}, {"\t\n\r \n", ""}, {"", ""}, {"a b", "a b"}, {"\r\nx\t", "x"}, {"\v1\f", "\v1\f"},
    };
    for (const auto& [in, out] : trims) EXPECT_EQ(trim_blanks(in), out) << in;
    EXPECT_EQ(format_to_string("%d-%s", 7, "x"), "7-x");
    const std::string long_text(9000, 'z');
    // Longer results are cut to 8191 bytes without any sign of it to the caller.
    EXPECT_EQ(format_to_string("%s", long_text.c_str()), long_text.substr(0, 8191));
}

TEST(OutputHelpers, PrintOutputWritesStdoutFirst) {
    const TempDir dir;
    const std::string path = dir.path + "/both";
    // Text still buffered from earlier output would otherwise be flushed into the file once the
    // descriptors are redirected.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1);
    const int saved_err = ::dup(2);
    // Both descriptors are made copies of this one, so they share a single file offset and the
    // file shows the order of the writes. Opening the path twice would let one stream overwrite
    // the other.
    std::FILE* sink = std::fopen(path.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    ::dup2(::fileno(sink), 1);
    ::dup2(::fileno(sink), 2);
    // Unflushed buffered stdout would land after the stderr lines.
    print_output(LogicOutput{"out line\nno newline", {"err one", "err two"}, 2});
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    std::fclose(sink);
    // Stdout text is written as it stands, with no newline added, while each stderr entry gets
    // one. The rc of 2 leaves no trace in the output.
    EXPECT_EQ(read_file(path), "out line\nno newlineerr one\nerr two\n");
    ::unlink(path.c_str());
}

}  // namespace
