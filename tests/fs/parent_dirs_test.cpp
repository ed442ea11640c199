// SPDX-License-Identifier: MIT
#include "toolkit/fs/parent_dirs.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

// Checks that the directories above a file path get made while the last component is left alone,
// for nested, untidy and relative paths. The tests call make_parent_dirs inside a temporary
// directory and look at the result through this helper, which follows links and answers false for
// anything missing. A path that cannot be made shows only as a missing directory, as the call
// reports nothing.
bool is_dir(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(MakeParentDirs, CreatesEachLevel) {
    TempDir dir("iotally-dirs");
    make_parent_dirs(dir / "a/b/c/io.csv");
    EXPECT_TRUE(is_dir(dir / "a/b/c"));
    EXPECT_FALSE(is_dir(dir / "a/b/c/io.csv"));
    make_parent_dirs(dir / "a//d/./e/io.csv");
    EXPECT_TRUE(is_dir(dir / "a/d/e"));
    write_file(dir / "file", "x");
    make_parent_dirs(dir / "file/sub/io.csv");  // fails quietly
    EXPECT_FALSE(is_dir(dir / "file/sub"));
}

TEST(MakeParentDirs, RelativePaths) {
    TempDir dir("iotally-dirs");
    // The working directory belongs to the whole process, so it is put back before the checks.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    make_parent_dirs("logs/2024/io.csv");
    make_parent_dirs("./io.csv");
    make_parent_dirs("plain.csv");
    make_parent_dirs("./here/x.csv");
    std::filesystem::current_path(before);
    EXPECT_TRUE(is_dir(dir / "logs/2024"));
    EXPECT_TRUE(is_dir(dir / "here"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 2u);  // logs and here
}

}  // namespace
