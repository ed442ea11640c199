// SPDX-License-Identifier: MIT
// Installing into a prefix gives a runnable program, its man page, desktop
// entry and icon; the man page renders without warnings.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/process_runner.h"

namespace {

bool is_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = make_temp_dir("iotally-prefix");
        install_ = run_process({IOTALLY_CMAKE_COMMAND, "--install", IOTALLY_BUILD_DIR, "--prefix", prefix_});
    }
    static void TearDownTestSuite() { run_process({"/bin/rm", "-rf", prefix_}); }
    static std::string prefix_;
    static ProcessResult install_;
};
std::string InstallTest::prefix_;
ProcessResult InstallTest::install_;

TEST_F(InstallTest, PutsEveryFileInItsPlace) {
    ASSERT_EQ(install_.exit_code, 0) << install_.err;
    for (const char* rel : {"/bin/iotally", "/share/man/man1/iotally.1",
                            "/share/applications/iotally.desktop",
                            "/share/icons/hicolor/scalable/apps/iotally.svg"})
        EXPECT_TRUE(is_file(prefix_ + rel)) << rel;
}

TEST_F(InstallTest, InstalledProgramRuns) {
    ASSERT_EQ(install_.exit_code, 0) << install_.err;
    ProcessResult r = run_process({prefix_ + "/bin/iotally", "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "iotally 1.0.0\n");
    ProcessResult mock = run_process({prefix_ + "/bin/iotally", "--logic", "mock"});
    EXPECT_EQ(mock.exit_code, 0);
    EXPECT_NE(mock.out.find("example disk I/O, postgres busiest\n"), std::string::npos);
}

TEST_F(InstallTest, ManPageRendersWithoutWarnings) {
    ASSERT_EQ(install_.exit_code, 0) << install_.err;
    ProcessResult r = run_process({"/bin/sh", "-c",
                                   "groff -ww -z -man \"$0\" 2>&1", prefix_ + "/share/man/man1/iotally.1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "") << "groff warnings:\n" << r.out;
}

TEST_F(InstallTest, DesktopEntryStartsTheWindowProgram) {
    std::string entry = read_file(prefix_ + "/share/applications/iotally.desktop");
    EXPECT_NE(entry.find("\nExec=iotally\n"), std::string::npos);
    EXPECT_NE(entry.find("\nStartupWMClass=iotally\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=iotally\n"), std::string::npos);
}

}  // namespace
