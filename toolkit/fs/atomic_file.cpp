// SPDX-License-Identifier: MIT
#include "toolkit/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "toolkit/fs/checked_file.h"
#include "toolkit/fs/parent_dirs.h"

namespace {

// Temporaries to remove on the way out. A fixed table of fixed buffers, so
// that the removal needs no allocation and no lock: 0 free, 1 being
// filled, 2 holds a path.
constexpr int kSlots = 16;
char pending_paths[kSlots][PATH_MAX];
std::atomic<int> pending_state[kSlots];
std::atomic<bool> exit_hook_registered{false};

static_assert(std::atomic<int>::is_always_lock_free, "the table is read from signal handlers");

int claim_slot(const std::string& temp_path) {
    if (temp_path.size() >= PATH_MAX) return -1;  // open(2) refuses such a path anyway
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!pending_state[i].compare_exchange_strong(expected, 1)) continue;
        std::memcpy(pending_paths[i], temp_path.c_str(), temp_path.size() + 1);
        pending_state[i].store(2);
        return i;
    }
    return -1;  // a full table only loses the clean-up on abnormal exits
}

void release_slot(AtomicFile& file) {
    if (file.slot >= 0) pending_state[file.slot].store(0);
    file.slot = -1;
}

void register_exit_hook() {
    if (!exit_hook_registered.exchange(true)) std::atexit(remove_pending_temporaries);
}

std::string random_suffix() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): the clock and the pid still differ
        // between tries, and O_EXCL catches any clash.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += alphabet[b % (sizeof alphabet - 1)];
    return suffix;
}

// The directory part as written ("" for the working directory) and the
// last component.
void split_path(const std::string& path, std::string& dir, std::string& name) {
    const std::size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fail(AtomicFile& file, int error) {
    if (file.error == 0) file.error = error != 0 ? error : EIO;
    return false;
}

bool create_temporary(AtomicFile& file, const std::string& dir, const AtomicFileOptions& options) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.temp_name = "." + file.name + "." + random_suffix();
        file.temp_path = dir + file.temp_name;
        file.slot = claim_slot(file.temp_path);
        // The mode a plain create gives: the kernel takes the umask off.
        file.fd = ::openat(file.dir_fd, file.temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           options.mode);
        if (file.fd >= 0) return true;
        const int error = errno;
        release_slot(file);
        file.temp_path.clear();
        file.temp_name.clear();
        if (error != EEXIST) return fail(file, error);
    }
    return fail(file, EEXIST);
}

// The final path may be missing or a regular file; anything else is never
// replaced by the rename.
bool final_path_replaceable(AtomicFile& file) {
    const int error = check_regular_entry(file.dir_fd, file.name);
    return error == 0 || error == ENOENT || fail(file, error);
}

void close_directory(AtomicFile& file) {
    if (file.dir_fd >= 0) ::close(file.dir_fd);
    file.dir_fd = -1;
}

}  // namespace

AtomicFile::~AtomicFile() {
    if (fd >= 0 || dir_fd >= 0 || !temp_path.empty()) atomic_discard(*this);
}

bool atomic_open(AtomicFile& file, const std::string& path, const AtomicFileOptions& options) {
    atomic_discard(file);
    file.path = path;
    file.error = 0;
    file.sync = options.sync;
    const std::size_t slash = path.rfind('/');
    if (path.empty() || slash + 1 == path.size()) return fail(file, path.empty() ? ENOENT : EISDIR);
    register_exit_hook();
    if (options.make_parents) make_parent_dirs(path);
    std::string dir;
    split_path(path, dir, file.name);
    file.dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file.dir_fd < 0) return fail(file, errno);
    if (!final_path_replaceable(file) || !create_temporary(file, dir, options)) {
        close_directory(file);
        return false;
    }
    if (!options.apply_umask && ::fchmod(file.fd, options.mode) != 0) {
        const int error = errno;
        atomic_discard(file);
        return fail(file, error);
    }
    return true;
}

bool atomic_write(AtomicFile& file, const void* data, std::size_t size) {
    if (file.fd < 0 || file.error != 0) return fail(file, EBADF);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(file.fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(file, n < 0 ? errno : EIO);
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool atomic_commit(AtomicFile& file) {
    if (file.fd < 0 || file.error != 0) {
        const int error = file.error;
        atomic_discard(file);
        return fail(file, error != 0 ? error : EBADF);
    }
    // Late write errors (delayed allocation, EIO) show up at fsync or close.
    int error = 0;
    if (file.sync && ::fsync(file.fd) != 0) error = errno;
    if (::close(file.fd) != 0 && error == 0) error = errno;
    file.fd = -1;
    // Looked at again: the path may have changed while the bytes went out.
    if (error == 0 && !final_path_replaceable(file)) error = file.error;
    if (error == 0 && ::renameat(file.dir_fd, file.temp_name.c_str(), file.dir_fd, file.name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        file.error = 0;
        atomic_discard(file);
        return fail(file, error);
    }
    file.temp_path.clear();
    file.temp_name.clear();
    release_slot(file);
    close_directory(file);
    return true;
}

void atomic_discard(AtomicFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    if (!file.temp_name.empty()) ::unlinkat(file.dir_fd, file.temp_name.c_str(), 0);
    file.temp_path.clear();
    file.temp_name.clear();
    release_slot(file);
    close_directory(file);
}

bool atomic_replace(const std::string& path, const void* data, std::size_t size, const AtomicFileOptions& options,
                    int& error) {
    AtomicFile file;
    const bool ok = atomic_open(file, path, options) && atomic_write(file, data, size) && atomic_commit(file);
    error = ok ? 0 : file.error;
    if (!ok) atomic_discard(file);
    return ok;
}

void remove_pending_temporaries() {
    for (int i = 0; i < kSlots; ++i)
        if (pending_state[i].load() == 2) ::unlink(pending_paths[i]);
}
