// SPDX-License-Identifier: MIT
#include "sampler/task_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sampler/proc_reader.h"
#include "sampler/saturating.h"

namespace {

// Counts a process's threads and sums their I/O counters, by paths relative to a directory
// descriptor. Counting takes the link count of the task directory, by descriptor or by path, and
// lists nothing. Summing lists that directory, opens each other thread's io file in turn and adds
// its counters with saturation. Threads may end between these steps, so a file that fails to open
// or read is passed over.
void add_values(ProcIoValues& into, const ProcIoValues& more) {
    into.read_bytes = add_saturating(into.read_bytes, more.read_bytes);
    into.write_bytes = add_saturating(into.write_bytes, more.write_bytes);
    into.cancelled_write_bytes = add_saturating(into.cancelled_write_bytes, more.cancelled_write_bytes);
}

int threads_of(const struct stat& info) {
    // Five links mean three threads. The early return keeps the subtraction from wrapping, as
    // nlink_t is unsigned.
    if (info.st_nlink <= 2) return 0;
    const nlink_t threads = info.st_nlink - 2;
    return threads > static_cast<nlink_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(threads);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int open_task_dir(int dir_fd, int32_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/task", static_cast<int>(pid));
    return ::openat(dir_fd, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int thread_count(int task_fd) {
    struct stat info{};
    if (::fstat(task_fd, &info) != 0) return -1;
    return threads_of(info);
}

int thread_count_at(int dir_fd, int32_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/task", static_cast<int>(pid));
    struct stat info{};
    if (::fstatat(dir_fd, path, &info, 0) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return threads_of(info);
}

int open_thread_io(int dir_fd, int32_t pid, int32_t tid) {
    char path[48];
    std::snprintf(path, sizeof path, "%d/task/%d/io", static_cast<int>(pid), static_cast<int>(tid));
    return ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
}

// Adds to sum without clearing it, so the caller sets the starting value; a false return leaves it
// untouched.
bool read_other_threads(int dir_fd, int32_t pid, int32_t except, ProcIoValues& sum) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/task", static_cast<int>(pid));
    const int task_fd = ::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (task_fd < 0) return false;
    // On success the stream owns task_fd and closedir closes it; on failure it is still ours to
    // close.
    DIR* dir = ::fdopendir(task_fd);
    if (dir == nullptr) {
        ::close(task_fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_digit(entry->d_name[0]) || std::atoi(entry->d_name) == except) continue;
        // A name of up to 255 bytes plus "/io" and the NUL takes 259, so nothing is cut off.
        char leaf[300];
        std::snprintf(leaf, sizeof leaf, "%s/io", entry->d_name);
        const int fd = ::openat(::dirfd(dir), leaf, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ProcIoValues thread;
        if (read_io_counters(fd, thread)) add_values(sum, thread);
        ::close(fd);
    }
    ::closedir(dir);
    return true;
}
