// SPDX-License-Identifier: MIT
// The process render mode is set up once, from QUARLE_RENDER_MODE, on first
// use. Each case runs in a forked child so that first use really happens
// there; nothing in this program touches the mode in the parent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/common_options.h"
#include "tests/app/parse_helpers.h"
#include "tests/support/process_runner.h"

namespace {

// Runs body in a child with the variable set (or unset when null) and
// returns the child's exit status, or -1 when it did not exit normally.
int in_child(const char* env_value, const std::function<int()>& body) {
    return run_in_child([&] {
        if (env_value != nullptr) {
            setenv("QUARLE_RENDER_MODE", env_value, 1);
        } else {
            unsetenv("QUARLE_RENDER_MODE");
        }
        return body();
    });
}

// The parser's result times ten plus the mode it left.
int parse_then_mode(const std::vector<std::string>& args) {
    reset_parser_state();
    const ParseRun run = parse_args(args);
    return run.rc * 10 + process_render_mode();
}

struct EnvCase {
    const char* env_value;  // null: unset
    std::vector<std::string> args;
    int expected_mode;
};

TEST(RenderModeEnvironment, FirstUseReadsTheVariableAndTheCommandLineWins) {
    const EnvCase cases[] = {
        {nullptr, {}, 2},
        {"immediate", {}, 0},
        {"dirty", {}, 1},
        {"retained", {}, 2},
        {"prerender", {}, 2},
        {"", {}, 2},
        {"bogus", {}, 2},
        {"IMMEDIATE", {}, 2},
        {"dirty ", {}, 2},
        {"immediate", {"--render-mode", "dirty"}, 1},
        {"dirty", {"--render-mode=immediate"}, 0},
        {"immediate", {"--render-mode", "retained"}, 2},
        {"immediate", {"--prerender"}, 2},
        {"dirty", {"--render-mode", "immediate", "--prerender"}, 2},
        {"immediate", {"--fullscreen", "-n", "1"}, 0},
    };
    for (const EnvCase& c : cases) {
        const int status = in_child(c.env_value, [&c] { return parse_then_mode(c.args); });
        EXPECT_EQ(status, c.expected_mode) << "QUARLE_RENDER_MODE=" << (c.env_value ? c.env_value : "(unset)")
                                           << " args " << c.args.size();
    }
}

TEST(RenderModeEnvironment, ReadOnceNotAgain) {
    const int status = in_child("dirty", [] {
        const int first = process_render_mode();
        setenv("QUARLE_RENDER_MODE", "immediate", 1);
        return first * 10 + process_render_mode();
    });
    EXPECT_EQ(status, 11);
}

TEST(RenderModeEnvironment, ConcurrentFirstUseSeesOneValue) {
    const int status = in_child("immediate", [] {
        std::vector<int*> seen(8, nullptr);
        std::vector<int> values(8, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&seen, &values, i] {
                int& mode = process_render_mode();
                seen[i] = &mode;
                values[i] = mode;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int i = 0; i < 8; ++i) {
            if (seen[i] != seen[0] || values[i] != 0) {
                return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
