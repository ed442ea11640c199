// SPDX-License-Identifier: MIT
#pragma once
// Thousands of idle processes for a test or a benchmark, held by the
// idle_processes helper program: started here, and always ended and reaped
// when the holder goes, also when the caller is killed (the helper sees its
// standard input close).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

struct IdleProcesses {
    pid_t helper = -1;
    int hold = -1;       // the helper's standard input
    pid_t last_pid = 0;  // the last child started, 0 when none started

    // Each process runs `threads` threads, all idle.
    IdleProcesses(const std::string& helper_path, long count, long threads = 1) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const std::string count_text = std::to_string(count);
        const std::string threads_text = std::to_string(threads);
        helper = ::fork();
        if (helper == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(helper_path.c_str(), helper_path.c_str(), count_text.c_str(), threads_text.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        hold = in[1];
        wait_ready(out[0]);
        ::close(out[0]);
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;
    ~IdleProcesses() {
        if (hold >= 0) ::close(hold);
        if (helper > 0) ::waitpid(helper, nullptr, 0);
    }

    bool ready() const { return last_pid > 0; }

private:
    void wait_ready(int fd) {
        char line[64] = {};
        std::size_t length = 0;
        // One line; the helper keeps its output open while it runs.
        while (length + 1 < sizeof line && !std::memchr(line, '\n', length)) {
            const ssize_t got = ::read(fd, line + length, sizeof line - 1 - length);
            if (got <= 0) break;
            length += static_cast<std::size_t>(got);
        }
        long pid = 0;
        if (std::sscanf(line, "ready %ld", &pid) == 1) last_pid = static_cast<pid_t>(pid);
    }
};

// One set of idle processes at a time, kept while consecutive callers (the
// benchmarks of one program) ask for the same count and threads; 0 ends
// the set.
inline void hold_idle_processes(const std::string& helper_path, int count, int threads = 1) {
    static std::unique_ptr<IdleProcesses> idle;
    static int held = 0;
    static int held_threads = 1;
    if (count == held && threads == held_threads) return;
    idle.reset();
    held = 0;
    held_threads = threads;
    if (count == 0) return;
    idle = std::make_unique<IdleProcesses>(helper_path, count, threads);
    if (!idle->ready()) std::fprintf(stderr, "could not start %d idle processes of %d threads\n", count, threads);
    held = count;
}
