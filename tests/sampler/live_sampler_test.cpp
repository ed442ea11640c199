// SPDX-License-Identifier: MIT
// Back-to-back windows of the live window's sampler: descriptors kept from
// one window to the next, each window's last reading the next one's first,
// new and gone processes, the whole-disk figure, and a root that is gone.
#include "sampler/live_sampler.h"

#include <sys/stat.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/sampler/fake_proc.h"
#include "tests/sampler/in_child.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One disk, sda, with a /sys tree beside the /proc one; diskstats is
// rewritten in place, as a kept descriptor sees procfs's.
void add_disk(const FakeProc& proc, unsigned read_sectors, unsigned write_sectors) {
    write_file(proc.root() + "/diskstats", "8 0 sda 1 0 " + std::to_string(read_sectors) + " 0 1 0 " +
                                               std::to_string(write_sectors) + " 0 0 0 0\n");
    for (const char* dir : {"/sys", "/sys/block", "/sys/block/sda", "/sys/block/sda/slaves"})
        ::mkdir((proc.root() + dir).c_str(), 0755);
}

// The readings' clock, set by the test: a window lasts what the test
// says, however long the test itself took.
int64_t fake_nanos = 0;
int64_t fake_clock() { return fake_nanos; }

struct LiveFixture : ::testing::Test {
    FakeProc proc;
    LiveSampler live;

    void SetUp() override {
        live.proc_root = proc.root();
        live.sys_root = proc.root() + "/sys";
        live.reader.clock = fake_clock;
        fake_nanos = 0;
    }
};

TEST_F(LiveFixture, WindowsFollowEachOtherOnKeptDescriptors) {
    proc.add_changing(101, {io_text(0, 0), io_text(0, 2048), io_text(1024, 6144)}, "writer\n");
    proc.add(102, io_text(5, 5), "idle\n");
    add_disk(proc, 100, 100);
    const std::set<std::string> before = open_descriptors();

    LogicOutput failure;
    ASSERT_TRUE(live_begin(live, failure));
    proc.settle();
    const std::set<std::string> held = open_descriptors();
    // The root, one io file per process and diskstats stay open between
    // windows.
    EXPECT_EQ(held.size(), before.size() + 4);

    add_disk(proc, 104, 108);
    fake_nanos = 1000000000;
    LiveReport first = live_end(live, 10, 1.0);
    proc.settle();
    EXPECT_EQ(first.output.rc, 0);
    EXPECT_TRUE(contains(first.output.out, "total disk I/O in sample: 2.0 kB/s\n")) << first.output.out;
    EXPECT_TRUE(contains(first.output.out, "   101 writer ")) << first.output.out;
    EXPECT_FALSE(contains(first.output.out, "idle")) << first.output.out;
    ASSERT_TRUE(first.disks.known);
    EXPECT_EQ(first.disks.read_bytes, 4u * 512);
    EXPECT_EQ(first.disks.write_bytes, 8u * 512);
    EXPECT_EQ(open_descriptors(), held) << "no descriptor opened or closed between windows";

    // The second window starts where the first ended: only what moved since,
    // over the 2 s that passed although 1 s was asked for.
    add_disk(proc, 104, 116);
    fake_nanos = 3000000000;
    LiveReport second = live_end(live, 10, 1.0);
    EXPECT_TRUE(contains(second.output.out, "total disk I/O in sample: 2.5 kB/s\n")) << second.output.out;
    EXPECT_TRUE(contains(second.output.out, " R  512.0 B/s  W   2.0 kB/s |")) << second.output.out;
    EXPECT_EQ(second.elapsed_seconds, 2.0);
    EXPECT_EQ(second.disks.read_bytes, 0u);
    EXPECT_EQ(second.disks.write_bytes, 8u * 512);
    EXPECT_EQ(live.table.front().read_delta, 1024u);
    EXPECT_EQ(live.table.front().write_delta, 4096u);

    live_close(live);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(live.reading);
}

TEST_F(LiveFixture, ANewProcessCountsFromTheWindowAfterItsFirstReading) {
    proc.add(102, io_text(5, 5), "idle\n");
    LogicOutput failure;
    ASSERT_TRUE(live_begin(live, failure));
    proc.add_changing(201, {io_text(0, 0), io_text(0, 512)}, "late\n");
    // Listed for the first time: its counters become its baseline, no row.
    const LiveReport arrival = live_end(live, 10, 1.0);
    proc.settle();
    EXPECT_TRUE(contains(arrival.output.out, "no process did disk I/O in the 1.0s sample window")) << arrival.output.out;
    const LiveReport next = live_end(live, 10, 1.0);
    EXPECT_TRUE(contains(next.output.out, "   201 late ")) << next.output.out;
    // Gone: no row and no error.
    proc.remove(201);
    const LiveReport gone = live_end(live, 10, 1.0);
    EXPECT_EQ(gone.output.rc, 0);
    EXPECT_FALSE(contains(gone.output.out, "late")) << gone.output.out;
}

TEST_F(LiveFixture, WithoutARootOrAFirstReadingTheDriversMessage) {
    struct Case {
        const char* name;
        bool remove_root;
        bool begin;
        std::string err;
    };
    const Case cases[] = {
        {"root gone before the first reading", true, true, "iotally: /proc: No such file or directory"},
        {"no first reading", false, false, "iotally: /proc: Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSampler sampler;
        sampler.proc_root = c.remove_root ? proc.root() + "/gone" : proc.root();
        LogicOutput output;
        if (c.begin) {
            EXPECT_FALSE(live_begin(sampler, output));
        } else {
            output = live_end(sampler, 10, 1.0).output;
        }
        EXPECT_EQ(output.rc, 1);
        ASSERT_EQ(output.err.size(), 1u);
        EXPECT_EQ(output.err[0], c.err);
        EXPECT_FALSE(sampler.reading);
    }
}

}  // namespace
