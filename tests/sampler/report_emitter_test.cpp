// SPDX-License-Identifier: MIT
// Each report in the chosen form, to standard output or to a file that is
// replaced whole: the CSV header once per stream and at the top of every
// file, the file readable by all whatever the umask, and a failure that
// says which file and why and leaves no temporary behind.

#include "sampler/report_emitter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/csv_output.h"
#include "sampler/json_output.h"
#include "sampler/prometheus_output.h"
#include "tests/support/process_runner.h"

namespace {

// Sends fixture reports through emit_report and compares the bytes that come out, on the output
// string or in a file, with what the format writers produce for the same figures. The emitter
// keeps state between calls, so one emitter stands for one stream: the CSV header is due at its
// first report on standard output, but in every file it writes. The file tests work in a temporary
// directory and list it afterwards, which shows any stray file. This header is spelled out by
// hand, so a changed column fails here.
const std::string kCsvHeader =
    "time,pid,comm,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second"
    ",cancelled_write_bytes,cancelled_write_bytes_per_second,exited,io_wait\n";

// One process wrote everything and the disk wrote three times as much, so the two figures cannot
// be mistaken for each other. With a half-second window, 100 bytes make a rate of 200 per second.
Report figures_at(int64_t millis, uint64_t written) {
    Report figures;
    figures.time_millis = millis;
    figures.window_seconds = 0.5;
    figures.processes_listed = 3;
    figures.processes_sampled = 2;
    figures.disk_known = true;
    figures.disk_write_bytes = 3 * written;
    figures.rows = {{4242, "dd", 0, written}};
    return figures;
}

TEST(ReportFormatName, OnlyTheFourNames) {
    const std::pair<const char*, ReportFormat> valid[] = {
        {"text", ReportFormat::text},
        {"json", ReportFormat::json},
        {"csv", ReportFormat::csv},
        {"prometheus", ReportFormat::prometheus},
    };
    for (const auto& [name, want] : valid) {
        // Starts from a format other than the expected one, so a parse that returns true without
        // storing anything fails.
        ReportFormat format = want == ReportFormat::text ? ReportFormat::csv : ReportFormat::text;
        EXPECT_TRUE(parse_report_format(name, format)) << name;
        EXPECT_EQ(format, want) << name;
    }
    // Near misses: other case, a space or newline at either end, a shortened or lengthened name. A
    // refused name must also leave the caller's format as it was.
    for (const char* name : {"", "JSON", "json ", " csv", "prom", "prometheus=", "txt", "text\n"}) {
        ReportFormat format = ReportFormat::json;
        EXPECT_FALSE(parse_report_format(name, format)) << '[' << name << ']';
        EXPECT_EQ(format, ReportFormat::json) << "changed by '" << name << "'";
    }
}

// Three reports in a row, as a watch run emits them.
TEST(ReportEmitter, EachFormatToStandardOutput) {
    const Report reports[] = {figures_at(1797922252250, 100), figures_at(1797922252750, 200),
                                     figures_at(1797922253250, 300)};
    struct Case {
        ReportFormat format;
        // The writer for the format, called directly to build the expected text. For CSV it writes
        // rows without a header, hence the flag below.
        void (*append)(std::string&, const Report&);
        bool csv_header;
    };
    const Case cases[] = {
        {ReportFormat::json, append_json_report, false},
        {ReportFormat::csv, append_csv_rows, true},
        {ReportFormat::prometheus, append_prometheus_report, false},
    };
    for (const Case& c : cases) {
        // One emitter for all three reports: a new one per report would write the CSV header three
        // times.
        ReportEmitter emitter;
        emitter.format = c.format;
        // Text already in the output must survive, since reports are appended to it.
        std::string out = "before\n";
        std::string want = "before\n";
        if (c.csv_header) want += kCsvHeader;
        for (const Report& figures : reports) {
            std::string error;
            EXPECT_TRUE(emit_report(emitter, figures, "text report\n", out, error));
            EXPECT_EQ(error, "");
            c.append(want, figures);
        }
        EXPECT_EQ(out, want) << static_cast<int>(c.format);
    }
    // Text is the report as built, byte for byte.
    ReportEmitter text;
    // No format is set on this emitter: text is the default. The third argument is then copied out
    // and the figures do not show.
    std::string out, error;
    EXPECT_TRUE(emit_report(text, reports[0], "total disk I/O in sample: 0.0 B/s\n", out, error));
    EXPECT_TRUE(emit_report(text, reports[1], "# b\n", out, error));
    EXPECT_EQ(out, "total disk I/O in sample: 0.0 B/s\n# b\n");
}

TEST(ReportEmitter, FileReplacedByEveryReportWithItsOwnHeader) {
    TempDir dir("iotally-emit");
    // None of these directories exist yet; writing the report has to create them.
    const std::string path = dir.path + "/made/for/it/report.csv";
    ReportEmitter emitter;
    emitter.format = ReportFormat::csv;
    emitter.output_path = path;
    // The second round replaces the first file, so its content must be one header and the rows for
    // 200, with nothing left of the 100.
    for (const uint64_t written : {100u, 200u}) {
        std::string out, error;
        const Report figures = figures_at(1797922252250, written);
        ASSERT_TRUE(emit_report(emitter, figures, "text\n", out, error)) << error;
        EXPECT_EQ(out, "") << "a report for the file went to standard output";
        std::string want = kCsvHeader;
        append_csv_rows(want, figures);
        EXPECT_EQ(read_file(path), want);
        // A temporary file left beside the report would show up as a second name.
        EXPECT_EQ(names_in(dir.path + "/made/for/it"), std::set<std::string>{"report.csv"});
    }
}

TEST(ReportEmitter, FileReadableByAllWhateverTheUmask) {
    TempDir dir("iotally-emit");
    // 0777 is the hardest case: a file created under it has no permission bits at all, so the mode
    // must be set explicitly after creation. The same path is rewritten under each mask.
    for (const mode_t mask : {0077, 0022, 0000, 0777}) {
        const std::string path = dir.path + "/iotally.prom";
        // The umask belongs to the whole process. It is put back before any assertion, because a
        // failing ASSERT returns at once and would leave the mask to later tests.
        const mode_t old = ::umask(mask);
        std::string error;
        const bool written = write_output_file(path, "x 1\n", error);
        ::umask(old);
        ASSERT_TRUE(written) << error;
        struct stat info{};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // 07777 keeps the set-id and sticky bits in the comparison, so those must be clear too.
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "umask " << std::oct << mask;
    }
}

TEST(ReportEmitter, FailureNamesTheFileAndLeavesNoTemporary) {
    TempDir dir("iotally-emit");
    write_file(dir.path + "/plain", "a file, not a directory\n");
    ::mkdir((dir.path + "/taken").c_str(), 0755);
    // The target is relative to the link's own directory, so the link does lead to a regular file.
    // It must be refused all the same: the link itself is what counts.
    ASSERT_EQ(::symlink("plain", (dir.path + "/link").c_str()), 0);
    ::mkfifo((dir.path + "/fifo").c_str(), 0644);
    struct Case {
        std::string path;
        std::string reason;
    };
    // In the second case the parent directory is missing as well, and creating it fails because
    // plain is a file. The FIFO has no reader, so a plain blocking open for writing would hang
    // there.
    const Case cases[] = {
        {dir.path + "/plain/iotally.prom", "Not a directory"},
        {dir.path + "/plain/deeper/iotally.prom", "Not a directory"},
        {dir.path + "/taken", "Is a directory"},
        {dir.path + "/link", "Not a regular file"},
        {dir.path + "/fifo", "Not a regular file"},
    };
    for (const Case& c : cases) {
        std::string out = "kept\n", error;
        ReportEmitter emitter;
        emitter.format = ReportFormat::json;
        emitter.output_path = c.path;
        EXPECT_FALSE(emit_report(emitter, figures_at(0, 1), "", out, error));
        EXPECT_EQ(error, "iotally: error: cannot write output file " + c.path + ": " + c.reason);
        EXPECT_EQ(out, "kept\n");
        // The same four names after every case: no temporary and no half-made directory. The next
        // line looks inside taken, where a temporary could also end up.
        EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"fifo", "link", "plain", "taken"}));
        EXPECT_TRUE(names_in(dir.path + "/taken").empty());
    }
    EXPECT_EQ(read_file(dir.path + "/plain"), "a file, not a directory\n");
    struct stat info{};
    // lstat looks at the link itself; stat would follow it and hide that it had been replaced by a
    // file.
    EXPECT_TRUE(::lstat((dir.path + "/link").c_str(), &info) == 0 && S_ISLNK(info.st_mode));
}

}  // namespace
