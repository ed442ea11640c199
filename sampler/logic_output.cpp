// SPDX-License-Identifier: MIT
#include "sampler/logic_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sampler/descriptor_limit.h"
#include "sampler/proc_sampler.h"
#include "sampler/report.h"
#include "toolkit/fs/checked_stdout.h"

// Turns what a command gathered into console output and builds several of the texts that go into
// it. Callers collect everything in a LogicOutput, and print_output then writes it in one go,
// flushing standard output before the first error line so the two keep that order on a shared
// terminal. The example report is not self-contained: it refills the shared sample_table, so
// whatever sample was there is gone afterwards.
void print_output(const LogicOutput& output) {
    stdout_write(output.out);
    stdout_flush();
    for (const std::string& line : output.err) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

std::string format_to_string(const char* format, ...) {
    char buffer[8192];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative count means the format could not be converted, and the buffer may then hold
    // nothing usable.
    if (written < 0) return {};
    return buffer;
}

std::string proc_failure_line(int error_code) {
    // The limit is what the user can change; the reader has already given
    // up every descriptor it could.
    if (error_code == EMFILE || error_code == ENFILE || error_code == ENOMEM)
        return format_to_string("iotally: error: out of file descriptors (limit %lld); raise it with ulimit -n",
                                raise_descriptor_limit(0));
    return format_to_string("iotally: /proc: %s", std::strerror(error_code));
}

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    // Blanks inside the text stay: for " a b\n", first is 1 and last is 3, so three characters, "a
    // b", remain.
    return std::string(text.substr(first, last - first + 1));
}

namespace {

struct ExampleProcess {
    int pid;
    const char* name;
    uint64_t read;
    uint64_t written;
};

constexpr ExampleProcess example_processes[] = {
    {1234, "postgres", 8388608, 2097152},
    {2345, "app-server", 1048576, 4194304},
    {3456, "systemd-journal", 0, 524288},
    {4567, "backup", 262144, 0},
};

}  // namespace

LogicOutput make_example_output() {
    // The table is shared, so rows left from an earlier sample would otherwise mix with the four
    // below.
    sample_table.clear();
    uint64_t total = 0;
    for (const ExampleProcess& example : example_processes) {
        append_record(SampleRecord{example.pid, example.name, example.read, example.written});
        total += example.read + example.written;
    }
    // Sorted before append_report, once every row is in; total is by then 16515072 bytes.
    sort_sample_table();
    LogicOutput output;
    append_report(output.out, 10, ReportWindow{1.0, 1.0}, total, false, 0);
    output.out += "example disk I/O, postgres busiest\n";
    return output;
}
