// SPDX-License-Identifier: MIT
// Groups through the real run on fixture trees: a v2 host whose io.stat
// holds a disk, its partition and a dm device on it; the hybrid layout of
// v1 blkio beside systemd's named hierarchy; a docker container with its
// config; a process that moves between cgroups; and cgroup files that
// vanish, lines of unknown shape, unknown devices and hostile names.
#include "sampler/sampling_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sampler/json_output.h"
#include "sampler/report.h"
#include "tests/sampler/fake_proc.h"

namespace {

// Runs the sampler against temporary proc, sys and host trees and checks the grouped reports it
// makes. A test writes the mount table, cgroup files and processes, calls begin for the first
// reading, changes the files, calls end_window for the second, and then asks for a report. What is
// read depends on run.needs, so that must be set before the reading it is meant for. Group figures
// are differences between readings, and the SamplingRun carries its state from one window into the
// next, which lets some tests close two windows on one run.
const std::string docker_id = "4f3c2a1b0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a";

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

// The same two figures stand on three lines, so a sum over all of them would triple the bytes:
// after a start at zero, io_stat(0, 7) must count as 7, not 21.
std::string io_stat(uint64_t sda_read, uint64_t sda_write) {
    // The partition's bytes are in its disk's line already, and the dm
    // device's bytes again in sda's: only sda is counted.
    return "8:0 rbytes=" + std::to_string(sda_read) + " wbytes=" + std::to_string(sda_write) +
           " rios=1 wios=1 dbytes=0 dios=0\n8:1 rbytes=" + std::to_string(sda_read) +
           " wbytes=" + std::to_string(sda_write) + " rios=1 wios=1 dbytes=0 dios=0\n253:0 rbytes=" +
           std::to_string(sda_read) + " wbytes=" + std::to_string(sda_write) + " rios=1 wios=1 dbytes=0 dios=0\n";
}

// Points into report.groups, so the caller keeps the Report in a variable for as long as it uses
// the row.
const GroupRow* find(const Report& report, const std::string& name) {
    const auto it = std::find_if(report.groups.begin(), report.groups.end(),
                                 [&](const GroupRow& row) { return row.name == name; });
    return it == report.groups.end() ? nullptr : &*it;
}

// Holds the trees and the run for one test. SetUp lays out the block devices; the mount table and
// processes are left to each test, since the cgroup layout is what differs.
struct GroupRun : ::testing::Test {
    FakeProc proc;
    TempDir host{"iotally-host"};
    SamplingRun run;
    SampleResult failure;

    std::string sys() const { return host.path + "/sys"; }
    // The mount tables say /sys/fs/cgroup without a prefix; the host root given to SamplerRoots
    // places that path inside the temporary directory, where these helpers write.
    std::string v2(const std::string& path) const { return host.path + "/sys/fs/cgroup" + path; }
    std::string blkio(const std::string& path) const { return host.path + "/sys/fs/cgroup/blkio" + path; }

    void SetUp() override {
        run.roots = SamplerRoots(proc.root(), sys(), host.path);
        // sda with its partition sda1, and dm-0 on top of sda.
        make_dirs(sys() + "/block/sda/slaves");
        // A directory inside the disk's own directory makes sda1 a partition, while dm-0 is tied
        // to sda by the entry in its slaves directory.
        make_dirs(sys() + "/block/sda/sda1");
        make_dirs(sys() + "/block/dm-0/slaves/sda");
        // These device numbers are the ones io_stat() writes; they are how a line of a cgroup file
        // is matched to a disk, partition or dm device.
        write_file(sys() + "/block/sda/dev", "8:0\n");
        write_file(sys() + "/block/sda/sda1/dev", "8:1\n");
        write_file(sys() + "/block/dm-0/dev", "253:0\n");
        // mounts() writes mountinfo into this directory.
        make_dirs(proc.root() + "/self");
    }

    void mounts(const std::string& table) { write_file(proc.root() + "/self/mountinfo", table); }
    void v2_host() { mounts("30 23 0:26 / /sys/fs/cgroup rw,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"); }
    // cgroup2 is mounted at unified instead of at the top, so v2() does not lead to it in this
    // layout. The blkio controller has a v1 mount of its own, and systemd's named hierarchy
    // carries no controller.
    void hybrid_host() {
        mounts("36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
               "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
               "43 36 0:39 / /sys/fs/cgroup/blkio rw,relatime - cgroup cgroup rw,blkio\n"
               "45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
               "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n");
    }

    // io lists the texts for successive readings, so a test with two windows gives three of them.
    // The cgroup text is a plain file and stays the same until a test rewrites it.
    void process(int pid, std::vector<std::string> io, const std::string& comm, const std::string& cgroup) {
        proc.add_changing(pid, std::move(io), comm + "\n");
        write_file(proc.root() + "/" + std::to_string(pid) + "/cgroup", cgroup);
    }

    Report report(GroupKind kind, ReportSettings settings = {}) {
        // kind overrides whatever group the settings had, so one run can be reported by several
        // kinds, provided its needs covered them at the readings.
        settings.group = kind;
        return run_report(run, settings, 1.0);
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return.
    void begin(GroupKind kind) {
        ReportSettings settings;
        settings.group = kind;
        // The needs decide which files the first reading opens, so they are set ahead of
        // run_begin.
        run.needs = needs_for(settings);
        ASSERT_TRUE(run_begin(run, failure));
        proc.settle();
    }

    void end_window() {
        ASSERT_TRUE(run_end_window(run, ProcReader::Scope::admit_new, failure));
        proc.settle();
    }
};

TEST_F(GroupRun, V2GroupsTakeIoStatCountingEachByteOnce) {
    v2_host();
    const std::string app = "/system.slice/app.service";
    make_dirs(v2(app));
    // The counters start above zero, so a report of totals in place of differences would fail the
    // checks below.
    write_file(v2(app) + "/io.stat", io_stat(1000, 50000));
    process(101, {io_text(0, 0), io_text(0, 4096)}, "app", "0::" + app + "\n");
    process(102, {io_text(0, 0), io_text(0, 0)}, "sleeper", "0::/system.slice/other.service\n");
    begin(GroupKind::unit);
    // Rewritten between the two readings: the window's share is 8192 read and 1048576 written,
    // while the process itself shows 4096.
    write_file(v2(app) + "/io.stat", io_stat(1000 + 8192, 50000 + 1048576));
    end_window();
    const Report unit = report(GroupKind::unit);
    ASSERT_EQ(unit.groups.size(), 1u) << "other.service moved nothing";
    EXPECT_TRUE(unit.rows.empty());
    const GroupRow& group = unit.groups[0];
    EXPECT_EQ(group.name, "app.service");
    EXPECT_TRUE(group.from_io_stat);
    EXPECT_EQ(group.read_bytes, 8192u);
    EXPECT_EQ(group.write_bytes, 1048576u) << "written back to the device, more than the process's 4096";
    EXPECT_EQ(group.process_count, 1u);
    EXPECT_EQ(group.busiest_pid, 101);
    EXPECT_EQ(group.busiest_comm, "app");
    EXPECT_EQ(unit.total, 8192u + 1048576u) << "the total line sums the group rows";
    EXPECT_FALSE(group.device_known) << "no v1 blkio on this host";

    // Rates over one second, whatever the fixture's window took.
    Report second = unit;
    second.window_seconds = 1.0;
    std::string text;
    append_text_report(text, second);
    // With one second per window, 8192 / 1024 gives 8.0 kB/s and 1048576 / 1048576 gives 1.0 MB/s;
    // the bar is full because this is the sole group.
    EXPECT_NE(text.find("     1 app.service        R   8.0 kB/s  W   1.0 MB/s |##############################|\n"),
              std::string::npos)
        << text;
}

// With the wait asked for, a v2 unit's own io.pressure gives its shares
// of the window; without it the file is not read.
TEST_F(GroupRun, AV2UnitsPressureWhenTheWaitIsAskedFor) {
    v2_host();
    const std::string app = "/system.slice/app.service";
    make_dirs(v2(app));
    write_file(v2(app) + "/io.stat", io_stat(0, 0));
    // The averages stay 0.00 throughout, so the expected shares can come from the total fields
    // alone.
    const auto pressure = [&](uint64_t some, uint64_t full) {
        write_file(v2(app) + "/io.pressure", "some avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(some) +
                                                 "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=" +
                                                 std::to_string(full) + "\n");
    };
    pressure(5000, 2000);
    process(101, {io_text(0, 0), io_text(0, 4096)}, "app", "0::" + app + "\n");
    ReportSettings settings;
    settings.group = GroupKind::unit;
    // Set before needs_for, which turns the wish for the wait into the reading of io.pressure.
    settings.wait = true;
    run.needs = needs_for(settings);
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    pressure(5100, 2040);
    write_file(v2(app) + "/io.stat", io_stat(0, 8192));
    end_window();
    const Report unit = run_report(run, settings, 1.0);
    ASSERT_EQ(unit.groups.size(), 1u);
    const GroupRow& group = unit.groups[0];
    ASSERT_TRUE(group.io_pressure_some.has_value());
    ASSERT_GT(unit.window_seconds, 0);
    // 100 and 40 microseconds stalled over the window that passed.
    EXPECT_NEAR(*group.io_pressure_some, std::min(1.0, 100e-6 / unit.window_seconds), 1e-9);
    EXPECT_NEAR(group.io_pressure_full.value_or(-1), std::min(1.0, 40e-6 / unit.window_seconds), 1e-9);

    settings.wait = false;
    // The needs may change between windows of a run; the pressure written next would give a share
    // if the file were still read.
    run.needs = needs_for(settings);
    pressure(9000, 9000);
    // Another 8192 bytes by io.stat give the second report a group to look at, as the process was
    // given no third io text.
    write_file(v2(app) + "/io.stat", io_stat(0, 16384));
    end_window();
    EXPECT_FALSE(run_report(run, settings, 1.0).groups[0].io_pressure_some.has_value()) << "not asked: not read";
}

TEST_F(GroupRun, TheHybridLayoutNamesSystemdsPathsAndKeepsV1CountersBeside) {
    hybrid_host();
    const std::string scope = "/system.slice/docker-" + docker_id + ".scope";
    make_dirs(blkio(scope));
    make_dirs(host.path + "/sys/fs/cgroup/unified");
    make_dirs(host.path + "/var/lib/docker/containers/" + docker_id);
    write_file(host.path + "/var/lib/docker/containers/" + docker_id + "/config.v2.json",
               R"({"ID":")" + docker_id + R"(","Config":{"Labels":{}},"Name":"/web"})");
    write_file(blkio(scope) + "/blkio.throttle.io_service_bytes_recursive", "8:0 Read 0\n8:0 Write 0\nTotal 0\n");
    // The v2 line says "/", so the scope's path has to come from the named systemd hierarchy.
    const std::string lines = "9:name=systemd:" + scope + "\n7:blkio:" + scope + "\n4:memory:" + scope + "\n0::/\n";
    // Each window adds 30000 bytes, so the second report expects the same figure as the first.
    process(201, {io_text(0, 0), io_text(0, 30000), io_text(0, 60000)}, "writer", lines);
    // A process in no container, which has to appear under "host" when grouping by container.
    process(202, {io_text(0, 0), io_text(0, 100), io_text(0, 200)}, "sh", "9:name=systemd:/user.slice\n0::/\n");
    ReportSettings every;
    every.group = GroupKind::container;
    run.needs = needs_for(every);
    // The single run is reported by container, unit and cgroup, so it must gather for all of
    // these; begin() would set needs for one kind.
    run.needs.group_kinds |= cgroup_kinds;
    ASSERT_TRUE(run_begin(run, failure));
    proc.settle();
    end_window();
    const Report container = report(GroupKind::container);
    // The name is built from the first 12 digits of the id and the Name in the config file,
    // without its leading slash.
    const GroupRow* web = find(container, "docker:4f3c2a1b0d9e web");
    ASSERT_NE(web, nullptr) << container.groups.size();
    EXPECT_FALSE(web->from_io_stat) << "v2 holds only the top here";
    EXPECT_EQ(web->write_bytes, 30000u);
    EXPECT_FALSE(web->device_known) << "v1 counts nothing until a throttle rule switched it on";
    const GroupRow* others = find(container, "host");
    ASSERT_NE(others, nullptr);
    EXPECT_EQ(others->write_bytes, 100u);
    const Report units = report(GroupKind::unit);
    EXPECT_NE(find(units, "docker-" + docker_id + ".scope"), nullptr);
    const Report cgroups = report(GroupKind::cgroup);
    EXPECT_NE(find(cgroups, scope), nullptr);

    // Once v1 counts, its figures go beside the processes' figures.
    write_file(blkio(scope) + "/blkio.throttle.io_service_bytes_recursive", "8:0 Read 4096\n8:0 Write 65536\n"
                                                                           "253:0 Write 65536\nTotal 69632\n");
    end_window();
    const Report counting = report(GroupKind::container);
    const GroupRow* counted = find(counting, "docker:4f3c2a1b0d9e web");
    ASSERT_NE(counted, nullptr);
    // The earlier reading held zeros, so the differences are the new values themselves. The Total
    // line must not be added to the Read and Write lines either.
    EXPECT_TRUE(counted->device_known);
    EXPECT_EQ(counted->device_read_bytes, 4096u);
    EXPECT_EQ(counted->device_write_bytes, 65536u) << "dm-0's line is not counted again";
    EXPECT_EQ(counted->write_bytes, 30000u) << "never as the group's figure";
}

TEST_F(GroupRun, AProcessStaysInTheCgroupItWasFirstSeenIn) {
    v2_host();
    for (const char* unit : {"/a.service", "/b.service"}) make_dirs(v2(unit));
    write_file(v2("/a.service") + "/io.stat", io_stat(0, 0));
    write_file(v2("/b.service") + "/io.stat", io_stat(0, 0));
    process(301, {io_text(0, 0), io_text(0, 5000)}, "mover", "0::/a.service\n");
    begin(GroupKind::cgroup);
    // Moved during the window: the cgroup file says b now, and b's io.stat
    // counts what was written there.
    write_file(proc.root() + "/301/cgroup", "0::/b.service\n");
    // The two files grow by 2000 + 3000 = 5000, just what the process wrote; /a.service has to
    // show 2000, which proves its bytes are not taken from the process.
    write_file(v2("/a.service") + "/io.stat", io_stat(0, 2000));
    write_file(v2("/b.service") + "/io.stat", io_stat(0, 3000));
    end_window();
    const Report cgroups = report(GroupKind::cgroup);
    const GroupRow* a = find(cgroups, "/a.service");
    const GroupRow* b = find(cgroups, "/b.service");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->process_count, 1u);
    EXPECT_EQ(a->busiest_pid, 301);
    EXPECT_EQ(a->write_bytes, 2000u) << "each cgroup's bytes are its own io.stat's";
    // b holds no process the run knows of, so it is no group of the report.
    EXPECT_EQ(b, nullptr);
}

TEST_F(GroupRun, BadFilesFallBackToTheProcessesFigures) {
    v2_host();
    // Far longer than a directory name may be, so no directory can exist for this cgroup.
    const std::string long_name(4096, 'x');
    const std::string odd = "/odd\xff\xfe.service";
    const std::string paths[] = {"/vanishing.service", "/unknown.service", odd, "/" + long_name};
    for (const std::string& path : paths) {
        // Cutting to 200 bytes lets the fixture create a directory at all. The three short paths
        // are kept whole; the long one gets a directory under another name than its process
        // reports.
        make_dirs(v2(path.substr(0, std::min<std::size_t>(path.size(), 200))));
        write_file(v2(path.substr(0, std::min<std::size_t>(path.size(), 200))) + "/io.stat", io_stat(0, 0));
    }
    // The processes write 10, 20, 30 and 40 bytes, amounts unlike those in the io.stat files, so a
    // group's figure tells which source it came from.
    process(401, {io_text(0, 0), io_text(0, 10)}, "v", "0::/vanishing.service\n");
    process(402, {io_text(0, 0), io_text(0, 20)}, "u", "0::/unknown.service\n");
    process(403, {io_text(0, 0), io_text(0, 30)}, "o", "0::" + odd + "\n");
    process(404, {io_text(0, 0), io_text(0, 40)}, "l", "0::/" + long_name + "\n");
    begin(GroupKind::cgroup);
    // The first reading saw this directory and the second cannot; one reading gives no difference,
    // so the group falls back to its process's 10 bytes.
    std::filesystem::remove_all(v2("/vanishing.service"));
    // A line of unknown shape and a device that is not in /sys/block count
    // nothing; the file is still read.
    write_file(v2("/unknown.service") + "/io.stat", "8:0 what\n9:9 rbytes=5 wbytes=5\n" + io_stat(0, 7));
    write_file(v2(odd) + "/io.stat", io_stat(0, 1));
    end_window();
    const Report cgroups = report(GroupKind::cgroup);
    const GroupRow* vanished = find(cgroups, "/vanishing.service");
    ASSERT_NE(vanished, nullptr);
    EXPECT_FALSE(vanished->from_io_stat);
    EXPECT_EQ(vanished->write_bytes, 10u);
    const GroupRow* unknown = find(cgroups, "/unknown.service");
    ASSERT_NE(unknown, nullptr);
    EXPECT_TRUE(unknown->from_io_stat);
    // The usable sda line counts 7; adding the unknown device's 5 would give 12, and falling back
    // to the process would give 20.
    EXPECT_EQ(unknown->write_bytes, 7u);
    // The group keeps its raw bytes as its name, which is why it is found by the unchanged path;
    // the writers replace the invalid bytes.
    const GroupRow* hostile = find(cgroups, odd);
    ASSERT_NE(hostile, nullptr);
    EXPECT_EQ(hostile->write_bytes, 1u);
    const GroupRow* longest = find(cgroups, "/" + long_name);
    ASSERT_NE(longest, nullptr) << "a name past the file system's limit has no files: its processes' figures";
    EXPECT_FALSE(longest->from_io_stat);
    EXPECT_EQ(longest->write_bytes, 40u);
    std::string json;
    append_json_report(json, cgroups);
    // The byte 0xFF occurs nowhere in valid UTF-8, so its absence shows that the name was not
    // copied through as it was.
    EXPECT_EQ(json.find('\xff'), std::string::npos) << "JSON holds valid UTF-8 only";
    std::string text;
    append_text_report(text, cgroups);
    EXPECT_EQ(text.find('\xff'), std::string::npos);
}

TEST_F(GroupRun, AnUngroupedRunReadsNoCgroup) {
    v2_host();
    process(501, {io_text(0, 0), io_text(0, 10)}, "w", "0::/a.service\n");
    // The v2 mount and the process's cgroup file are both there to be read, so the empty tables
    // below come from the needs, not from a bare fixture.
    begin(GroupKind::process);
    end_window();
    EXPECT_TRUE(run.data.groups.table.entries.empty());
    EXPECT_TRUE(run.cgroups.by_serial.empty());
    EXPECT_EQ(run_report(run, {}, 1.0).rows.size(), 1u);
}

TEST_F(GroupRun, UsersNameTheOwnersOfTheirProcesses) {
    // No mount table is written here: grouping by user needs the owner of a process and no cgroup
    // layout.
    process(601, {io_text(0, 0), io_text(0, 10)}, "w", "0::/\n");
    begin(GroupKind::user);
    end_window();
    const Report users = report(GroupKind::user);
    ASSERT_EQ(users.groups.size(), 1u);
    // The fixture's files belong to whoever runs the test, so the expected name is looked up from
    // the effective uid instead of being written out.
    EXPECT_EQ(users.groups[0].name, user_name_of(::geteuid()));
    EXPECT_EQ(users.groups[0].write_bytes, 10u);
}

}  // namespace
