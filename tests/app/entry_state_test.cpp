// SPDX-License-Identifier: MIT
// What the entry leaves behind for the window: the window theme is copied
// from the parsed options. Each case runs iotally_main in a forked child, as
// a fresh process would, and reports through its exit status.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/themes.h"
#include "tests/support/process_runner.h"
#include "toolkit/draw/palette.h"

namespace {

struct ThemeCase {
    std::vector<std::string> args;
    const char* env_theme;  // null: unset
    const char* expected;   // null: no theme
};

// 0 when both references name the expected record after a completed run.
int child_main(const ThemeCase& c) {
    if (c.env_theme != nullptr) {
        setenv("QUARLE_THEME", c.env_theme, 1);
    } else {
        unsetenv("QUARLE_THEME");
    }
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<std::string> words = {"iotally"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int rc = iotally_main(static_cast<int>(words.size()), argv.data());
    const Theme* expected = c.expected != nullptr ? find_theme(c.expected) : nullptr;
    if (rc != 0) {
        return 10 + rc;
    }
    return window_theme == expected && current_theme == expected ? 0 : 1;
}

TEST(EntryState, WindowThemeFollowsTheParsedOptions) {
    const ThemeCase cases[] = {
        {{"--theme", "nord", "--logic", "mock"}, nullptr, "nord"},
        {{"--theme=github-light", "--logic", "mock"}, "dracula", "github-light"},
        {{"--logic", "mock"}, "dracula", "dracula"},
        {{"--logic", "mock"}, nullptr, nullptr},
        {{"--logic", "mock"}, "", nullptr},
    };
    for (const ThemeCase& c : cases) {
        EXPECT_EQ(run_in_child([&c] { return child_main(c); }), 0)
            << "args " << c.args[0] << " env " << (c.env_theme ? c.env_theme : "(unset)");
    }
}

}  // namespace
