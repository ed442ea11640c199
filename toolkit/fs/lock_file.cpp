// SPDX-License-Identifier: MIT
#include "toolkit/fs/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "toolkit/fs/checked_file.h"

namespace {

// The holder writes its pid right after taking the lock; a reader that
// came in between sees an empty file for a moment. Tries 5 ms apart.
constexpr int kAttempts = 20;

void pause_briefly() {
    const timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// Returns 0 unless the text is a positive decimal number followed by a newline or the end:
// "4321\n" gives 4321, while "12x" and an empty file give 0.
pid_t pid_in(int fd) {
    char text[32] = {};
    // One byte short of the zeroed buffer, so strtol always meets a terminator.
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || (*end != '\n' && *end != '\0') || value <= 0) return 0;
    return static_cast<pid_t>(value);
}

// Retries while no pid can be read, for about 100 ms in all (20 pauses of 5 ms), then settles for
// 0.
pid_t holder_of(int fd) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const pid_t pid = pid_in(fd);
        if (pid > 0) return pid;
        pause_briefly();
    }
    return 0;
}

// A look by lock_is_held holds a shared lock for a moment: a few tries
// tell that from an owner.
bool take_exclusive(int fd) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) return false;
        pause_briefly();
    }
    // The last pause may have changed errno, which lock_take reads to tell a held lock from a
    // failure.
    errno = EWOULDBLOCK;
    return false;
}

bool write_pid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    // Emptied first, so a reader arriving between the two calls finds no pid and retries in
    // holder_of instead of taking the previous owner's.
    if (::ftruncate(fd, 0) != 0) return false;
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

LockOutcome lock_take(LockFile& lock, const std::string& path, pid_t& holder, int& error) {
    CheckedFileOptions options;
    options.access = O_RDWR;
    options.create = true;
    options.mode = 0644;
    const CheckedFile file = open_checked_file(path, options);
    if (file.fd < 0) {
        error = file.error;
        return LockOutcome::failed;
    }
    if (!take_exclusive(file.fd)) {
        error = errno;
        const bool busy = errno == EWOULDBLOCK;
        if (busy) holder = holder_of(file.fd);
        ::close(file.fd);
        return busy ? LockOutcome::held : LockOutcome::failed;
    }
    if (!write_pid(file.fd)) {
        error = errno;
        ::close(file.fd);
        return LockOutcome::failed;
    }
    // The descriptor stays open from here on, because closing it would drop the lock.
    lock.fd = file.fd;
    lock.path = path;
    return LockOutcome::taken;
}

bool lock_is_held(const std::string& path) {
    CheckedFileOptions options;
    options.access = O_RDONLY;
    const CheckedFile file = open_checked_file(path, options);
    if (file.fd < 0) return false;
    // A shared lock is refused only while an exclusive one exists, so simultaneous looks do not
    // report each other. One that is granted ends with the close below.
    const bool held = ::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(file.fd);
    return held;
}

void lock_release(LockFile& lock) {
    if (lock.fd >= 0) ::close(lock.fd);
    lock.fd = -1;
}
