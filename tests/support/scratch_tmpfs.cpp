// SPDX-License-Identifier: MIT
#include "tests/support/scratch_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

// A private namespace once per process; mounts made after it stay inside.
bool enter_private_namespace(std::string& why_not) {
    // The statics make the first call decide for the whole process: -1 is untried, 0 failed, 1
    // done. Later calls repeat the stored answer and reason.
    static int result = -1;
    static std::string reason;
    if (result < 0) {
        // unshare refuses a process with more than one thread (EINVAL).
        if (::unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare: ") + std::strerror(errno);
            result = 0;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            // The process is already in its new namespace here, but mounts could still propagate
            // out of it, so this counts as failure too.
            reason = std::string("making mounts private: ") + std::strerror(errno);
            result = 0;
        } else {
            result = 1;
        }
    }
    why_not = reason;
    return result == 1;
}

}  // namespace

ScratchTmpfs::ScratchTmpfs(std::size_t bytes) {
    // path_ stays empty on this return, which tells the destructor that there is no directory to
    // remove.
    if (!enter_private_namespace(why_not_)) return;
    path_ = make_temp_dir("iotally-tmpfs");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // errno is read before rmdir, which could overwrite it.
        why_not_ = std::string("mount: ") + std::strerror(errno);
        ::rmdir(path_.c_str());
        return;
    }
    mounted_ = true;
}

ScratchTmpfs::~ScratchTmpfs() {
    // The mount has to go before rmdir, since a mount point cannot be removed. MNT_DETACH works
    // even while a file on it is open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
}

bool ScratchTmpfs::fill() {
    const int fd = ::open((*this / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(65536, 'f');
    int error = 0;
    // Large pieces first, then single bytes into the filler's last page.
    for (std::size_t piece : {block.size(), std::size_t{4096}, std::size_t{1}}) {
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), piece);
            if (n > 0) continue;
            // A write of 0 bytes sets no errno; EIO stands in for it and makes fill return false.
            error = n < 0 ? errno : EIO;
            break;
        }
    }
    ::close(fd);
    return error == ENOSPC;
}

void ScratchTmpfs::release() { ::unlink((*this / "filler").c_str()); }

std::string log_of_size(const std::string& header, const std::string& row, std::size_t size, char pad) {
    // With header "h", row "ab\n" and size 10, the text grows 2, 5, 8; then one pad character and
    // a newline make 10. row must not be empty, or the loop would not end.
    std::string text = header + "\n";
    while (text.size() + row.size() <= size) text += row;
    if (text.size() < size) text += std::string(size - text.size() - 1, pad) + "\n";
    return text;
}
