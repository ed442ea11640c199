// SPDX-License-Identifier: MIT
#include "sampler/refusal_note.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Second line of the note wherever one is expected. Rows with refusals list it after the line with
// the counts, and with nothing refused the whole list is empty.
const std::string kRoot = "iotally: note: run as root to see every process";

// Rates are the bytes read plus written, divided by the window: 1 MiB read and 2 MiB written over
// 0.5 s give 6.0 MB/s, so MB here is 1024 * 1024 bytes. 1023 bytes over one second stay in B/s.
// When the disk figures are unknown, the part about the disks is left out even though 123 and 456
// are filled in.
TEST(RefusalNote, TextsAndRates) {
    struct Case {
        const char* name;
        int refused, listed;
        DiskMoved moved;
        double window;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"nothing refused", 0, 250, {true, 1 << 20, 0}, 1.0, {}},
        {"20 MiB/s of writes", 181, 182, {true, 0, 20 << 20}, 1.0,
         {"iotally: note: 181 of 182 processes could not be read (permission denied); the disks moved 20.0 MB/s in "
          "the sample window",
          kRoot}},
        {"read plus written over a half-second window", 1, 3, {true, 1 << 20, 2 << 20}, 0.5,
         {"iotally: note: 1 of 3 processes could not be read (permission denied); the disks moved 6.0 MB/s in the "
          "sample window",
          kRoot}},
        {"idle disks", 2, 9, {true, 0, 0}, 0.2,
         {"iotally: note: 2 of 9 processes could not be read (permission denied); the disks moved 0.0 B/s in the "
          "sample window",
          kRoot}},
        {"rate truncated like the report's", 1, 1, {true, 1023, 0}, 1.0,
         {"iotally: note: 1 of 1 processes could not be read (permission denied); the disks moved 1023.0 B/s in the "
          "sample window",
          kRoot}},
        {"disk figures unknown", 5, 7, {false, 123, 456}, 1.0,
         {"iotally: note: 5 of 7 processes could not be read (permission denied)", kRoot}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal_note(c.refused, c.listed, c.moved, c.window), c.expected) << c.name;
}

}  // namespace
