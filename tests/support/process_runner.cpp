// SPDX-License-Identifier: MIT
#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Starts child programs with prepared streams and environment, gathers what they print until both
// streams end or a deadline passes, and offers small helpers for temporary directories and files.
// run_process joins start_process, which forks and hands back the read ends of two pipes, with
// wait_process, which polls them, reaps the child and turns its wait status into a ProcessResult.
// Each started process therefore needs one wait_process call. Checked setup steps that fail in the
// child show up as exit codes 125, 126 and 127.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                             int out_w, int err_w) {
    // With stdout_fd given, out_w gets no copy and closes at exec, so the parent finds that pipe
    // at its end and out stays empty. dup2 clears close-on-exec on its copies, so 1 and 2 outlive
    // execv.
    dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_w, 1);
    dup2(err_w, 2);
    // The program starts as from a shell, whatever the test runner ignores.
    signal(SIGPIPE, SIG_DFL);
    int null_fd = open("/dev/null", O_RDONLY);
    // If descriptor 0 was closed before, open can return 0 itself; that one must stay open, hence
    // the test for above 0 when closing.
    if (null_fd >= 0) dup2(null_fd, 0);
    // Not handed on: a run with few descriptors counts every one.
    if (null_fd > 0) close(null_fd);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    if (options.descriptor_limit > 0) {
        // Only the standard three, as from a shell: one the test runner
        // left open would take a place under the limit.
        close_range(3, ~0U, 0);
        const rlim_t count = static_cast<rlim_t>(options.descriptor_limit);
        const rlimit limit{count, count};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    // execv wants a null-terminated array and does not search PATH, so argv[0] must be a path to
    // the program.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

}  // namespace

RunningProcess start_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_child(argv, options, out_pipe[1], err_pipe[1]);
    // While the parent held a write end, wait_process would never see an end of file on that pipe.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return RunningProcess{pid, out_pipe[0], err_pipe[0]};
}

ProcessResult wait_process(RunningProcess& process, double timeout_seconds) {
    ProcessResult result;
    const double deadline = now_seconds() + timeout_seconds;
    pollfd fds[2] = {{process.out_fd, POLLIN, 0}, {process.err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        double left = deadline - now_seconds();
        if (left <= 0) {
            kill(process.pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // The added millisecond rounds up: with 0.0004 s left the product truncates to 0, and poll
        // would return at once in a busy loop.
        int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // An end of file or a read error retires the stream. poll skips negative
                // descriptors, and the loop ends once both are gone.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    // A child killed at the deadline is reaped here too, giving exit_code 128 + 9 = 137 beside
    // timed_out.
    int status = 0;
    waitpid(process.pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
        result.exit_code = 128 + result.term_signal;
    }
    process.pid = -1;
    return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    RunningProcess process = start_process(argv, options);
    return wait_process(process, options.timeout_seconds);
}

int run_in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent. Only the low 8
    // bits of the result survive, so 256 comes back as 0.
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string make_temp_dir(const std::string& prefix, const std::string& base) {
    const char* tmpdir = getenv("TMPDIR");
    const std::string parent = !base.empty() ? base : tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable copy with its own terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::string(buffer.data());
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
