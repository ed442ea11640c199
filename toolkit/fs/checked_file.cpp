// SPDX-License-Identifier: MIT
#include "toolkit/fs/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolkit/fs/parent_dirs.h"

namespace {

// A file created between the look and the create is looked at again; past
// a few rounds someone is racing on purpose.
constexpr int kAttempts = 4;

int classify(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return 0;
    return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
}

CheckedFile failed(int error) {
    CheckedFile file;
    file.error = error;
    return file;
}

// Opens the inode behind an O_PATH descriptor for real, once it is known
// to be a regular file; path_fd is closed.
CheckedFile reopen_checked(int path_fd, int access) {
    struct stat checked{};
    int error = ::fstat(path_fd, &checked) == 0 ? classify(checked) : errno;
    int fd = -1;
    if (error == 0) {
        const std::string proc_path = "/proc/self/fd/" + std::to_string(path_fd);
        fd = ::open(proc_path.c_str(), (access & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) error = errno;
    }
    ::close(path_fd);
    if (error != 0) return failed(error);
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
        // Not what was checked: /proc is not the kernel's own here.
        ::close(fd);
        return failed(ESTALE);
    }
    CheckedFile file;
    file.fd = fd;
    return file;
}

}  // namespace

std::string file_error_text(int error) {
    return error == kNotRegularFile ? "Not a regular file" : std::strerror(error);
}

int check_regular_entry(int dir_fd, const std::string& name) {
    const int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info{};
    const int error = ::fstat(fd, &info) == 0 ? classify(info) : errno;
    ::close(fd);
    return error;
}

CheckedFile open_checked_file(const std::string& path, const CheckedFileOptions& options) {
    if (path.empty()) return failed(ENOENT);
    if (path.back() == '/') return failed(EISDIR);
    if (options.make_parents) make_parent_dirs(path);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // O_PATH opens neither a pipe (no blocking) nor a device for real.
        const int path_fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (path_fd >= 0) return reopen_checked(path_fd, options.access);
        if (errno != ENOENT || !options.create) return failed(errno);
        const int fd =
            ::open(path.c_str(), options.access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, options.mode);
        if (fd >= 0) {
            CheckedFile file;
            file.fd = fd;
            file.created = true;
            return file;
        }
        if (errno != EEXIST) return failed(errno);
    }
    return failed(EEXIST);
}
