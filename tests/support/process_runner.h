// SPDX-License-Identifier: MIT
#pragma once
// Runs a program as a child process and collects what it printed, for tests
// where exit status and stream matter.

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int exit_code = -1;  // exit status, or 128 + signal when killed
    int term_signal = 0;  // the signal that ended it; 0 when it exited
    std::string out;
    std::string err;
    bool timed_out = false;
};

struct ProcessOptions {
    // Variables to set (name, value) and to remove (name) in the child.
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    std::string working_dir;
    double timeout_seconds = 60.0;
    // Given as the child's stdout instead of a collected pipe (then `out`
    // stays empty): /dev/full, a pipe nobody reads.
    int stdout_fd = -1;
    // When above 0, the child's soft and hard RLIMIT_NOFILE, as after
    // "ulimit -n N".
    long descriptor_limit = 0;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A started child whose streams are collected by wait_process.
struct RunningProcess {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

RunningProcess start_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
ProcessResult wait_process(RunningProcess& process, double timeout_seconds = 60.0);

// Runs body in a forked child, as a fresh process would, and returns the
// child's exit status (body's result), or -1 when it did not exit normally.
int run_in_child(const std::function<int()>& body);

// Path of the built program under test.
inline std::string iotally_binary() { return IOTALLY_BINARY; }

// The program under test followed by these arguments, ready to run.
inline std::vector<std::string> iotally_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{iotally_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A fresh empty directory under base, by default the system temporary
// directory.
std::string make_temp_dir(const std::string& prefix = "iotally-test", const std::string& base = "");

// A fresh temporary directory that goes away with all it holds when the
// test is done with it, also when a check failed on the way.
struct TempDir {
    explicit TempDir(const std::string& prefix = "iotally-test") : path(make_temp_dir(prefix)) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    const std::string path;
};

// The names a directory holds, without "." and "..".
std::set<std::string> names_in(const std::string& dir);

// Text cut at its newlines, which the lines leave out; a last line without
// one counts as well.
std::vector<std::string> split_lines(const std::string& text);

// Whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
