// SPDX-License-Identifier: MIT
#include "app/view_terminal.h"

#include <errno.h>
#include <signal.h>

#include <string_view>

#include "app/signal_pipe.h"

// Feeds typed bytes to the key decoder, at most 64 a call, and handles Ctrl-Z by leaving the
// terminal before the stop and entering it again afterwards.
bool read_typed_keys(const Terminal& terminal, KeyDecoder& decoder, std::vector<Key>& keys) {
    char bytes[64];
    const int got = terminal_read_keys(terminal, bytes, sizeof bytes);
    if (got > 0) decode_keys(decoder, std::string_view(bytes, static_cast<std::size_t>(got)), keys);
    // A result of 0 is the end of input; a negative one is tolerated only when no bytes were
    // ready.
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

bool suspend_view(Terminal& terminal) {
    terminal_leave(terminal);
    stop_by_default_action(SIGTSTP);
    return terminal_enter(terminal);
}
