// SPDX-License-Identifier: MIT
#include "tests/support/disk_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

// Runs child processes that put a steady load on a disk. Each constructor makes a directory, forks
// a named child and sends it into an endless loop, while the parent goes on with the child's pid.
// Every loop works on the file data in that directory, and the destructor kills and reaps the
// child before it removes both. A loop ends by itself only on an error, with an exit code that
// tells which step failed.
constexpr long kTmpfsMagic = 0x01021994;

// The same bytes rewritten in place and synced: each round dirties the
// pages again, so the file stays small while the writes keep counting.
[[noreturn]] void write_forever(const std::string& path, int chunk_bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // _exit and not exit: the child is a copy of the test process and must not run its exit
    // handlers or flush its buffered output a second time.
    if (fd < 0) ::_exit(3);
    std::vector<char> block(static_cast<std::size_t>(chunk_bytes), 'w');
    for (;;) {
        if (::pwrite(fd, block.data(), block.size(), 0) < 0) ::_exit(4);
        ::fsync(fd);
        ::usleep(20000);
    }
}

double now_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Round n is due n chunks' worth of time after the start; a late round is
// not waited for.
[[noreturn]] void write_paced(const std::string& path, std::size_t chunk_bytes, double bytes_per_second,
                              std::atomic<unsigned long long>& synced) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(3);
    std::vector<char> chunk(chunk_bytes, 'p');
    const double start = now_seconds();
    for (unsigned long long n = 0;; ++n) {
        chunk[0] = static_cast<char>(n);  // new content each round
        if (::pwrite(fd, chunk.data(), chunk.size(), 0) != static_cast<ssize_t>(chunk.size())) ::_exit(4);
        if (::fdatasync(fd) != 0) ::_exit(5);
        // Counted after the sync, and only for a complete write, so the counter never runs ahead
        // of what was synced.
        synced.fetch_add(chunk.size());
        // Due times are counted from the start, not from the last round, so delays do not add up.
        // With 65536 bytes at 131072 a second, rounds end at 0.5 s, 1.0 s and so on; if the first
        // takes 0.8 s, the second starts at once and sleeps only up to 1.0 s.
        const double due = start + static_cast<double>(n + 1) * static_cast<double>(chunk_bytes) / bytes_per_second;
        const double ahead = due - now_seconds();
        if (ahead > 0) ::usleep(static_cast<useconds_t>(ahead * 1e6));
    }
}

[[noreturn]] void read_forever(const std::string& path, int chunk_bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(3);
    std::vector<char> block(static_cast<std::size_t>(chunk_bytes), 'r');
    // The sync has to come before the loop: POSIX_FADV_DONTNEED does not drop dirty pages.
    if (::pwrite(fd, block.data(), block.size(), 0) < 0 || ::fsync(fd) != 0) ::_exit(4);
    for (;;) {
        // Clean pages dropped from the cache are read from the disk again.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (::pread(fd, block.data(), block.size(), 0) < 0) ::_exit(5);
        ::usleep(20000);
    }
}

// 64 KiB blocks from an aligned buffer, rewritten in place, each when the
// schedule says: a steady rate however long a write takes.
[[noreturn]] void write_direct_forever(const std::string& path, long bytes_per_second, int uid) {
    // The group goes first, since after setuid the process may no longer change it. Both precede
    // the open, so the file belongs to that user.
    if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) ::_exit(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(3);
    constexpr std::size_t block = 64 * 1024;
    void* buffer = nullptr;
    if (::posix_memalign(&buffer, 4096, block) != 0) ::_exit(4);
    std::memset(buffer, 'd', block);
    // The time one block is worth: at 1048576 bytes a second, 62500000 ns or 16 blocks a second.
    // The rate must be above zero.
    const long long step_ns = static_cast<long long>(block) * 1000000000LL / bytes_per_second;
    timespec due{};
    ::clock_gettime(CLOCK_MONOTONIC, &due);
    for (long long n = 0;; ++n) {
        // Offsets cycle through 16 blocks, so the file stays within 1 MiB, and each is a multiple
        // of the block size, as O_DIRECT needs alignment.
        if (::pwrite(fd, buffer, block, static_cast<off_t>((n % 16) * block)) < 0) ::_exit(5);
        due.tv_nsec += step_ns;
        // tv_nsec must stay below one second for clock_nanosleep. A loop, because a step can be
        // longer than that: 16384 bytes a second gives 4 s.
        while (due.tv_nsec >= 1000000000L) {
            due.tv_nsec -= 1000000000L;
            ++due.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }
}

// A child that ends with the test even if the test is killed, named name.
pid_t fork_named(const std::string& name) {
    // Returns in both processes, with 0 in the child. The caller must then enter a loop that does
    // not return, or the child would carry on running the test.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    }
    return pid;
}

// The guard matters, as kill with -1 would signal every process it may. The child is reaped before
// the unlink so that it cannot create the file again, and rmdir needs an empty directory.
void stop_child(pid_t pid, const std::string& dir) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::unlink((dir + "/data").c_str());
    ::rmdir(dir.c_str());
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

// The kernel keeps 15 characters of a process name. Cutting it here makes the name member equal to
// what the kernel reports.
DiskWriter::DiskWriter(const std::string& writer_name, int chunk_bytes)
    : dir(disk_backed_temp_dir("iotally-writer")), name(writer_name.substr(0, 15)) {
    const std::string path = dir + "/data";
    pid = fork_named(name);
    if (pid == 0) write_forever(path, chunk_bytes);
}

DiskWriter::~DiskWriter() { stop_child(pid, dir); }

DiskReader::DiskReader(const std::string& reader_name, int chunk_bytes)
    : dir(disk_backed_temp_dir("iotally-reader")), name(reader_name.substr(0, 15)) {
    const std::string path = dir + "/data";
    pid = fork_named(name);
    if (pid == 0) read_forever(path, chunk_bytes);
}

DiskReader::~DiskReader() { stop_child(pid, dir); }

PacedWriter::PacedWriter(const std::string& writer_name, std::size_t chunk_bytes, double bytes_per_second)
    : dir(disk_backed_temp_dir("iotally-paced")), name(writer_name.substr(0, 15)) {
    // Mapped before the fork so that parent and child share the page; an ordinary variable would
    // be copied, and the child's counts would stay there.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<unsigned long long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
    auto* counter = new (shared) std::atomic<unsigned long long>(0);
    synced = counter;
    const std::string path = dir + "/data";
    pid = fork_named(name);
    if (pid == 0) write_paced(path, chunk_bytes, bytes_per_second, *counter);
}

PacedWriter::~PacedWriter() {
    // The child goes first, then the counter's mapping; synced must not be read after that.
    stop_child(pid, dir);
    ::munmap(const_cast<std::atomic<unsigned long long>*>(synced), sizeof *synced);
}

DirectWriter::DirectWriter(const std::string& writer_name, long bytes_per_second, int uid)
    : dir(disk_backed_temp_dir("iotally-direct")), name(writer_name.substr(0, 15)) {
    const std::string path = dir + "/data";
    // Done before the fork, while this process still has its own rights: the child has given them
    // up by the time it creates its file here.
    if (uid >= 0 && (::chown(dir.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0 ||
                     ::chmod(dir.c_str(), 0755) != 0))
        throw std::runtime_error("cannot hand the writer's directory over");
    pid = fork_named(name);
    if (pid == 0) write_direct_forever(path, bytes_per_second, uid);
}

DirectWriter::~DirectWriter() { stop_child(pid, dir); }
