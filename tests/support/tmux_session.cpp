// SPDX-License-Identifier: MIT
#include "tests/support/tmux_session.h"

#include <time.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/process_runner.h"

namespace {

// Drives a tmux server by running the tmux client once per operation. tmux_start must come first:
// it fills in the directory and socket that later commands reach the server through. Queries, keys
// and resizes go through tmux_run, and the two wait functions poll those queries until a monotonic
// deadline.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::string> tmux_argv(const TmuxSession& session, const std::vector<std::string>& args) {
    // The socket of its own keeps the session apart from a user's tmux server, and /dev/null as
    // configuration keeps personal settings out of the results.
    std::vector<std::string> argv = {"/usr/bin/tmux", "-S", session.socket, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProcessOptions bounded() {
    ProcessOptions options;
    options.timeout_seconds = 10;
    return options;
}

}  // namespace

TmuxSession::~TmuxSession() {
    // The server is stopped first because the client needs the socket inside dir. After a failed
    // start only the directory is removed.
    if (started) run_process(tmux_argv(*this, {"kill-server"}), bounded());
    if (!dir.empty()) run_process({"/bin/rm", "-rf", dir}, bounded());
}

bool tmux_start(TmuxSession& session, const std::string& command, int columns, int rows, double limit_seconds) {
    session.dir = make_temp_dir("iotally-tmux");
    session.socket = session.dir + "/socket";
    // exec puts timeout in the shell's place. The limit is cut to whole seconds, so 2.9 gives 2;
    // pass at least 1, since timeout takes 0 as no limit.
    const std::string limited = "exec timeout " + std::to_string(static_cast<int>(limit_seconds)) + " " + command;
    // The pane keeps its last screen after the command ends, for reading.
    const ProcessResult result = run_process(
        tmux_argv(session, {"start-server", ";", "set-option", "-g", "remain-on-exit", "on", ";", "new-session", "-d",
                            "-x", std::to_string(columns), "-y", std::to_string(rows), "/bin/sh", "-c", limited}),
        bounded());
    // This is the exit code of the tmux client: it tells that the session was made, not how the
    // command in it fares.
    session.started = result.exit_code == 0;
    return session.started;
}

std::string tmux_run(const TmuxSession& session, const std::vector<std::string>& args) {
    return run_process(tmux_argv(session, args), bounded()).out;
}

std::vector<std::string> tmux_screen(const TmuxSession& session) {
    std::istringstream text(tmux_run(session, {"capture-pane", "-p"}));
    std::vector<std::string> rows;
    for (std::string row; std::getline(text, row);) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        // A blank row stays as an empty string, so an index in rows is the line on the screen.
        rows.push_back(row);
    }
    return rows;
}

std::string tmux_format(const TmuxSession& session, const std::string& format) {
    std::string value = tmux_run(session, {"display-message", "-p", format});
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

bool tmux_wait(const TmuxSession& session, const std::function<bool(const std::vector<std::string>&)>& done,
               double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    for (;;) {
        // The condition is tested before the clock, so it is tried once even with a timeout of 0.
        if (done(tmux_screen(session))) return true;
        if (now_seconds() >= deadline) return false;
        ::usleep(50000);
    }
}

bool tmux_wait_format(const TmuxSession& session, const std::string& format, const std::string& value,
                      double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    for (;;) {
        // tmux_format strips trailing blanks and newlines, so a value that ends in a space can
        // never match.
        if (tmux_format(session, format) == value) return true;
        if (now_seconds() >= deadline) return false;
        ::usleep(50000);
    }
}

void tmux_keys(const TmuxSession& session, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux_run(session, args);
}

// With -l the text "Enter" types five letters; through tmux_keys it presses the key.
void tmux_text(const TmuxSession& session, const std::string& text) { tmux_run(session, {"send-keys", "-l", text}); }

void tmux_resize(const TmuxSession& session, int columns, int rows) {
    tmux_run(session, {"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string screen_text(const std::vector<std::string>& screen) {
    std::string text;
    for (const std::string& row : screen) text += row + "\n";
    return text;
}
