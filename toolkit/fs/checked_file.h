// SPDX-License-Identifier: MIT
#pragma once
// Output files opened once, never through a symbolic link, and only when
// they are regular files. A run as root must not write where a link that
// someone else planted points, nor hang on a pipe or write into a device.
//
// The path is first opened with O_PATH | O_NOFOLLOW, which neither follows
// a link at the last component nor opens a pipe or a device for real, and
// that descriptor's fstat decides. The file it names is then opened through
// /proc/self/fd/N, so what is written is exactly the inode that was
// checked; device and inode are compared once more to be sure. A missing
// file is created with O_CREAT | O_EXCL | O_NOFOLLOW, which fails rather
// than follow a link that appears meanwhile.
//
// Only the last component is held to this. Links among the parent
// directories are followed: they are the user's own choice of where the
// file goes, and whoever can change a directory of the path can change
// where it leads anyway.

#include <sys/types.h>

#include <string>

// errno values end at 4095 (the kernel's MAX_ERRNO), so this one cannot
// clash with them: the path exists but is not a regular file (a link, a
// device node, a pipe, a socket).
inline constexpr int kNotRegularFile = 4096;

// "Not a regular file" for kNotRegularFile, else the system's text.
std::string file_error_text(int error);

// What an existing path holds, checked without following a link at the
// last component and without opening it for real: 0 for a regular file,
// ENOENT when nothing is there, EISDIR for a directory, kNotRegularFile
// for anything else, or the errno of a failed look. dir_fd is a directory
// descriptor for a relative name (AT_FDCWD for the working directory).
int check_regular_entry(int dir_fd, const std::string& name);

struct CheckedFileOptions {
    int access = 0;             // O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND when wanted
    bool create = false;        // a missing file is made (mode and umask as for open(2))
    mode_t mode = 0666;
    bool make_parents = false;  // missing parent directories are created first
};

// An open regular file.
struct CheckedFile {
    int fd = -1;           // owned by the caller once the open succeeded
    bool created = false;  // the file did not exist and was made by this open
    int error = 0;         // errno of the failure, or kNotRegularFile
};

// Opens path for options.access as described above. A path ending in "/"
// is refused with EISDIR before anything, parent directories included, is
// created. The descriptor is close-on-exec.
CheckedFile open_checked_file(const std::string& path, const CheckedFileOptions& options);
