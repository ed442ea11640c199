// SPDX-License-Identifier: MIT
// The kernel's delay accounting switch, read under a root: on, off, and a
// kernel that has no such switch.
#include "sampler/delay_accounting.h"

#include <gtest/gtest.h>

#include "tests/sampler/fake_proc.h"

namespace {

TEST(DelayAccounting, SettingReadUnderARoot) {
    struct Case {
        const char* text;  // null: no file
        DelayAccounting want;
    };
    const Case cases[] = {
        {"1\n", DelayAccounting::on},   {"0\n", DelayAccounting::off},   {"0", DelayAccounting::off},
        {"2\n", DelayAccounting::on},   {"00\n", DelayAccounting::off},  {"", DelayAccounting::unknown},
        {"on\n", DelayAccounting::unknown}, {"-1\n", DelayAccounting::unknown}, {"1\n\n", DelayAccounting::unknown},
        {nullptr, DelayAccounting::unknown},
    };
    for (const Case& c : cases) {
        FakeProc proc;
        if (c.text != nullptr) proc.add_file("sys/kernel/task_delayacct", c.text);
        EXPECT_EQ(read_delay_accounting(proc.root()), c.want) << (c.text ? c.text : "(no file)");
    }
}

}  // namespace
