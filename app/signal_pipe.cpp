// SPDX-License-Identifier: MIT
#include "app/signal_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

namespace {

// Carries signals from an asynchronous handler to ordinary code through one process-wide pipe.
// Opening saves each disposition it replaces in previous; on_signal then writes signal numbers
// that signal_pipe_take drains, and closing puts the saved dispositions back. Both descriptors are
// -1 while the pipe is closed.
int pipe_read = -1;
volatile sig_atomic_t pipe_write = -1;
std::vector<std::pair<int, struct sigaction>> previous;

void on_signal(int signal_number) {
    // The write may change errno while the interrupted code is still about to read it.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // The write end never blocks: with the pipe full the signal is already
    // waiting to be seen.
    [[maybe_unused]] const ssize_t wrote = ::write(pipe_write, &byte, 1);
    errno = saved_errno;
}

struct sigaction catching() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return action;
}

}  // namespace

bool signal_pipe_open(const std::vector<int>& signals) {
    // Reopening restores the old handlers first; otherwise on_signal itself would be saved as the
    // previous disposition.
    if (pipe_read >= 0) signal_pipe_close();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Both ends are stored before any handler is installed, so the first signal has a pipe to go
    // to.
    pipe_read = ends[0];
    pipe_write = ends[1];
    const struct sigaction action = catching();
    for (int signal_number : signals) {
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) != 0) continue;
        // The handler field counts as SIG_IGN only without SA_SIGINFO, which selects the other
        // handler member.
        if (before.sa_handler == SIG_IGN && !(before.sa_flags & SA_SIGINFO)) continue;
        previous.emplace_back(signal_number, before);
        ::sigaction(signal_number, &action, nullptr);
    }
    return true;
}

int signal_pipe_fd() { return pipe_read; }

std::vector<int> signal_pipe_take() {
    std::vector<int> arrived;
    if (pipe_read < 0) return arrived;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t got = ::read(pipe_read, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        // An empty pipe gives -1 with EAGAIN, which ends the loop.
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) arrived.push_back(bytes[i]);
    }
    return arrived;
}

void signal_pipe_close() {
    // Handlers go back before the pipe closes, so none writes to a closed or reused descriptor.
    for (const auto& [signal_number, action] : previous) ::sigaction(signal_number, &action, nullptr);
    previous.clear();
    if (pipe_read >= 0) {
        ::close(pipe_read);
        ::close(pipe_write);
    }
    pipe_read = -1;
    pipe_write = -1;
}

void stop_by_default_action(int signal_number) {
    struct sigaction ours {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, &ours);
    // The kernel stops the process before kill returns; SIGCONT lets it
    // return. In an orphaned process group the stop is discarded instead.
    ::kill(::getpid(), signal_number);
    ::sigaction(signal_number, &ours, nullptr);
}
