// SPDX-License-Identifier: MIT
#pragma once
// A private tmux server with one window running a command, for tests that
// need to see what a real terminal shows: the screen as text, the
// alternate-screen and cursor state, keys typed, the window resized. The
// server lives in a temporary directory of its own and is always stopped;
// the command runs under a time limit, so the server also ends by itself
// if the test is killed.

#include <functional>
#include <string>
#include <vector>

struct TmuxSession {
    std::string dir;
    std::string socket;
    bool started = false;

    TmuxSession() = default;
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;
    ~TmuxSession();  // stops the server and removes the directory
};

// Starts the server with a columns x rows window running command through
// /bin/sh, given at most limit_seconds. False when tmux cannot start.
bool tmux_start(TmuxSession& session, const std::string& command, int columns, int rows,
                double limit_seconds = 60);

// Runs one tmux command against the server; its standard output.
std::string tmux_run(const TmuxSession& session, const std::vector<std::string>& args);

// The visible screen, one string per row, trailing blanks removed.
std::vector<std::string> tmux_screen(const TmuxSession& session);

// A format of the pane, e.g. "#{alternate_on}".
std::string tmux_format(const TmuxSession& session, const std::string& format);

// Polls the screen until done holds or the time is up; true when done.
bool tmux_wait(const TmuxSession& session, const std::function<bool(const std::vector<std::string>&)>& done,
               double timeout_seconds);
bool tmux_wait_format(const TmuxSession& session, const std::string& format, const std::string& value,
                      double timeout_seconds);

// Keys as tmux send-keys names them ("q", "C-z", "Enter"), or literal text.
void tmux_keys(const TmuxSession& session, const std::vector<std::string>& keys);
void tmux_text(const TmuxSession& session, const std::string& text);

// The window takes a new size; the program in it sees SIGWINCH.
void tmux_resize(const TmuxSession& session, int columns, int rows);

// The screen as one text, for failure messages.
std::string screen_text(const std::vector<std::string>& screen);
