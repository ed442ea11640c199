// SPDX-License-Identifier: MIT
// A thread's stat line read as the wait figure needs it: fields counted
// after the last ')', whatever the name holds, and lines that are cut,
// garbled or from a kernel with fewer fields refused.
#include "sampler/task_stat.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/sampler/fake_proc.h"

namespace {

TEST(TaskStat, FieldsCountedAfterTheName) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"plain", "postgres"},
        {"parentheses both ways", "a) b (c"},
        {"spaces", "with  two spaces"},
        {"fifteen bytes", "123456789012345"},
        {"fields after a parenthesis", ") S 1 2 3 4 5"},
        {"only a parenthesis", ")"},
        {"empty", ""},
        {"a line feed", "two\nlines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = stat_text(4321, c.name, 7, 1234567);
        TaskStat stat;
        ASSERT_TRUE(parse_task_stat(line, stat)) << line;
        EXPECT_EQ(stat.state, 'S');
        EXPECT_EQ(stat.num_threads, 7u);
        EXPECT_EQ(stat.blkio_ticks, 1234567u);
        EXPECT_EQ(task_stat_name(line), c.name);
    }
}

TEST(TaskStat, ALineWithoutTheFieldsIsRefused) {
    const std::string good = stat_text(1, "init", 1, 5);
    std::string no_blkio = "1 (init) S";  // a kernel before delay accounting's field: 41 fields
    for (int field = 4; field <= 41; ++field) no_blkio += " 1";
    std::string garbled_threads = good;
    garbled_threads.replace(garbled_threads.find(" 190 ") + 5, 1, "1x");  // field 20 follows field 19, "190"
    const std::string cases[] = {
        "",
        "1 init S 1 1",                        // no parentheses
        "1 (init S" + good.substr(good.find(')') + 1),  // no closing one
        good.substr(0, good.size() / 2),       // cut short
        no_blkio + "\n",
        garbled_threads,
        good.substr(0, good.rfind(" 5 430 ")) + " -5 430 440\n",  // negative wait
        good.substr(0, good.rfind(" 5 430 ")) + " 99999999999999999999 430 440\n",  // past 64 bits
    };
    for (const std::string& line : cases) {
        TaskStat stat;
        stat.blkio_ticks = 77;
        EXPECT_FALSE(parse_task_stat(line, stat)) << line;
        EXPECT_EQ(stat.blkio_ticks, 77u) << "left alone";
    }
    // Sanity of the garbling above: the good line parses.
    TaskStat stat;
    EXPECT_TRUE(parse_task_stat(good, stat));
    EXPECT_EQ(stat.blkio_ticks, 5u);
}

TEST(TaskStat, TheLastFieldNeedsNoLineFeedAndSpacesMayRepeat) {
    std::string line = "9 (x) R";
    for (int field = 4; field <= 42; ++field) line += (field == 20 ? "  3" : field == 42 ? "   12" : " 0");
    TaskStat stat;
    ASSERT_TRUE(parse_task_stat(line, stat));
    EXPECT_EQ(stat.state, 'R');
    EXPECT_EQ(stat.num_threads, 3u);
    EXPECT_EQ(stat.blkio_ticks, 12u);
}

}  // namespace
