// SPDX-License-Identifier: MIT
#pragma once
// The result of every logic command, and how a console run prints it.

#include <string>
#include <string_view>
#include <vector>

struct LogicOutput {
    std::string out;               // standard output, printed byte for byte
    std::vector<std::string> err;  // standard error lines, without newline
    int rc = 0;
};

// Writes out to stdout and flushes, then each err line plus "\n" to stderr.
// A failure on stdout is kept by checked_stdout for the caller to judge:
// a console run reports it, the window's terminal copy is best effort.
void print_output(const LogicOutput& output);

// printf-style formatting through an 8192-byte buffer (at most 8191 chars).
std::string format_to_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "iotally: /proc: REASON", the line of a sample whose /proc root could
// not be read, for the errno in error_code; for EMFILE, ENFILE and ENOMEM
// "iotally: error: out of file descriptors (limit N); raise it with
// ulimit -n", N the soft RLIMIT_NOFILE.
std::string proc_failure_line(int error_code);

// Drops leading and trailing spaces, tabs, CR and LF.
std::string trim_blanks(std::string_view text);

// The fixed example report of four made-up processes.
LogicOutput make_example_output();
