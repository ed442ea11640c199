// SPDX-License-Identifier: MIT
#pragma once
// A child process on a fresh pseudo-terminal of its own, as a terminal
// emulator would start it: a new session with the terminal as controlling
// terminal and standard input, output and error. The test keeps both
// sides, so it can type, resize, read what was written and look at the
// terminal's mode after the child has gone.

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PtyOptions {
    int rows = 24;
    int columns = 80;
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    bool stdin_from_null = false;  // standard input not a terminal
    bool stderr_to_pipe = false;   // standard error apart from the screen
    std::function<void()> before_exec;  // runs in the child, last
};

struct PtySession {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;
    int err_fd = -1;     // read end of standard error, when apart
    std::string output;  // every byte the child wrote to the terminal so far
    std::string err;
    termios initial{};   // the mode the child started with
    int exit_code = -1;  // exit status, or 128 + signal when killed
    bool exited = false;

    PtySession() = default;
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    ~PtySession();  // kills a child still running, reaps it, closes both sides
};

// Starts argv on a new terminal; body instead of argv runs a function in
// the forked child and exits with its result.
void pty_start(PtySession& session, const std::vector<std::string>& argv, const PtyOptions& options = {});
void pty_start(PtySession& session, const std::function<int()>& body, const PtyOptions& options = {});

// Reads until the output satisfies done or the time is up; true when done.
bool pty_read_until(PtySession& session, const std::function<bool(const std::string&)>& done,
                    double timeout_seconds);
bool pty_wait_for(PtySession& session, std::string_view text, double timeout_seconds);

// Bytes typed on the keyboard.
void pty_type(PtySession& session, std::string_view keys);

// The window size changes, as when a terminal window is resized: the
// kernel sends SIGWINCH to the foreground process group.
void pty_resize(PtySession& session, int rows, int columns);

// Reads until the child exits (killed after the timeout); its exit code.
int pty_wait_exit(PtySession& session, double timeout_seconds);

// True when the child stopped (job control) before the time was up.
bool pty_wait_stopped(PtySession& session, double timeout_seconds);

// The terminal's mode now.
termios pty_mode(const PtySession& session);

// Modes equal in every flag and control character.
bool same_mode(const termios& a, const termios& b);

// Occurrences of needle in haystack, and where the last one starts.
int count_of(const std::string& haystack, std::string_view needle);
std::size_t last_of(const std::string& haystack, std::string_view needle);
