// SPDX-License-Identifier: MIT
#pragma once
// One console run of a program, as the benchmarks take it: its output
// thrown away, no terminal, no display, and the CPU the kernel accounted
// to it.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

struct RunCost {
    double cpu_seconds = 0;  // user + system
    int exit_code = -1;
};

inline double cpu_seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline RunCost run_for_cost(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
        ::unsetenv("DISPLAY");
        ::unsetenv("TERM");
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    RunCost cost;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.cpu_seconds = cpu_seconds_of(usage.ru_utime) + cpu_seconds_of(usage.ru_stime);
    cost.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return cost;
}
