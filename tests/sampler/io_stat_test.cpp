// SPDX-License-Identifier: MIT
// A cgroup's bytes per device: io.stat and blkio lines of every shape the
// kernel writes and some it does not, and the bytes counted once over the
// devices at the bottom of their stack.
#include "sampler/io_stat.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

// Feeds the parsers literal text and compares the devices they return, then checks the sums built
// on such readings and the lookup of the devices that may be summed. The three steps belong
// together: a cgroup's text becomes per-device byte counts, two readings of those become moved
// bytes, and the list of bottom devices decides which counts enter the sum. The parsing and
// summing tests are pure. The lookup test builds a small /sys tree in a temporary directory.
struct IoStatCase {
    const char* name;
    const char* content;
    std::vector<DeviceBytes> expected;
};

// A bad line costs only itself: parsing goes on with the next one. One bad value is enough to drop
// its whole line, so "rbytes=1x wbytes=2" yields no entry at all. For a device named twice the
// later line replaces the earlier, giving 5 and 6 rather than the sums 6 and 8.
TEST(IoStat, ParsesTheLinesOfKnownShapeAndSkipsTheRest) {
    const uint64_t sda = device_number(8, 0), dm0 = device_number(253, 0);
    const IoStatCase cases[] = {
        {"plain", "8:0 rbytes=4096 wbytes=8192 rios=1 wios=2 dbytes=0 dios=0\n", {{sda, 4096, 8192}}},
        {"two devices, no last line feed", "8:0 rbytes=1 wbytes=2 rios=1 wios=1 dbytes=0 dios=0\n"
                                           "253:0 rbytes=3 wbytes=4 rios=1 wios=1 dbytes=0 dios=0",
         {{sda, 1, 2}, {dm0, 3, 4}}},
        {"io.cost and latency keys", "8:0 rbytes=5 wbytes=6 rios=1 wios=1 dbytes=0 dios=0 cost.vrate=100.00 "
                                     "cost.usage=2 use_delay=0 delay_nsec=0\n",
         {{sda, 5, 6}}},
        {"empty", "", {}},
        {"no device number", "rbytes=1 wbytes=2\n", {}},
        {"device number of another shape", "8-0 rbytes=1 wbytes=2\n8: rbytes=1 wbytes=2\n", {}},
        {"no wbytes", "8:0 rbytes=1 rios=1\n", {}},
        {"a word without =", "8:0 rbytes=1 wbytes=2 what\n", {}},
        {"a value that is no number", "8:0 rbytes=1x wbytes=2\n8:0 rbytes=-1 wbytes=2\n", {}},
        {"a value past 64 bits", "8:0 rbytes=18446744073709551616 wbytes=2\n", {}},
        {"a device named twice", "8:0 rbytes=1 wbytes=2\n8:0 rbytes=5 wbytes=6\n", {{sda, 5, 6}}},
        {"a line of another shape between good ones",
         "8:0 rbytes=1 wbytes=2\n\xff\xfe garbage\n253:0 rbytes=3 wbytes=4\n", {{sda, 1, 2}, {dm0, 3, 4}}},
    };
    for (const IoStatCase& c : cases) EXPECT_EQ(parse_io_stat(c.content), c.expected) << c.name;
}

TEST(IoStat, ParsesBlkioReadAndWriteLines) {
    const uint64_t sda = device_number(8, 0), sdb = device_number(8, 16);
    const std::string content =
        "8:16 Read 100\n8:16 Write 200\n8:16 Sync 300\n8:16 Async 0\n8:16 Discard 0\n8:16 Total 300\n"
        "8:0 Read 7\n8:0 Write 9\n8:0 Total 16\nTotal 316\n8:0 Write x\n8:0 Read 1 2\n";
    // Devices come back in order of first appearance, so 8:16 stands before 8:0. The two malformed
    // lines at the end must leave the 7 and 9 already read for 8:0 as they are.
    EXPECT_EQ(parse_blkio_service_bytes(content), (std::vector<DeviceBytes>{{sdb, 100, 200}, {sda, 7, 9}}));
    EXPECT_TRUE(parse_blkio_service_bytes("Total 0\n").empty());
}

TEST(IoStat, CountsEachByteOnceOverTheBottomDevices) {
    // sda's line holds its partition's bytes already, and dm-0 on it
    // passes its bytes down to sda: only sda counts.
    const uint64_t sda = device_number(8, 0), sda1 = device_number(8, 1), dm0 = device_number(253, 0);
    const std::vector<uint64_t> bottom = {sda};
    const std::vector<DeviceBytes> before = {{sda, 100, 1000}, {sda1, 50, 500}, {dm0, 100, 1000}};
    const std::vector<DeviceBytes> after = {{sda, 300, 5000}, {sda1, 150, 2500}, {dm0, 300, 5000}};
    // Only sda is summed: 300 - 100 read and 5000 - 1000 written. Adding the other two lines would
    // give 500 bytes read instead of 200.
    const MovedBytes moved = bottom_bytes_moved(before, after, bottom);
    EXPECT_EQ(moved.read_bytes, 200u);
    EXPECT_EQ(moved.write_bytes, 4000u);
    // A counter that went back moves nothing; a device new in the second
    // reading is left out.
    const uint64_t sdb = device_number(8, 16);
    // Read and write are judged apart: sda's reads fell from 300 to 10 and count 0, while its
    // writes still count 6000 - 5000.
    const MovedBytes back = bottom_bytes_moved({{sda, 300, 5000}}, {{sda, 10, 6000}, {sdb, 99, 99}}, {sda, sdb});
    EXPECT_EQ(back.read_bytes, 0u);
    EXPECT_EQ(back.write_bytes, 1000u);
    // dm0 has counts, but it is not in bottom, so they do not make the reading useful.
    EXPECT_FALSE(counts_anything({{sda, 0, 0}, {dm0, 5, 5}}, bottom));
    EXPECT_TRUE(counts_anything({{sda, 0, 1}}, bottom));
}

TEST(IoStat, ReadsTheBottomDeviceNumbersFromSysBlock) {
    TempDir sys("iotally-sys");
    auto device = [&](const std::string& name, const char* dev, bool slave) {
        ::mkdir((sys.path + "/block").c_str(), 0755);
        ::mkdir((sys.path + "/block/" + name).c_str(), 0755);
        ::mkdir((sys.path + "/block/" + name + "/slaves").c_str(), 0755);
        // A null dev leaves the device's directory without a dev file.
        if (dev != nullptr) write_file(sys.path + "/block/" + name + "/dev", dev);
        if (slave) ::mkdir((sys.path + "/block/" + name + "/slaves/sda").c_str(), 0755);
    };
    device("sda", "8:0\n", false);
    device("dm-0", "253:0\n", true);
    device("loop0", "7:0\n", false);
    device("sdb", "junk\n", false);
    device("nvme0n1", nullptr, false);
    std::vector<uint64_t> devices;
    ASSERT_TRUE(read_bottom_device_numbers(sys.path, devices));
    // Of five devices only sda is left: dm-0 has a slave below it, loop0 is left out despite its
    // valid number, sdb's number does not parse and nvme0n1 has none. None of these makes the call
    // fail.
    EXPECT_EQ(devices, std::vector<uint64_t>{device_number(8, 0)});
    std::vector<uint64_t> none;
    EXPECT_FALSE(read_bottom_device_numbers(sys.path + "/missing", none));
}

}  // namespace
