// SPDX-License-Identifier: MIT
// One owner at a time through FILE.lock: the second is told the first's
// pid, a killed owner leaves no lock behind, and the lock file is never
// opened through a link or when it is no regular file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/process_runner.h"
#include "toolkit/fs/checked_file.h"
#include "toolkit/fs/lock_file.h"

namespace {

// Takes the lock in a child that then waits for its standard input to close.
struct ChildHolder {
    pid_t pid = -1;
    int hold = -1;

    // Two pipes tie the child to the test: over `ready` it reports one byte, 'y' or 'n', and on
    // `release` it waits. The constructor returns only after that byte has arrived, so a pid above
    // 0 means that the lock is already held.
    explicit ChildHolder(const std::string& path) {
        int release[2], ready[2];
        if (::pipe(release) != 0 || ::pipe(ready) != 0) return;
        pid = ::fork();
        // Each side closes the ends it does not use. If the child kept its copy of release[1], its
        // read below would never see end of file and it would wait forever.
        if (pid == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            LockFile lock;
            pid_t holder = 0;
            int error = 0;
            const char taken = lock_take(lock, path, holder, error) == LockOutcome::taken ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
            char byte;
            // The read returns 0 once the parent's end is closed, by end() or by the parent's
            // death. `_exit` then skips the exit handlers and test state copied by the fork.
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(release[0]);
        ::close(ready[1]);
        hold = release[1];
        char taken = 'n';
        // A child that dies early also ends up here: the parent has closed its copy of ready[1],
        // so the read gives 0 instead of blocking.
        if (::read(ready[0], &taken, 1) != 1 || taken != 'y') pid = -1;
        ::close(ready[0]);
    }
    ~ChildHolder() { end(SIGTERM); }
    // Only SIGKILL is really sent; with any other number the closed pipe lets the child leave by
    // itself. Waiting for it means its descriptors are gone before the test looks at the lock.
    // Both fields are reset, so the destructor does nothing after an explicit call.
    void end(int signal_number) {
        if (hold >= 0) ::close(hold);
        hold = -1;
        if (pid > 0) {
            if (signal_number == SIGKILL) ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

TEST(LockFile, TheSecondOwnerIsToldTheFirstsPid) {
    TempDir dir;
    const std::string path = dir / "io.db.lock";
    ChildHolder first(path);
    ASSERT_GT(first.pid, 0);
    EXPECT_TRUE(lock_is_held(path));
    LockFile second;
    pid_t holder = 0;
    int error = 0;
    EXPECT_EQ(lock_take(second, path, holder, error), LockOutcome::held);
    EXPECT_EQ(holder, first.pid);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(read_file(path), std::to_string(first.pid) + "\n");
}

TEST(LockFile, AKilledOwnerLeavesOnlyItsStalePid) {
    TempDir dir;
    const std::string path = dir / "io.db.lock";
    ChildHolder first(path);
    ASSERT_GT(first.pid, 0);
    const pid_t dead = first.pid;
    first.end(SIGKILL);
    EXPECT_FALSE(lock_is_held(path));
    // The pid is still in the file although nobody holds the lock, so the file's text alone does
    // not make a holder.
    EXPECT_EQ(read_file(path), std::to_string(dead) + "\n");
    LockFile next;
    pid_t holder = 0;
    int error = 0;
    ASSERT_EQ(lock_take(next, path, holder, error), LockOutcome::taken);
    EXPECT_EQ(read_file(path), std::to_string(::getpid()) + "\n");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask can only be read by setting it, hence the second call to put it back. With 022 the
    // expected mode is 0644, with 077 it is 0600.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
    lock_release(next);
    EXPECT_FALSE(lock_is_held(path));
}

TEST(LockFile, NoLockFileIsNoHolder) {
    TempDir dir;
    EXPECT_FALSE(lock_is_held(dir / "none.lock"));
    // Asking about a lock must not create its file.
    EXPECT_EQ(names_in(dir.path).size(), 0u);
}

TEST(LockFile, NeverThroughALinkNorIntoAPipe) {
    TempDir dir;
    write_file(dir / "victim", "keep\n");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.lock").c_str(), 0644), 0);
    // Opening a pipe can block until its other end is opened, so a refusal that comes too late
    // would hang the test here.
    for (const std::string& name : {std::string("link.lock"), std::string("pipe.lock")}) {
        LockFile lock;
        pid_t holder = 0;
        int error = 0;
        EXPECT_EQ(lock_take(lock, dir / name, holder, error), LockOutcome::failed) << name;
        EXPECT_EQ(error, kNotRegularFile) << name;
        EXPECT_FALSE(lock_is_held(dir / name)) << name;
    }
    EXPECT_EQ(read_file(dir / "victim"), "keep\n");
}

}  // namespace
