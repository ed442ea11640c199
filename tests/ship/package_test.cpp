// SPDX-License-Identifier: MIT
// The Debian package, built from the build tree into a temporary directory
// with a group-writable umask: Debian's own checker finds no error and no
// warning, it holds exactly what `cmake --install --strip` installs, and its
// control data, changelog and copyright say what they must.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/process_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kMaintainer = "The iotally developers <maintainers@iotally.org>";

// A field of a control paragraph, continuation lines included.
std::string field(const std::string& paragraph, const std::string& name) {
    std::istringstream in(paragraph);
    std::string line, value;
    bool inside = false;
    while (std::getline(in, line)) {
        // Continuation lines keep their leading space: "Description: a", " b", "Section: c" gives
        // "a\n b" for Description. The licence test counts on that space when it unfolds the text.
        if (inside && !line.empty() && line[0] == ' ') {
            value += "\n" + line;
        } else if (inside) {
            // The first line without a leading space ends the value, an empty line included, so
            // only the first field of that name is read.
            break;
        } else if (line.rfind(name + ": ", 0) == 0) {
            value = line.substr(name.size() + 2);
            inside = true;
        }
    }
    // An absent field and one without a value both come back as an empty string.
    return value;
}

// Changes the time limit alone; the other options keep their defaults.
ProcessOptions within(double seconds) {
    ProcessOptions options;
    options.timeout_seconds = seconds;
    return options;
}

// Path relative to the tree -> kind, permission bits and bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat does not follow symbolic links, so a link is recorded as "other" and not as the
        // file it points to.
        lstat(entry.path().c_str(), &st);
        std::ostringstream what;
        what << (S_ISDIR(st.st_mode) ? "dir " : S_ISREG(st.st_mode) ? "file " : "other ") << std::oct
             << (st.st_mode & 07777);
        // std::hash need only agree within one run of a program, which is enough here because both
        // trees are hashed in the same process. Such values must not be stored as expected
        // results.
        if (S_ISREG(st.st_mode)) what << " " << std::hash<std::string>{}(read_file(entry.path()));
        // Relative paths make trees under different roots comparable: both sides have the key
        // "usr/bin/iotally".
        tree[fs::relative(entry.path(), root).string()] = what.str();
    }
    return tree;
}

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = make_temp_dir("iotally-deb");
        // The "sh" after this script becomes $0, so "$@" starts at the real command. exec replaces
        // the shell with that command, whose exit code is then the one reported.
        const char* umask_run = "umask 002; exec \"$@\"";
        cpack_ = run_process({"/bin/sh", "-c", umask_run, "sh", IOTALLY_CPACK_COMMAND, "-G", "DEB", "--config",
                              IOTALLY_BUILD_DIR "/CPackConfig.cmake", "-B", dir_},
                             within(120));
        // The directory was freshly made, so a .deb found in it comes from this cpack run.
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().extension() == ".deb") deb_ = entry.path();
        // Without a package the remaining steps have no input; SetUp then fails each test and
        // shows cpack's output.
        if (deb_.empty()) return;
        lintian_ = run_process({"/usr/bin/env", "lintian", "--fail-on", "error,warning", deb_},
                               within(240));
        run_process({"/usr/bin/env", "dpkg-deb", "-x", deb_, dir_ + "/root"});
        control_ = run_process({"/usr/bin/env", "dpkg-deb", "-f", deb_}).out;
        // The prefix ends in /usr because the package's paths start there, so root/usr and
        // install/usr line up in the comparison.
        install_ = run_process({"/bin/sh", "-c", umask_run, "sh", IOTALLY_CMAKE_COMMAND, "--install",
                                IOTALLY_BUILD_DIR, "--strip", "--prefix", dir_ + "/install/usr"});
    }
    static void TearDownTestSuite() { run_process({"/bin/rm", "-rf", dir_}); }
    void SetUp() override { ASSERT_FALSE(deb_.empty()) << "cpack made no package:\n" << cpack_.out << cpack_.err; }

    static std::string dir_, deb_, control_;
    static ProcessResult cpack_, lintian_, install_;
};
std::string PackageTest::dir_, PackageTest::deb_, PackageTest::control_;
ProcessResult PackageTest::cpack_, PackageTest::lintian_, PackageTest::install_;

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
    // A lintian run that was cut short may have printed no complaint yet, which would otherwise
    // look like a good result.
    ASSERT_FALSE(lintian_.timed_out);
    std::istringstream lines(lintian_.out);
    std::string complaints;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) complaints += line + "\n";
    EXPECT_EQ(complaints, "");
    EXPECT_EQ(lintian_.exit_code, 0) << lintian_.out << lintian_.err;
}

// Same paths, kinds, modes and bytes: the package is the stripping install,
// whatever the umask of whoever built it.
TEST_F(PackageTest, HoldsExactlyWhatAStrippingInstallInstalls) {
    ASSERT_EQ(install_.exit_code, 0) << install_.err;
    const auto packaged = tree_of(dir_ + "/root");
    const auto installed = tree_of(dir_ + "/install");
    // This pass finds paths that are missing from the package or differ in it; the next finds
    // paths that only the package has.
    for (const auto& [path, what] : installed) {
        auto it = packaged.find(path);
        EXPECT_TRUE(it != packaged.end() && it->second == what)
            << path << ": installed " << what << ", packaged " << (it == packaged.end() ? "nothing" : it->second);
    }
    for (const auto& [path, what] : packaged)
        EXPECT_TRUE(installed.count(path)) << path << " is packaged but not installed";
    // at() throws for a missing path, which GoogleTest reports as a failure. For files, the first
    // nine characters hold kind and mode, as in "file 755 ", and leave out the hash.
    EXPECT_EQ(packaged.at("usr/bin"), "dir 755");
    EXPECT_EQ(packaged.at("usr/bin/iotally").substr(0, 9), "file 755 ");
    EXPECT_EQ(packaged.at("usr/share/doc/iotally/copyright").substr(0, 9), "file 644 ");
}

TEST_F(PackageTest, ProgramIsStripped) {
    ProcessResult sections = run_process({"/usr/bin/env", "readelf", "-S", "-W", dir_ + "/root/usr/bin/iotally"});
    ASSERT_EQ(sections.exit_code, 0) << sections.err;
    // Proves that readelf really listed sections; on empty output the searches for absent names
    // below would all pass.
    ASSERT_NE(sections.out.find(" .text "), std::string::npos);
    for (const char* name : {".symtab", ".debug_", ".comment"})
        EXPECT_EQ(sections.out.find(name), std::string::npos) << name << " left in the packaged program";
}

TEST_F(PackageTest, ControlDataNamesTheProjectAndDescribesTheProgram) {
    EXPECT_EQ(field(control_, "Package"), "iotally");
    EXPECT_EQ(field(control_, "Version"), IOTALLY_VERSION);
    EXPECT_EQ(field(control_, "Maintainer"), kMaintainer);
    EXPECT_EQ(field(control_, "Section"), "utils");
    EXPECT_EQ(field(control_, "Priority"), "optional");
    // Searched as a part of the field, since Depends lists several packages, often with version
    // conditions.
    EXPECT_NE(field(control_, "Depends").find("libx11-6"), std::string::npos) << control_;
    EXPECT_NE(field(control_, "Depends").find("libsqlite3-0"), std::string::npos) << control_;
    const std::string description = field(control_, "Description");
    std::istringstream lines(description);
    std::string line;
    int extended = 0;
    // The first line is the synopsis and is dropped; the loop sees the extended description alone.
    // There " ." stands for a blank line and does not count towards the four lines wanted.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line != " .") ++extended;
    }
    EXPECT_GE(extended, 4) << description;
}

TEST_F(PackageTest, ChangelogIsDebianSyntaxForThisVersion) {
    // The plain copy lies beside the unpacked root, not in it, so the tree comparison is
    // unaffected whichever test runs first.
    const std::string plain = dir_ + "/changelog";
    ASSERT_EQ(run_process({"/bin/sh", "-c", "gzip -dc \"$0\" > \"$1\"",
                           dir_ + "/root/usr/share/doc/iotally/changelog.gz", plain})
                  .exit_code,
              0);
    ProcessResult parsed = run_process({"/usr/bin/env", "dpkg-parsechangelog", "-l", plain});
    ASSERT_EQ(parsed.exit_code, 0) << parsed.err;
    // The parser can warn and still exit with 0, so its error output is checked as well.
    EXPECT_EQ(parsed.err, "") << "dpkg-parsechangelog warns";
    EXPECT_EQ(field(parsed.out, "Source"), "iotally");
    EXPECT_EQ(field(parsed.out, "Version"), IOTALLY_VERSION);
    EXPECT_EQ(field(parsed.out, "Maintainer"), kMaintainer);
}

// Machine-readable copyright: a header, the files paragraph and the licence
// paragraph, whose text unfolds to the notice in LICENSE.
TEST_F(PackageTest, CopyrightIsMachineReadableAndCarriesLicenceText) {
    const std::string copyright = read_file(dir_ + "/root/usr/share/doc/iotally/copyright");
    std::istringstream in(copyright);
    // Starts with one empty paragraph so that back() is valid for the first line. Each empty line
    // opens another, so a doubled or trailing blank line would raise the count above three.
    std::vector<std::string> paragraphs(1);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            paragraphs.emplace_back();
        else
            paragraphs.back() += line + "\n";
    }
    ASSERT_EQ(paragraphs.size(), 3u) << copyright;
    EXPECT_EQ(field(paragraphs[0], "Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_EQ(field(paragraphs[0], "Upstream-Contact"), kMaintainer);
    EXPECT_EQ(field(paragraphs[1], "Files"), "*");
    EXPECT_EQ(field(paragraphs[1], "License"), "Expat");

    const std::string licence = read_file(std::string(IOTALLY_SOURCE_DIR) + "/LICENSE");
    const std::size_t holder = licence.find("Copyright (c) ");
    ASSERT_NE(holder, std::string::npos);
    EXPECT_EQ(field(paragraphs[1], "Copyright"),
              licence.substr(holder + 14, licence.find('\n', holder) - holder - 14));
    std::string text = field(paragraphs[2], "License");
    ASSERT_EQ(text.rfind("Expat\n ", 0), 0u) << text;
    std::string unfolded;
    // Skips the six characters of "Expat\n", leaving lines that each begin with a space.
    std::istringstream body(text.substr(6));
    // " ." becomes an empty line and other lines lose their leading space, which undoes Debian's
    // folding.
    for (std::string line; std::getline(body, line);) unfolded += (line == " ." ? "" : line.substr(1)) + "\n";
    // Compares up to the end of LICENSE, line breaks included, so rewrapping either text alone
    // makes this fail.
    EXPECT_EQ(unfolded, licence.substr(licence.find("Permission is hereby granted")));
}

}  // namespace
