// SPDX-License-Identifier: MIT
#include "tests/support/disk_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// The same bytes rewritten in place and synced: each round dirties the
// pages again, so the file stays small while the writes keep counting.
[[noreturn]] void write_forever(const std::string& path, int chunk_bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(3);
    std::vector<char> block(static_cast<std::size_t>(chunk_bytes), 'w');
    for (;;) {
        if (::pwrite(fd, block.data(), block.size(), 0) < 0) ::_exit(4);
        ::fsync(fd);
        ::usleep(20000);
    }
}

}  // namespace

std::string disk_backed_temp_dir(const std::string& prefix) {
    std::string dir = make_temp_dir(prefix);
    struct statfs info{};
    if (::statfs(dir.c_str(), &info) == 0 && info.f_type == kTmpfsMagic) {
        ::rmdir(dir.c_str());
        // The working directory instead: under ctest the build tree, on a disk.
        dir = make_temp_dir(prefix, std::filesystem::current_path());
    }
    return dir;
}

DiskWriter::DiskWriter(const std::string& writer_name, int chunk_bytes)
    : dir(disk_backed_temp_dir("iotally-writer")), name(writer_name.substr(0, 15)) {
    const std::string path = dir + "/data";
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        // Ends with the test even if the test is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        write_forever(path, chunk_bytes);
    }
}

DiskWriter::~DiskWriter() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::unlink((dir + "/data").c_str());
    ::rmdir(dir.c_str());
}
