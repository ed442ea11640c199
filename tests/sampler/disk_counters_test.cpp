// SPDX-License-Identifier: MIT
#include "sampler/disk_counters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

using Pair = std::vector<std::string>;

// Field 6 (sectors read) and field 10 (sectors written) are summed over the lines and returned as
// decimal strings, reads first. A line with fewer than ten fields adds nothing, so the nine-field
// sda leaves just loop0's 5 and 6. Sums wrap: 18446744073709551615 + 2 gives 1.
TEST(DiskSectors, FixtureFiles) {
    struct Case {
        const char* name;
        std::string content;
        Pair expected;
    };
    const std::vector<Case> cases = {
        {"one disk", "8 0 sda 100 5 2048 30 50 2 4096 40 0 70 70\n", {"2048", "4096"}},
        {"two lines summed", "8 0 sda 1 0 10 0 1 0 1 0\n8 1 sda1 1 0 20 0 1 0 2 0\n", {"30", "3"}},
        {"kernel padding", "   8       0 sda 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n", {"3", "7"}},
        {"fewer than ten fields", "8 0 sda 1 0 10 0 1 0\n", {"0", "0"}},
        {"short line skipped", "8 0 sda 1 0 10 0 1 0\n7 0 loop0 0 0 5 0 0 0 6 0\n", {"5", "6"}},
        {"empty file", "", {"0", "0"}},
        {"not numbers", "major minor name a b c d e f g\n", {"0", "0"}},
        {"no newline at the end", "8 0 sda 0 0 1 0 0 0 2", {"1", "2"}},
        {"sum wraps as 64-bit", "1 0 a 0 0 18446744073709551615 0 0 0 0\n1 1 b 0 0 2 0 0 0 0\n", {"1", "0"}},
    };
    const TempDir dir("iotally-disk");
    for (const Case& c : cases) {
        write_file(dir.path + "/diskstats", c.content);
        EXPECT_EQ(read_disk_sectors(dir.path + "/diskstats"), c.expected) << c.name;
    }
    // A missing file gives the same zeros as an empty one, so the result alone cannot tell them
    // apart.
    EXPECT_EQ(read_disk_sectors(dir.path + "/missing"), (Pair{"0", "0"}));
}

// Real counters differ between machines and runs, so only their form is checked: two non-empty
// strings of decimal digits.
TEST(DiskSectors, ThisMachine) {
    const Pair sectors = read_disk_sectors();
    ASSERT_EQ(sectors.size(), 2u);
    for (const std::string& value : sectors) {
        EXPECT_FALSE(value.empty());
        EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
    }
}

}  // namespace
