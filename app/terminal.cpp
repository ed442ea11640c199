// SPDX-License-Identifier: MIT
#include "app/terminal.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <term.h>
// term.h names every capability as a macro; these two would replace the
// fields of the view's records.
#undef lines
#undef columns

namespace {

// What the fatal-signal handler writes and sets, filled before it is
// armed: it may not allocate or take locks.
struct FatalRestore {
    char bytes[256];
    std::size_t length = 0;
    int out_fd = -1;
    int mode_fd = -1;
    bool has_mode = false;
    termios mode{};
};

FatalRestore fatal_restore;
volatile sig_atomic_t fatal_restore_armed = 0;

// The signals whose default action ends the process with a core dump.
constexpr int fatal_signals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr int fatal_count = sizeof fatal_signals / sizeof fatal_signals[0];
struct sigaction fatal_previous[fatal_count];

// Retries interrupted and partial writes; false with errno on failure.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

void restore_now() {
    if (!fatal_restore_armed) return;
    fatal_restore_armed = 0;
    const int saved_errno = errno;
    write_all(fatal_restore.out_fd, fatal_restore.bytes, fatal_restore.length);
    if (fatal_restore.has_mode) ::tcsetattr(fatal_restore.mode_fd, TCSANOW, &fatal_restore.mode);
    errno = saved_errno;
}

// Gives the terminal back, then lets the signal take its course with the
// handling it had before: a fault returns and happens again, a sent
// signal is sent again.
void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
    restore_now();
    for (int i = 0; i < fatal_count; ++i)
        if (fatal_signals[i] == signal_number) ::sigaction(signal_number, &fatal_previous[i], nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal_number);
}

void arm_fatal_restore(const Terminal& terminal) {
    const std::string bytes = terminal.caps.show_cursor + terminal.caps.keypad_off + terminal.caps.leave_alternate;
    fatal_restore.length = std::min(bytes.size(), sizeof fatal_restore.bytes);
    std::memcpy(fatal_restore.bytes, bytes.data(), fatal_restore.length);
    fatal_restore.out_fd = terminal.out_fd;
    fatal_restore.mode_fd = terminal.mode_fd;
    fatal_restore.has_mode = terminal.mode_saved;
    fatal_restore.mode = terminal.saved;
    fatal_restore_armed = 1;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < fatal_count; ++i) {
        ::sigaction(fatal_signals[i], nullptr, &fatal_previous[i]);
        // A signal ignored when the program started stays ignored.
        if (fatal_previous[i].sa_handler != SIG_IGN) ::sigaction(fatal_signals[i], &action, nullptr);
    }
}

void disarm_fatal_restore() {
    fatal_restore_armed = 0;
    for (int i = 0; i < fatal_count; ++i) ::sigaction(fatal_signals[i], &fatal_previous[i], nullptr);
}

// tputs hands its output one byte at a time to a plain function.
std::string* tputs_target = nullptr;
int collect_byte(int byte) {
    tputs_target->push_back(static_cast<char>(byte));
    return byte;
}

// The capability expanded (cursor moves to row 0, column 0) with its
// padding; empty when the terminal lacks it.
std::string capability(const char* name, bool to_origin = false) {
    const char* text = ::tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return {};
    if (to_origin) text = ::tiparm(text, 0, 0);
    if (text == nullptr) return {};
    std::string expanded;
    tputs_target = &expanded;
    ::tputs(text, 1, collect_byte);
    tputs_target = nullptr;
    return expanded;
}

// A key's string as the terminal sends it: not expanded, no padding.
std::string key_string(const char* name) {
    const char* text = ::tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return {};
    return text;
}

int number(const char* name) {
    const int value = ::tigetnum(name);
    return value > 0 ? value : 0;
}

// The mode saved at the first entry is the one every exit restores: while
// the program was stopped, the shell may have put the view's mode back.
void set_view_mode(Terminal& terminal) {
    if (terminal.mode_fd < 0) return;
    if (!terminal.mode_saved) {
        if (::tcgetattr(terminal.mode_fd, &terminal.saved) != 0) return;
        terminal.mode_saved = true;
    }
    termios mode = terminal.saved;
    // One key at a time, never echoed; Ctrl-C, Ctrl-Z and Ctrl-\ still
    // signal. Without IXON a stray Ctrl-S cannot freeze the view's writes.
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_iflag &= static_cast<tcflag_t>(~IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(terminal.mode_fd, TCSANOW, &mode);
}

}  // namespace

bool wants_terminal_view(int out_fd, const char* term) {
    return ::isatty(out_fd) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool terminal_open(Terminal& terminal, int out_fd, int in_fd, const char* term, std::string& error) {
    int status = 0;
    if (::setupterm(term, out_fd, &status) != 0) {
        error = std::string("iotally: note: terminal type '") + term +
                "' is unknown to terminfo; the reports follow one another";
        return false;
    }
    terminal.out_fd = out_fd;
    terminal.in_fd = in_fd;
    terminal.keys = ::isatty(in_fd) == 1;
    terminal.mode_fd = terminal.keys ? in_fd : out_fd;
    TerminalCaps& caps = terminal.caps;
    caps.enter_alternate = capability("smcup");
    caps.leave_alternate = capability("rmcup");
    caps.hide_cursor = capability("civis");
    caps.show_cursor = capability("cnorm");
    // Without both halves of a pair, neither is used.
    if (caps.enter_alternate.empty() || caps.leave_alternate.empty()) caps.enter_alternate = caps.leave_alternate = "";
    if (caps.hide_cursor.empty() || caps.show_cursor.empty()) caps.hide_cursor = caps.show_cursor = "";
    caps.clear = capability("clear");
    caps.home = capability("cup", true);
    if (caps.home.empty()) caps.home = capability("home");
    caps.clear_to_eol = capability("el");
    caps.clear_to_eos = capability("ed");
    caps.last_cell_wraps = ::tigetflag("am") > 0 && ::tigetflag("xenl") <= 0;
    caps.keypad_on = capability("smkx");
    caps.keypad_off = capability("rmkx");
    if (caps.keypad_on.empty() || caps.keypad_off.empty()) caps.keypad_on = caps.keypad_off = "";
    caps.keys = {key_string("kcuu1"), key_string("kcud1"), key_string("kpp"),  key_string("knp"),
                 key_string("khome"), key_string("kend"),  key_string("kbs")};
    caps.lines = number("lines");
    caps.columns = number("cols");
    return true;
}

bool terminal_enter(Terminal& terminal) {
    if (terminal.active) return true;
    set_view_mode(terminal);
    terminal.active = true;
    terminal.needs_clear = true;
    arm_fatal_restore(terminal);
    const std::string bytes = terminal.caps.enter_alternate + terminal.caps.hide_cursor + terminal.caps.keypad_on;
    if (write_all(terminal.out_fd, bytes.data(), bytes.size())) return true;
    const int error = errno;
    terminal_leave(terminal);
    errno = error;
    return false;
}

void terminal_leave(Terminal& terminal) {
    if (!terminal.active) return;
    terminal.active = false;
    // On the main screen the last frame stays; the shell goes on below it.
    std::string bytes = terminal.caps.keypad_off;
    bytes += terminal.caps.enter_alternate.empty() ? "\r\n" : "";
    bytes += terminal.caps.show_cursor + terminal.caps.leave_alternate;
    write_all(terminal.out_fd, bytes.data(), bytes.size());
    // Keys typed for the view are dropped rather than left for the shell.
    if (terminal.mode_saved) ::tcsetattr(terminal.mode_fd, TCSAFLUSH, &terminal.saved);
    disarm_fatal_restore();
}

ScreenSize terminal_size(const Terminal& terminal) {
    winsize size{};
    if (::ioctl(terminal.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        return {size.ws_row, size.ws_col};
    if (terminal.caps.lines > 0 && terminal.caps.columns > 0) return {terminal.caps.lines, terminal.caps.columns};
    return {24, 80};
}

int terminal_usable_columns(const Terminal& terminal, int columns) {
    return terminal.caps.last_cell_wraps ? columns - 1 : columns;
}

bool terminal_draw(Terminal& terminal, const std::vector<std::string>& lines) {
    const TerminalCaps& caps = terminal.caps;
    // In place: home, each line then clear to its end, clear the rest.
    // Without those capabilities the whole screen is cleared each time.
    const bool in_place = !caps.home.empty() && !caps.clear_to_eol.empty() && !caps.clear_to_eos.empty();
    std::string frame;
    if (in_place) frame = terminal.needs_clear && !caps.clear.empty() ? caps.clear : caps.home;
    // A terminal that cannot even clear gets frames one after the other.
    else frame = caps.clear.empty() ? "\r\n" : caps.clear;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        frame += lines[i];
        if (in_place) frame += caps.clear_to_eol;
        if (i + 1 < lines.size()) frame += "\r\n";
    }
    if (in_place) frame += caps.clear_to_eos;
    terminal.needs_clear = false;
    return write_all(terminal.out_fd, frame.data(), frame.size());
}

int terminal_read_keys(const Terminal& terminal, char* buffer, int size) {
    for (;;) {
        const ssize_t got = ::read(terminal.in_fd, buffer, static_cast<std::size_t>(size));
        if (got < 0 && errno == EINTR) continue;
        return static_cast<int>(got);
    }
}
