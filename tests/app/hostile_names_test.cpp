// SPDX-License-Identifier: MIT
// Names a local user gives processes of their own to reach the terminal of
// whoever reads a report, through every output of the built program while
// those processes write to a disk: the one-shot report, the watch in a
// pipe, on a terminal without a usable type and in its full-screen view,
// CSV, JSON and Prometheus, the last one also as node_exporter serves it.
// No byte of any output may hold a control character (but the line feeds
// that end lines), a C1 control, an invalid byte or a bidirectional,
// zero-width or separator mark; each name must still come through, cleaned
// or escaped as its format says. Runs under tests/support/with-prometheus.py.

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/sampler/hostile_names.h"
#include "tests/sampler/monitoring_stack.h"
#include "tests/support/disk_writer.h"
#include "tests/support/http_get.h"
#include "tests/support/process_runner.h"
#include "tests/support/pty_session.h"

namespace {

// Python's strict decoder over the bytes, then every character it gives
// against the forbidden ranges; `allowed` lists the control characters the
// output may hold as hex ("0a" for line feeds). Empty when clean, else
// what was found first and where.
std::string forbidden_in(const std::string& bytes, const std::string& allowed) {
    ScratchFile file(bytes);
    const ProcessResult scan = run_process(
        {"/usr/bin/env", "python3", "-c",
         "import sys\n"
         "data = open(sys.argv[1], 'rb').read()\n"
         "allowed = set(bytes.fromhex(sys.argv[2]).decode())\n"
         "marks = {0x061C, 0x2028, 0x2029, 0xFEFF} | set(range(0x200B, 0x2010)) | set(range(0x202A, 0x202F))"
         " | set(range(0x2066, 0x206A))\n"
         "try:\n"
         "    text = data.decode('utf-8')\n"
         "except UnicodeDecodeError as error:\n"
         "    sys.exit(f'invalid UTF-8 at byte {error.start}: {data[error.start:error.start + 8]!r}')\n"
         "for at, char in enumerate(text):\n"
         "    code = ord(char)\n"
         "    if (code < 0x20 and char not in allowed) or 0x7F <= code <= 0x9F or code in marks:\n"
         "        sys.exit(f'U+{code:04X} at character {at}: {text[max(at - 30, 0):at + 30]!r}')\n",
         file.path, allowed});
    if (scan.exit_code == 0) return "";
    return scan.err.empty() ? "the scan failed" : scan.err;
}

// The writers, each named by its attack.
struct Writers {
    std::vector<HostileName> names = terminal_attacks();
    std::vector<std::unique_ptr<DiskWriter>> writers;
    Writers() {
        for (const HostileName& name : names) writers.push_back(std::make_unique<DiskWriter>(name.raw));
    }
    std::string pid(std::size_t i) const { return std::to_string(writers[i]->pid); }
};

ProcessResult run_iotally(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "QUARLE_THEME", "TERM"};
    options.timeout_seconds = 30.0;
    return run_process(iotally_argv(args), options);
}

std::vector<std::string> every_row(std::vector<std::string> args) {
    for (const char* arg : {"-n", "100000", "--interval", "0.5"}) args.emplace_back(arg);
    return args;
}

// The report row of pid as the text report writes it: the pid right-aligned
// in 6 columns, the name cut or padded to 18 bytes.
std::string row_start(const std::string& pid, const std::string& shown) {
    std::string start = std::string(pid.size() < 6 ? 6 - pid.size() : 0, ' ') + pid + " " + shown;
    if (shown.size() < 18) start += std::string(18 - shown.size(), ' ');
    return start + " R ";
}

void expect_rows(const std::string& out, const Writers& w) {
    for (std::size_t i = 0; i < w.names.size(); ++i)
        EXPECT_NE(out.find(row_start(w.pid(i), w.names[i].csv)), std::string::npos) << w.names[i].what << "\n" << out;
}

// pid -> field of one column, from read_back.py's lines.
std::string json_comm_of(const std::string& leaves, const std::string& pid) {
    const std::vector<std::string> lines = split_lines(leaves);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::size_t dot = lines[i].find(".pid int ");
        if (lines[i].rfind("processes.", 0) != 0 || dot == std::string::npos) continue;
        if (lines[i].substr(dot + 9) != pid) continue;
        const std::string comm = lines[i].substr(0, dot) + ".comm str ";
        if (lines[i + 1].rfind(comm, 0) == 0) return lines[i + 1].substr(comm.size());
    }
    return "(no row)";
}

std::string csv_comm_of(const std::string& records, const std::string& pid) {
    for (const std::string& record : split_lines(records)) {
        std::vector<std::string> fields;
        for (std::size_t at = 0; at <= record.size();) {
            const std::size_t end = std::min(record.find(' ', at), record.size());
            fields.push_back(record.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() == 11 && fields[1] == hex_of(pid)) return fields[2];
    }
    return "(no row)";
}

// The comm label of the write-rate series of pid, unescaped as the format
// says; labels in either order.
std::string label_of(const std::string& page, const std::string& pid) {
    const std::string metric = "\niotally_process_write_bytes_per_second{";
    for (std::size_t at = page.find(metric); at != std::string::npos; at = page.find(metric, at + 1)) {
        const std::size_t end = page.find('\n', at + 1);
        const std::string line = page.substr(at + 1, end - at - 1);
        if (line.find("pid=\"" + pid + "\"") == std::string::npos) continue;
        std::string value;
        for (std::size_t i = line.find("comm=\"") + 6; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) value += line[++i] == 'n' ? '\n' : line[i];
            else value += line[i];
        }
        return value;
    }
    return "(no series)";
}

void expect_labels(const std::string& page, const Writers& w) {
    for (std::size_t i = 0; i < w.names.size(); ++i)
        EXPECT_EQ(hex_of(label_of(page, w.pid(i))), hex_of(w.names[i].label)) << w.names[i].what;
}

// The view's row of pid: the pid right-aligned in 7 columns, and the name
// (c shows names instead of command lines) in its column.
void expect_view_rows(const std::string& out, const Writers& w) {
    for (std::size_t i = 0; i < w.names.size(); ++i) {
        const std::string pid = w.pid(i);
        const std::string start = "\n" + std::string(7 - pid.size(), ' ') + pid + " ";
        const std::size_t row = out.find(start);
        ASSERT_NE(row, std::string::npos) << w.names[i].what << "\n" << out;
        const std::string line = out.substr(row + 1, out.find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(" " + w.names[i].csv + " "), std::string::npos) << w.names[i].what << "\n" << line;
    }
}

// A watch run on a pseudo-terminal of TERM's type; what it wrote there.
// keys are typed at once, before the first report.
std::string on_terminal(const char* term, int rows, const std::string& keys = "") {
    PtyOptions options;
    options.rows = rows;
    options.columns = 120;
    options.set_env = {{"LANG", "C.UTF-8"}, {"TERM", term}};
    options.unset_env = {"DISPLAY", "LC_ALL", "LC_CTYPE", "QUARLE_THEME"};
    options.stderr_to_pipe = true;
    PtySession session;
    pty_start(session, iotally_argv(every_row({"--count", "1"})), options);
    if (!keys.empty()) pty_type(session, keys);
    EXPECT_EQ(pty_wait_exit(session, 30), 0) << term << ": " << session.err;
    return session.output;
}

// The terminal's line discipline ends each line with CR LF.
std::string without_carriage_returns(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

TEST(HostileNames, NoOutputCarriesAControlCharacterOrMark) {
    const std::string textfile_dir = harness_setting("IOTALLY_TEST_TEXTFILE_DIR");
    const std::string node_exporter = harness_setting("IOTALLY_TEST_NODE_EXPORTER");
    ASSERT_FALSE(textfile_dir.empty() || node_exporter.empty()) << "run this under tests/support/with-prometheus.py";
    const Writers w;
    ::usleep(200000);  // named and writing before the first reading

    struct Report {
        const char* what;
        std::vector<std::string> args;
    };
    for (const Report& report : {Report{"one-shot text", {}}, Report{"watch in a pipe", {"--count", "1"}}}) {
        SCOPED_TRACE(report.what);
        const ProcessResult r = run_iotally(every_row(report.args));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(forbidden_in(r.out, "0a"), "");
        expect_rows(r.out, w);
    }
    {
        SCOPED_TRACE("watch on a terminal of type dumb");
        const std::string out = without_carriage_returns(on_terminal("dumb", 24));
        EXPECT_EQ(forbidden_in(out, "0a"), "");
        expect_rows(out, w);
    }
    {
        // The view's own escape sequences and line ends are allowed; tall
        // enough for every row, names shown instead of command lines.
        SCOPED_TRACE("full-screen watch view");
        const std::string out = on_terminal("xterm", 1000, "c");
        EXPECT_EQ(forbidden_in(out, "0a0d1b"), "");
        expect_view_rows(without_carriage_returns(out), w);
    }
    {
        SCOPED_TRACE("csv");
        const ProcessResult r = run_iotally(every_row({"--format", "csv"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(forbidden_in(r.out, "0a"), "");
        const ProcessResult records = python_read_back("csv", r.out);
        ASSERT_EQ(records.exit_code, 0) << records.err;
        for (std::size_t i = 0; i < w.names.size(); ++i)
            EXPECT_EQ(csv_comm_of(records.out, w.pid(i)), hex_of(w.names[i].csv)) << w.names[i].what;
    }
    {
        // The bytes hold escapes only; a strict reader decodes the names.
        SCOPED_TRACE("json");
        const ProcessResult r = run_iotally(every_row({"--format", "json"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(forbidden_in(r.out, "0a"), "");
        const ProcessResult leaves = python_read_back("json", r.out);
        ASSERT_EQ(leaves.exit_code, 0) << leaves.err;
        for (std::size_t i = 0; i < w.names.size(); ++i)
            EXPECT_EQ(json_comm_of(leaves.out, w.pid(i)), hex_of(w.names[i].text)) << w.names[i].what;
    }
    {
        SCOPED_TRACE("prometheus");
        const ProcessResult r = run_iotally(every_row({"--format", "prometheus"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(forbidden_in(r.out, "0a"), "");
        const ProcessResult promtool = run_on_input({"promtool", "check", "metrics"}, r.out);
        EXPECT_EQ(promtool.exit_code, 0) << promtool.out << promtool.err;
        expect_labels("\n" + r.out, w);
    }
    {
        SCOPED_TRACE("prometheus served by node_exporter");
        const std::string path = textfile_dir + "/iotally.prom";
        const ProcessResult r = run_iotally(every_row({"--format", "prometheus", "--output", path}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string page;
        const bool served = poll_until(20, [&] {
            page = "\n" + http_get(node_exporter, "/metrics").body;
            return sample_value(page, "iotally_processes_sampled") > 0;
        });
        ASSERT_TRUE(served) << our_lines(page);
        EXPECT_EQ(sample_value(page, "node_textfile_scrape_error"), 0) << our_lines(page);
        EXPECT_EQ(forbidden_in(page, "0a"), "");
        expect_labels(page, w);
    }
}

}  // namespace
