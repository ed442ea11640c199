// SPDX-License-Identifier: MIT
#pragma once
// A kernel setting under /proc/sys changed for the run of a test or
// benchmark program and put back by a parent process on every way out: the
// program's work runs in a child, which dies with the parent, and the
// parent restores the old value once the child has ended, a crash
// included. A stop asked of the parent (SIGINT, SIGTERM, SIGHUP) goes on to
// the child and the parent still restores.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// The setting's value without its line feed; empty when it cannot be read.
inline std::string read_kernel_setting(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    std::string value(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// False, with errno, when the kernel refuses the value.
inline bool write_kernel_setting(const char* path, const std::string& value) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = value + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
}

namespace kernel_setting_detail {
inline volatile pid_t work_pid = 0;
inline void forward(int signal_number) { ::kill(work_pid, signal_number); }
}  // namespace kernel_setting_detail

// Runs work with the setting at value and returns its result (128 + the
// signal when it was killed). Where the setting cannot be read or written,
// refused says why and work runs as things are.
inline int with_kernel_setting(const char* path, const std::string& value, std::string& refused,
                               const std::function<int()>& work) {
    const std::string old = read_kernel_setting(path);
    if (old.empty()) {
        refused = std::string("no ") + path + " on this kernel";
        return work();
    }
    if (!write_kernel_setting(path, value)) {
        refused = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return work();
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        ::_exit(work());
    }
    kernel_setting_detail::work_pid = child;
    struct sigaction forward{};
    forward.sa_handler = kernel_setting_detail::forward;
    if (child > 0)
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &forward, nullptr);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!write_kernel_setting(path, old)) std::fprintf(stderr, "could not put %s back to %s\n", path, old.c_str());
    if (child < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
