// SPDX-License-Identifier: MIT
// Output files opened only when regular: links at the last component,
// pipes, devices and directories are refused without being opened (a pipe
// would block, a link would lead elsewhere); a missing file is created; a
// linked parent directory is followed; a path ending in "/" creates
// nothing. And two paths naming one file, by inode or by spelling.

#include "toolkit/fs/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "toolkit/fs/same_file.h"

namespace {

struct stat lstat_of(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::string error_name(int error) { return error == 0 ? "no error" : file_error_text(error); }

// The files every case looks at, made afresh for each case.
struct Tree {
    TempDir dir{"iotally-checked"};
    Tree() {
        write_file(dir / "victim", "keep me\n");
        write_file(dir / "plain", "old\n");
        ::mkdir((dir / "real").c_str(), 0755);
        write_file(dir / "real/inside", "inside\n");
        EXPECT_EQ(::symlink("victim", (dir / "link").c_str()), 0);
        EXPECT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
        EXPECT_EQ(::symlink("real", (dir / "linked-dir").c_str()), 0);
        EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    }
};

TEST(CheckedFile, OpensOnlyRegularFiles) {
    struct Case {
        const char* name;     // under the tree, or absolute
        bool create;
        int error;            // 0: opened
        bool created;
        const char* written;  // the file's bytes after "new\n" was written through the descriptor
    };
    const Case cases[] = {
        {"plain", true, 0, false, "old\nnew\n"},
        {"missing", true, 0, true, "new\n"},
        {"missing", false, ENOENT, false, nullptr},
        {"new/dirs/made", true, 0, true, "new\n"},
        // A link among the parent directories is the user's choice: followed.
        {"linked-dir/inside", true, 0, false, "inside\nnew\n"},
        {"link", true, kNotRegularFile, false, nullptr},
        {"dangling", true, kNotRegularFile, false, nullptr},
        {"fifo", true, kNotRegularFile, false, nullptr},
        {"linked-dir", true, kNotRegularFile, false, nullptr},
        {"real", true, EISDIR, false, nullptr},
        {"trailing/", true, EISDIR, false, nullptr},
        {"real/", true, EISDIR, false, nullptr},
        {"plain/below", true, ENOTDIR, false, nullptr},
        {"/dev/null", true, kNotRegularFile, false, nullptr},
        {"", true, ENOENT, false, nullptr},
    };
    // Opening the pipe for real would block here; the alarm ends the test
    // program instead of letting it hang.
    ::alarm(30);
    for (const Case& c : cases) {
        Tree tree;
        const std::string path = c.name[0] == '/' || c.name[0] == '\0' ? c.name : tree.dir / c.name;
        const std::set<std::string> before = names_in(tree.dir.path);
        CheckedFileOptions options;
        options.access = O_RDWR | O_APPEND;
        options.create = c.create;
        options.make_parents = true;
        const CheckedFile file = open_checked_file(path, options);
        EXPECT_EQ(error_name(file.error), error_name(c.error)) << c.name;
        EXPECT_EQ(file.created, c.created) << c.name;
        if (c.written != nullptr) {
            ASSERT_GE(file.fd, 0) << c.name;
            EXPECT_NE(::fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
            ASSERT_EQ(::write(file.fd, "new\n", 4), 4) << c.name;
            struct stat opened{};
            ASSERT_EQ(::fstat(file.fd, &opened), 0);
            const struct stat named = lstat_of(path);
            EXPECT_TRUE(opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) << c.name;
            ::close(file.fd);
            EXPECT_EQ(read_file(path), c.written) << c.name;
        } else {
            EXPECT_EQ(file.fd, -1) << c.name;
            // Refused: nothing made, nothing written where a link points.
            EXPECT_EQ(names_in(tree.dir.path), before) << c.name;
            EXPECT_FALSE(std::filesystem::exists(tree.dir / "trailing")) << c.name;
        }
        EXPECT_EQ(read_file(tree.dir / "victim"), "keep me\n") << c.name;
        EXPECT_TRUE(S_ISLNK(lstat_of(tree.dir / "link").st_mode)) << c.name;
        EXPECT_TRUE(S_ISFIFO(lstat_of(tree.dir / "fifo").st_mode)) << c.name;
    }
    ::alarm(0);
    const struct stat null_device = lstat_of("/dev/null");
    EXPECT_TRUE(S_ISCHR(null_device.st_mode));
    EXPECT_EQ(null_device.st_rdev, makedev(1, 3));
}

TEST(CheckedFile, NewFileTakesTheModeAndTheUmask) {
    TempDir dir("iotally-checked");
    const mode_t saved = ::umask(027);
    CheckedFileOptions options;
    options.access = O_WRONLY;
    options.create = true;
    options.mode = 0666;
    const CheckedFile file = open_checked_file(dir / "new.csv", options);
    ::umask(saved);
    ASSERT_GE(file.fd, 0) << error_name(file.error);
    ::close(file.fd);
    EXPECT_EQ(lstat_of(dir / "new.csv").st_mode & 07777, 0640u);
}

TEST(CheckedFile, EntryCheckNeverFollowsTheLastComponent) {
    Tree tree;
    const std::pair<const char*, int> cases[] = {
        {"plain", 0}, {"missing", ENOENT}, {"link", kNotRegularFile}, {"dangling", kNotRegularFile},
        {"fifo", kNotRegularFile}, {"real", EISDIR}, {"linked-dir", kNotRegularFile}, {"linked-dir/inside", 0},
    };
    const int dir_fd = ::open(tree.dir.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    for (const auto& [name, error] : cases) {
        EXPECT_EQ(error_name(check_regular_entry(dir_fd, name)), error_name(error)) << name;
        EXPECT_EQ(error_name(check_regular_entry(AT_FDCWD, tree.dir / name)), error_name(error)) << name;
    }
    ::close(dir_fd);
    EXPECT_EQ(error_name(check_regular_entry(AT_FDCWD, "/dev/null")), "Not a regular file");
}

TEST(CheckedFile, ErrorText) {
    EXPECT_EQ(file_error_text(kNotRegularFile), "Not a regular file");
    EXPECT_EQ(file_error_text(EISDIR), "Is a directory");
    EXPECT_EQ(file_error_text(EACCES), std::strerror(EACCES));
}

TEST(SameFile, ByInodeOrBySpelling) {
    TempDir dir("iotally-same");
    write_file(dir / "log.csv", "x\n");
    write_file(dir / "other.csv", "y\n");
    ::mkdir((dir / "d").c_str(), 0755);
    ASSERT_EQ(::link((dir / "log.csv").c_str(), (dir / "hard.csv").c_str()), 0);
    ASSERT_EQ(::symlink(".", (dir / "here").c_str()), 0);
    ASSERT_EQ(::symlink("d", (dir / "linked").c_str()), 0);
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {dir / "log.csv", dir / "log.csv", true},
        {dir / "log.csv", dir / "./d/../log.csv", true},
        {dir / "log.csv", dir / "d//..//log.csv", true},
        {dir / "log.csv", dir / "hard.csv", true},
        {dir / "log.csv", dir / "here/log.csv", true},
        {dir / "log.csv", dir / "other.csv", false},
        {dir / "log.csv", dir / "d/log.csv", false},
        // Neither exists yet: the spelling decides, resolved where it can be.
        {dir / "new.csv", dir / "./d/../new.csv", true},
        {dir / "new.csv", dir / "missing/../new.csv", true},
        {dir / "d/new.csv", dir / "linked/new.csv", true},
        {dir / "here/d/new.csv", dir / "d/new.csv", true},
        {dir / "new.csv", dir / "new2.csv", false},
        {dir / "new.csv", dir / "d/new.csv", false},
        // One exists, the other is another name.
        {dir / "log.csv", dir / "new.csv", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names_same_file(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(names_same_file(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
    // A relative spelling against an absolute one.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    EXPECT_TRUE(names_same_file("new.csv", dir / "new.csv"));
    EXPECT_TRUE(names_same_file("./d/../log.csv", dir / "log.csv"));
    EXPECT_FALSE(names_same_file("d/new.csv", dir / "new.csv"));
    std::filesystem::current_path(before);
}

}  // namespace
