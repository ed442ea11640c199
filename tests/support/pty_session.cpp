// SPDX-License-Identifier: MIT
#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Drives a child on a pseudo-terminal: start opens the terminal and forks, and the waiting
// functions poll the child's state or output against a monotonic deadline. They all pull bytes
// through drain, which appends to the session's output and err, so text read during one wait stays
// visible to the next. A session is started once, before any other call, and its exited flag
// records that the child has been reaped. The parent keeps the slave side open throughout, so the
// end of the child is learned from waitpid and not from an end of file on the master.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The child's side: a session of its own with the terminal as its
// controlling terminal on descriptors 0, 1 and 2.
void become_terminal_child(const PtySession& session, const PtyOptions& options, int err_write) {
    ::setsid();
    ::ioctl(session.slave, TIOCSCTTY, 0);
    ::dup2(session.slave, 0);
    ::dup2(session.slave, 1);
    ::dup2(err_write >= 0 ? err_write : session.slave, 2);
    // Only descriptor 0 changes; the terminal remains the controlling terminal, so its job control
    // and signals still reach the child.
    if (options.stdin_from_null) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
    }
    for (const std::string& name : options.unset_env) ::unsetenv(name.c_str());
    for (const auto& [name, value] : options.set_env) ::setenv(name.c_str(), value.c_str(), 1);
    // What a fresh login terminal hands a program: default dispositions.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) ::signal(s, SIG_DFL);
    // A blocked signal mask survives both fork and exec, so it is emptied here along with
    // resetting the dispositions.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Runs after the descriptors, environment and signals are set, so the hook sees and may alter
    // the state the program will start with.
    if (options.before_exec) options.before_exec();
}

void start(PtySession& session, const PtyOptions& options, const std::function<void()>& run_child) {
    // The size goes in with openpty, before the fork, so the child's first query already finds it.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (::openpty(&session.master, &session.slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(session.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(session.slave, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(session.slave, &session.initial);
    // Without stderr_to_pipe both ends stay -1: the child then puts standard error on the
    // terminal, and err_fd stays -1 so that drain polls the master alone.
    int err_pipe[2] = {-1, -1};
    if (options.stderr_to_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    session.pid = ::fork();
    if (session.pid < 0) throw std::runtime_error("fork failed");
    if (session.pid == 0) {
        become_terminal_child(session, options, err_pipe[1]);
        // Returns only when execv failed, which the exit code 127 then reports; the variant with a
        // body exits by itself.
        run_child();
        ::_exit(127);
    }
    // The child must hold the last write end, or drain would never see standard error finish.
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    session.err_fd = err_pipe[0];
}

// Whatever the child has written by now, without waiting.
void drain(PtySession& session, int wait_ms) {
    // Waits up to wait_ms for something to arrive, then does at most one read of 64 KiB for each
    // stream; callers loop to get more.
    pollfd fds[2] = {{session.master, POLLIN, 0}, {session.err_fd, POLLIN, 0}};
    const int count = session.err_fd >= 0 ? 2 : 1;
    if (::poll(fds, static_cast<nfds_t>(count), wait_ms) <= 0) return;
    std::string* sinks[2] = {&session.output, &session.err};
    for (int i = 0; i < count; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[65536];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) sinks[i]->append(buffer, static_cast<std::size_t>(got));
        else if (i == 1) {
            ::close(session.err_fd);
            // From here on drain polls the master alone, and the destructor does not close this
            // descriptor a second time.
            session.err_fd = -1;
        }
    }
}

void record_status(PtySession& session, int status) {
    session.exited = true;
    if (WIFEXITED(status)) session.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) session.exit_code = 128 + WTERMSIG(status);
}

}  // namespace

PtySession::~PtySession() {
    // Once the child is reaped its pid may belong to another process, so the kill depends on
    // exited.
    if (pid > 0 && !exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    for (int fd : {master, slave, err_fd})
        if (fd >= 0) ::close(fd);
}

void pty_start(PtySession& session, const std::vector<std::string>& argv, const PtyOptions& options) {
    start(session, options, [&argv] {
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
    });
}

void pty_start(PtySession& session, const std::function<int()>& body, const PtyOptions& options) {
    start(session, options, [&body] { ::_exit(body()); });
}

bool pty_read_until(PtySession& session, const std::function<bool(const std::string&)>& done,
                    double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    // done sees the whole output so far, earlier calls included, so old text can satisfy it at
    // once. It is tested before the deadline, so bytes from the last drain still count.
    while (!done(session.output)) {
        if (now_seconds() >= deadline) return false;
        drain(session, 20);
    }
    return true;
}

bool pty_wait_for(PtySession& session, std::string_view text, double timeout_seconds) {
    // Searching the collected output, not each read, finds text that arrived split over two reads.
    return pty_read_until(
        session, [text](const std::string& output) { return output.find(text) != std::string::npos; },
        timeout_seconds);
}

// The bytes pass through the terminal's line discipline as real keys do: 0x03 raises SIGINT when
// the mode has ISIG on and the usual interrupt character.
void pty_type(PtySession& session, std::string_view keys) {
    [[maybe_unused]] const ssize_t wrote = ::write(session.master, keys.data(), keys.size());
}

void pty_resize(PtySession& session, int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(session.master, TIOCSWINSZ, &size);
}

int pty_wait_exit(PtySession& session, double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    while (!session.exited) {
        int status = 0;
        // Checked before the deadline, so a child that has already ended keeps its real status
        // even with a timeout of 0.
        const pid_t got = ::waitpid(session.pid, &status, WNOHANG);
        if (got == session.pid) {
            record_status(session, status);
            break;
        }
        if (now_seconds() >= deadline) {
            ::kill(session.pid, SIGKILL);
            ::waitpid(session.pid, &status, 0);
            record_status(session, status);
            // Replaces the 137 that record_status derived from SIGKILL, so a timeout differs from
            // a child killed by someone else.
            session.exit_code = -1;
            break;
        }
        // Reading while waiting matters: a child blocked on a full terminal buffer would never
        // exit.
        drain(session, 20);
    }
    // The slave side stays open here, so what is left is read without
    // waiting for an end of file.
    for (int i = 0; i < 50; ++i) {
        const std::size_t before = session.output.size() + session.err.size();
        drain(session, 10);
        if (session.output.size() + session.err.size() == before) break;
    }
    return session.exit_code;
}

bool pty_wait_stopped(PtySession& session, double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    while (now_seconds() < deadline) {
        int status = 0;
        const pid_t got = ::waitpid(session.pid, &status, WNOHANG | WUNTRACED);
        if (got == session.pid && WIFSTOPPED(status)) return true;
        if (got == session.pid) {
            // This waitpid has reaped the child, so the status must be kept for a later
            // pty_wait_exit, which then skips its own wait.
            record_status(session, status);
            return false;
        }
        drain(session, 20);
    }
    return false;
}

termios pty_mode(const PtySession& session) {
    // Asked through the slave side the session holds open, so it also works after the child has
    // gone.
    termios mode{};
    ::tcgetattr(session.slave, &mode);
    return mode;
}

bool same_mode(const termios& a, const termios& b) {
    // Compares field by field, which leaves out the line discipline, the separate speed fields and
    // any padding.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

int count_of(const std::string& haystack, std::string_view needle) {
    int count = 0;
    // Moving on by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

// Gives npos when needle does not occur, so check for that before using it as a position.
std::size_t last_of(const std::string& haystack, std::string_view needle) { return haystack.rfind(needle); }
