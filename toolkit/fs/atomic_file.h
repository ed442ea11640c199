// SPDX-License-Identifier: MIT
#pragma once
// A file replaced as a whole or not at all: the bytes go to a uniquely
// named temporary file in the same directory, which is renamed over the
// final path once every write, the sync and the close have succeeded. A
// reader sees the old file or the new one, never half of one.
//
// Only a regular file is replaced. What the final path holds is looked at
// without following a link (see checked_file.h) when the replacement
// starts and again right before the rename: a link, a device node, a pipe
// or a directory there is refused (kNotRegularFile, EISDIR), absent is
// fine. The temporary is created with O_EXCL | O_NOFOLLOW and renamed with
// renameat, both relative to one descriptor of the parent directory, so
// the look, the create and the rename all happen in the same directory
// even if a link on the way is changed meanwhile.

#include <sys/types.h>

#include <cstddef>
#include <string>

struct AtomicFileOptions {
    mode_t mode = 0666;         // permission bits of the new file
    bool apply_umask = true;    // false: exactly `mode`, whatever the umask
    bool make_parents = false;  // create missing parent directories first
    bool sync = true;           // fsync before the rename, so a crash leaves the old or the new file
};

// One replacement in progress. The temporary is named "." + the final
// file name + "." + six random characters, so it is hidden and never ends
// in the final name's extension.
struct AtomicFile {
    int fd = -1;
    int dir_fd = -1;        // the parent directory, while the replacement is in progress
    std::string path;       // the final path
    std::string name;       // its last component, relative to dir_fd
    std::string temp_path;  // the temporary while it exists
    std::string temp_name;  // its last component
    int error = 0;          // errno of the first failure, or kNotRegularFile; later writes are refused
    int slot = -1;          // entry in the process-wide list of temporaries
    bool sync = true;       // from the options it was opened with

    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();  // a temporary still open is removed
};

// Creates the temporary beside path (O_EXCL). False with the error in
// error; a path ending in "/" is refused (EISDIR) before any parent
// directory is made.
bool atomic_open(AtomicFile& file, const std::string& path, const AtomicFileOptions& options = {});

// All bytes or a failure; short writes and EINTR are retried.
bool atomic_write(AtomicFile& file, const void* data, std::size_t size);

// Syncs (when asked), closes and renames over the final path. On any
// failure the temporary is removed and the final path is left as it was.
bool atomic_commit(AtomicFile& file);

// Closes and removes the temporary; the final path is not touched.
void atomic_discard(AtomicFile& file);

// The whole replacement in one call: open, write, commit.
bool atomic_replace(const std::string& path, const void* data, std::size_t size, const AtomicFileOptions& options,
                    int& error);

// Removes every temporary this process still has open. It only calls
// unlink(2) on paths stored beforehand, so it is safe in a signal handler
// and right before _exit. Normal process exit runs it on its own.
void remove_pending_temporaries();
