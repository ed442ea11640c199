// SPDX-License-Identifier: MIT
// Installing into a prefix gives a runnable program and every file beside
// it: man page and changelog compressed as Debian wants them, desktop entry,
// software-centre metadata, icon, completion, copyright and the examples. The man page
// renders without warnings.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/process_runner.h"

namespace {

// Installs the finished build once into a temporary prefix with `cmake --install`, then lets each
// test look at that one shared tree. The suite setup keeps the prefix and the result of the
// install in static members, SetUp stops a test when the install failed, and the suite teardown
// deletes the tree. No test needs the outcome of another, so each can run alone or in any order.
bool is_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string source_file(const std::string& rel) { return std::string(IOTALLY_SOURCE_DIR) + "/" + rel; }

// GoogleTest makes a new fixture object for each test, so the prefix and the install result are
// static to outlive them and spare a reinstall per test.
class InstallTest : public ::testing::Test {
protected:
    // A failed install is only stored here; SetUp turns it into a failure of each test, with
    // cmake's own error text.
    static void SetUpTestSuite() {
        prefix_ = make_temp_dir("iotally-prefix");
        install_ = run_process({IOTALLY_CMAKE_COMMAND, "--install", IOTALLY_BUILD_DIR, "--prefix", prefix_});
    }
    static void TearDownTestSuite() { run_process({"/bin/rm", "-rf", prefix_}); }
    void SetUp() override { ASSERT_EQ(install_.exit_code, 0) << install_.err; }
    static std::string prefix_;
    static ProcessResult install_;
};
std::string InstallTest::prefix_;
ProcessResult InstallTest::install_;

TEST_F(InstallTest, CopiesTheDataFilesAsTheyAre) {
    EXPECT_TRUE(is_file(prefix_ + "/bin/iotally"));
    const struct {
        const char* installed;
        const char* source;
    } files[] = {
        {"share/applications/org.iotally.iotally.desktop", "data/org.iotally.iotally.desktop"},
        {"share/metainfo/org.iotally.iotally.metainfo.xml", "data/org.iotally.iotally.metainfo.xml"},
        {"share/icons/hicolor/scalable/apps/org.iotally.iotally.svg", "data/org.iotally.iotally.svg"},
        {"share/bash-completion/completions/iotally", "data/iotally.bash-completion"},
        {"share/doc/iotally/examples/iotally-prometheus.service", "data/iotally-prometheus.service"},
        {"share/doc/iotally/examples/iotally.rules.yml", "data/iotally.rules.yml"},
        {"share/doc/iotally/examples/iotally-record.service", "data/iotally-record.service"},
    };
    // The check for emptiness is separate because two empty strings would compare equal and hide a
    // missing pair.
    for (const auto& f : files) {
        const std::string installed = read_file(prefix_ + "/" + f.installed);
        EXPECT_FALSE(installed.empty()) << f.installed << " is missing";
        EXPECT_EQ(installed, read_file(source_file(f.source))) << f.installed << " differs from " << f.source;
    }
}

// gzip -9n: no file name and no time in the header (flags and mtime zero),
// best compression in the extra flags, and the text itself inside.
TEST_F(InstallTest, CompressesManPageAndChangelogReproducibly) {
    const struct {
        const char* installed;
        const char* source;
    } files[] = {
        {"share/man/man1/iotally.1.gz", "docs/iotally.1"},
        {"share/doc/iotally/changelog.gz", "packaging/changelog"},
    };
    for (const auto& f : files) {
        const std::string path = prefix_ + "/" + f.installed;
        const std::string gz = read_file(path);
        // A gzip file has at least a 10-byte header and an 8-byte trailer. The fixed positions
        // read below, up to byte 8, rely on this length.
        ASSERT_GE(gz.size(), 18u) << f.installed;
        // The length 3 is explicit: two magic bytes, then 8 for the deflate method.
        EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << f.installed << " is not gzip";
        EXPECT_EQ(gz[3], '\0') << f.installed << " names its file or carries extra fields";
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << f.installed << " carries a time stamp";
        EXPECT_EQ(gz[8], '\x02') << f.installed << " is not at best compression";
        // The header says nothing about the data, so gzip unpacks it, which also checks its
        // checksum.
        ProcessResult text = run_process({"/usr/bin/env", "gzip", "-dc", path});
        EXPECT_EQ(text.exit_code, 0) << text.err;
        EXPECT_EQ(text.out, read_file(source_file(f.source))) << f.installed;
        // Dropping the three characters of ".gz" turns iotally.1.gz into iotally.1, the name an
        // uncompressed copy would have.
        EXPECT_FALSE(is_file(path.substr(0, path.size() - 3))) << "uncompressed copy beside " << f.installed;
    }
}

TEST_F(InstallTest, CopyrightFileNamesTheLicence) {
    const std::string copyright = read_file(prefix_ + "/share/doc/iotally/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(copyright.find("\nCopyright: 2026 The iotally developers\n"), std::string::npos) << copyright;
}

TEST_F(InstallTest, InstalledProgramRuns) {
    ProcessResult r = run_process({prefix_ + "/bin/iotally", "--version"});
    EXPECT_EQ(r.exit_code, 0);
    // The version is written out here rather than taken from IOTALLY_VERSION, so this line has to
    // change with each release.
    EXPECT_EQ(r.out, "iotally 1.0.0\n");
    ProcessResult mock = run_process({prefix_ + "/bin/iotally", "--logic", "mock"});
    EXPECT_EQ(mock.exit_code, 0);
    EXPECT_NE(mock.out.find("example disk I/O, postgres busiest\n"), std::string::npos);
}

TEST_F(InstallTest, ManPageRendersWithoutWarnings) {
    // With -z groff prints no formatted page, and 2>&1 sends its warnings to standard output, so
    // whatever arrives in r.out is a complaint. Bash is named for pipefail: without it a failing
    // gzip would be masked by groff's exit code.
    ProcessResult r = run_process({"/bin/bash", "-c", "set -o pipefail; gzip -dc \"$0\" | groff -ww -z -man 2>&1",
                                   prefix_ + "/share/man/man1/iotally.1.gz"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "") << "groff warnings:\n" << r.out;
}

}  // namespace
