// SPDX-License-Identifier: MIT
// Whole-file replacement: the old file stays until the new one is complete,
// the temporary is hidden and unique, its mode follows the options, only a
// regular file is ever replaced, and no temporary survives a failure or any
// way the process can end.

#include "toolkit/fs/atomic_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/scratch_tmpfs.h"
#include "toolkit/fs/checked_file.h"

namespace {

mode_t mode_of(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool write_text(AtomicFile& file, const std::string& text) { return atomic_write(file, text.data(), text.size()); }

TEST(AtomicFile, OldFileStaysUntilTheNewOneIsComplete) {
    TempDir dir("iotally-atomic");
    const std::string path = dir / "metrics.prom";
    write_file(path, "old\n");
    AtomicFile file;
    ASSERT_TRUE(atomic_open(file, path)) << std::strerror(file.error);
    ASSERT_TRUE(write_text(file, "new ") && write_text(file, "content\n"));
    // Mid-way a reader still sees the old file, and the temporary beside it
    // is hidden and does not end in the final name's extension.
    EXPECT_EQ(read_file(path), "old\n");
    const std::set<std::string> during = names_in(dir.path);
    ASSERT_EQ(during.size(), 2u);
    const std::string temp = *during.begin();  // "." sorts first
    EXPECT_EQ(temp.rfind(".metrics.prom.", 0), 0u) << temp;
    EXPECT_EQ(temp.size(), std::string(".metrics.prom.").size() + 6) << temp;
    EXPECT_EQ(dir / temp, file.temp_path);
    ASSERT_TRUE(atomic_commit(file)) << std::strerror(file.error);
    EXPECT_EQ(read_file(path), "new content\n");
    // The committed temporary is no longer on the list of leftovers.
    remove_pending_temporaries();
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"metrics.prom"}));
}

TEST(AtomicFile, TemporaryNamesAreUnique) {
    TempDir dir("iotally-atomic");
    AtomicFile a;
    AtomicFile b;
    ASSERT_TRUE(atomic_open(a, dir / "x.png"));
    ASSERT_TRUE(atomic_open(b, dir / "x.png"));
    EXPECT_NE(a.temp_path, b.temp_path);
    atomic_discard(a);
    EXPECT_EQ(names_in(dir.path).size(), 1u);
}

TEST(AtomicFile, ModeFollowsTheOptions) {
    struct Case {
        mode_t umask_bits;
        mode_t mode;
        bool apply_umask;
        mode_t expected;
    };
    const Case cases[] = {
        {022, 0666, true, 0644},   // a plain create
        {077, 0666, true, 0600},
        {0, 0666, true, 0666},
        {077, 0644, false, 0644},  // exactly 0644 whatever the umask
        {0, 0644, false, 0644},
    };
    TempDir dir("iotally-atomic");
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        ::umask(c.umask_bits);
        const std::string path = dir / "m.out";
        write_file(path, "earlier");
        ::chmod(path.c_str(), 0600);
        int error = 0;
        AtomicFileOptions options;
        options.mode = c.mode;
        options.apply_umask = c.apply_umask;
        EXPECT_TRUE(atomic_replace(path, "x", 1, options, error)) << std::strerror(error);
        EXPECT_EQ(mode_of(path), c.expected) << std::oct << "umask " << c.umask_bits << " mode " << c.mode;
    }
    ::umask(saved);
}

TEST(AtomicFile, FailuresLeaveNoTemporaryAndTheOldFileAlone) {
    TempDir dir("iotally-atomic");
    ::mkdir((dir / "a-directory").c_str(), 0755);
    write_file(dir / "plain", "not a directory");
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir / "a-directory", EISDIR},        // a directory is never replaced
        {dir / "missing/x.png", ENOENT},      // no parent, none made
        {dir / "plain/x.png", ENOTDIR},
        {dir / "trailing/", EISDIR},
        {dir / "new/dirs/", EISDIR},         // refused before any directory is made
        {"", ENOENT},
    };
    AtomicFileOptions parents;
    parents.make_parents = true;
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_FALSE(atomic_replace(c.path, "abc", 3, c.path.ends_with("/") ? parents : AtomicFileOptions{}, error))
            << c.path;
        EXPECT_EQ(error, c.error) << c.path << ": " << std::strerror(error);
    }
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"a-directory", "plain"}));
    EXPECT_TRUE(names_in(dir / "a-directory").empty());
    EXPECT_EQ(read_file(dir / "plain"), "not a directory");

    int error = 0;
    ASSERT_TRUE(atomic_replace(dir / "made/for/it.txt", "abc", 3, parents, error)) << std::strerror(error);
    EXPECT_EQ(read_file(dir / "made/for/it.txt"), "abc");
}

// The rename would put a plain file in place of a link, a device node or a
// pipe; each is refused and stays as it was, and what a link points to is
// never touched.
TEST(AtomicFile, OnlyARegularFileIsReplaced) {
    TempDir dir("iotally-atomic");
    write_file(dir / "victim", "keep me\n");
    ASSERT_EQ(::symlink("victim", (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A device node of its own, where root may make one, so that a fault
    // here cannot replace the machine's /dev/null.
    const bool own_device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string device = own_device ? dir / "null" : "/dev/null";
    const std::string cases[] = {dir / "link", dir / "dangling", dir / "fifo", device};
    const std::set<std::string> names = names_in(dir.path);
    for (const std::string& path : cases) {
        int error = 0;
        AtomicFileOptions options;
        options.make_parents = true;
        EXPECT_FALSE(atomic_replace(path, "png", 3, options, error)) << path;
        EXPECT_EQ(error, kNotRegularFile) << path << ": " << std::strerror(error);
        EXPECT_EQ(names_in(dir.path), names) << path;
    }
    struct stat info{};
    EXPECT_TRUE(::lstat((dir / "link").c_str(), &info) == 0 && S_ISLNK(info.st_mode));
    EXPECT_TRUE(::lstat((dir / "fifo").c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    EXPECT_TRUE(::lstat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3));
    EXPECT_EQ(read_file(dir / "victim"), "keep me\n");
}

// What the path holds is looked at again before the rename, and the rename
// happens in the directory the replacement began in.
TEST(AtomicFile, CommitChecksAgainInTheSameDirectory) {
    TempDir dir("iotally-atomic");
    write_file(dir / "victim", "keep me\n");
    AtomicFile swapped;
    ASSERT_TRUE(atomic_open(swapped, dir / "out.png"));
    ASSERT_TRUE(write_text(swapped, "png"));
    ASSERT_EQ(::symlink("victim", (dir / "out.png").c_str()), 0);  // planted meanwhile
    EXPECT_FALSE(atomic_commit(swapped));
    EXPECT_EQ(swapped.error, kNotRegularFile);
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"out.png", "victim"}));
    EXPECT_EQ(read_file(dir / "victim"), "keep me\n");

    ::mkdir((dir / "a").c_str(), 0755);
    ::mkdir((dir / "b").c_str(), 0755);
    ASSERT_EQ(::symlink("a", (dir / "where").c_str()), 0);
    AtomicFile moved;
    ASSERT_TRUE(atomic_open(moved, dir / "where/shot.png"));
    ASSERT_TRUE(write_text(moved, "png"));
    ASSERT_EQ(::unlink((dir / "where").c_str()), 0);
    ASSERT_EQ(::symlink("b", (dir / "where").c_str()), 0);
    ASSERT_TRUE(atomic_commit(moved)) << std::strerror(moved.error);
    EXPECT_EQ(names_in(dir / "a"), std::set<std::string>{"shot.png"});
    EXPECT_TRUE(names_in(dir / "b").empty());
}

TEST(AtomicFile, FullFileSystemKeepsTheEarlierFile) {
    ScratchTmpfs fs(256 * 1024);
    IOTALLY_REQUIRE_TMPFS(fs);
    const std::string path = fs / "shot.png";
    write_file(path, "earlier picture");
    ASSERT_TRUE(fs.fill());
    const std::string big(200 * 1024, 'p');
    int error = 0;
    EXPECT_FALSE(atomic_replace(path, big.data(), big.size(), {}, error));
    EXPECT_EQ(error, ENOSPC) << std::strerror(error);
    EXPECT_EQ(read_file(path), "earlier picture");
    EXPECT_EQ(names_in(fs.path()), (std::set<std::string>{"filler", "shot.png"}));
    fs.release();
    EXPECT_TRUE(atomic_replace(path, big.data(), big.size(), {}, error)) << std::strerror(error);
    EXPECT_TRUE(read_file(path) == big) << "the new file is not the bytes written";
}

// A child leaves a replacement half-done and ends one way or another; only
// a death that runs no clean-up at all may leave its temporary behind.
TEST(AtomicFile, NoTemporarySurvivesTheWaysOut) {
    enum class End { remove_then_underscore_exit, normal_exit, destructor, bare_underscore_exit };
    struct Case {
        const char* name;
        End end;
        std::size_t leftovers;
    };
    const Case cases[] = {
        {"removed before _exit", End::remove_then_underscore_exit, 0},
        {"normal exit", End::normal_exit, 0},
        {"scope left", End::destructor, 0},
        {"_exit with nothing done (control)", End::bare_underscore_exit, 1},
    };
    for (const Case& c : cases) {
        TempDir dir("iotally-atomic");
        const int status = run_in_child([&] {
            if (c.end == End::destructor) {
                AtomicFile file;
                if (!atomic_open(file, dir / "out.txt") || !write_text(file, "half")) return 9;
                return 0;
            }
            auto* file = new AtomicFile;  // never destroyed: the process ends first
            if (!atomic_open(*file, dir / "out.txt") || !write_text(*file, "half")) return 9;
            switch (c.end) {
                case End::remove_then_underscore_exit: remove_pending_temporaries(); _exit(0);
                case End::normal_exit: std::exit(0);
                default: _exit(0);
            }
        });
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(names_in(dir.path).size(), c.leftovers) << c.name;
    }
}

}  // namespace
