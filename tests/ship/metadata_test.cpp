// SPDX-License-Identifier: MIT
// The software-centre metadata and the desktop entry pass their validators
// and agree with each other and with the program: one component id, the
// release that is being built, the window class the program sets.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/process_runner.h"
#include "tests/support/text_pattern.h"

namespace {

const std::string kId = "org.iotally.iotally";

std::string data_file(const std::string& name) { return std::string(IOTALLY_SOURCE_DIR) + "/data/" + name; }

// The first capture of pattern in text, or "(absent)".
std::string first_match(const std::string& text, const std::string& pattern) {
    const std::vector<std::string> m = first_groups(text, pattern);
    return m.empty() ? "(absent)" : m[1];
}

TEST(Metadata, AppStreamValidatorAcceptsItStrictlyOffline) {
    ProcessResult r = run_process(
        {"/usr/bin/env", "appstreamcli", "validate", "--no-net", "--strict", "--no-color", data_file(kId + ".metainfo.xml")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(Metadata, DesktopEntryValidatesWithoutAnyRemark) {
    ProcessResult r = run_process({"/usr/bin/env", "desktop-file-validate", data_file(kId + ".desktop")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

TEST(Metadata, ComponentEntryAndProgramAgree) {
    const std::string meta = read_file(data_file(kId + ".metainfo.xml"));
    const std::string entry = read_file(data_file(kId + ".desktop"));
    ASSERT_FALSE(meta.empty());
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(first_match(meta, "<id>([^<]*)</id>"), kId);
    EXPECT_EQ(first_match(meta, "<launchable type=\"desktop-id\">([^<]*)</launchable>"), kId + ".desktop");
    EXPECT_EQ(first_match(meta, "<release version=\"([^\"]*)\""), IOTALLY_VERSION);
    EXPECT_EQ(first_match(meta, "<project_license>([^<]*)</project_license>"), "MIT");
    EXPECT_EQ(first_match(meta, "<binary>([^<]*)</binary>"), "iotally");
    EXPECT_EQ(first_match(entry, "\nIcon=([^\n]*)\n"), kId);
    EXPECT_FALSE(read_file(data_file(kId + ".svg")).empty()) << "the entry's icon is missing";
    EXPECT_EQ(first_match(entry, "\nExec=([^\n]*)\n"), "iotally");
    // Desktops match the running window to its entry through WM_CLASS.
    EXPECT_EQ(first_match(entry, "\nStartupWMClass=([^\n]*)\n"), "iotally");
    ProcessResult version = run_process(iotally_argv({"--version"}));
    EXPECT_EQ(version.out, std::string("iotally ") + IOTALLY_VERSION + "\n");
}

}  // namespace
