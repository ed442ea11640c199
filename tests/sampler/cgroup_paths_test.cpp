// SPDX-License-Identifier: MIT
// Which cgroup a process is in and where its files are: the mount table's
// cgroup mounts and the lines of /proc/<pid>/cgroup on pure v2, pure v1 and
// the hybrid layout, with odd and hostile lines.
#include "sampler/cgroup_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

// The hybrid layout of a host whose v1 hierarchies hold blkio, memory and
// systemd's named one, and whose v2 tree holds only the top.
const char* const hybrid_mountinfo =
    "24 29 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "36 24 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "43 36 0:39 / /sys/fs/cgroup/blkio rw,relatime shared:12 - cgroup cgroup rw,blkio\n"
    "45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,xattr,name=systemd\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw,nsdelegate\n";

TEST(CgroupPaths, FindsTheCgroupMountsOfEachLayout) {
    // The sysfs, tmpfs and cpu lines must be passed over; the other three each fill one member,
    // chosen by file system type and by the options at the end of the line.
    const CgroupMounts hybrid = parse_cgroup_mounts(hybrid_mountinfo);
    EXPECT_EQ(hybrid.v2.point, "/sys/fs/cgroup/unified");
    EXPECT_EQ(hybrid.systemd.point, "/sys/fs/cgroup/systemd");
    EXPECT_EQ(hybrid.blkio.point, "/sys/fs/cgroup/blkio");
    // The root is the fourth field of the line, the part of the hierarchy that is mounted; the
    // point is the fifth.
    EXPECT_EQ(hybrid.blkio.root, "/");

    const CgroupMounts v2 = parse_cgroup_mounts(
        "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n");
    // The flags tell a missing hierarchy from a present one, so a pure v2 host leaves the two v1
    // members unset.
    EXPECT_TRUE(v2.v2.found);
    EXPECT_FALSE(v2.systemd.found);
    EXPECT_FALSE(v2.blkio.found);

    // A blkio hierarchy shared with other controllers, a bind mount of a
    // subtree before the mount of its top, and a mount point with a space.
    const CgroupMounts odd = parse_cgroup_mounts(
        "50 36 0:39 /lxc/c1 /var/lib/lxc/c1/cg rw - cgroup cgroup rw,cpu,blkio\n"
        "51 36 0:39 / /sys/fs/cgroup/cpu,blkio rw - cgroup cgroup rw,cpu,blkio\n"
        "52 36 0:40 / /mnt/my\\040cgroups rw - cgroup2 cgroup2 rw\n"
        "53 36 0:41 / /x rw - cgroup cgroup rw,blkioextra\n"
        "short line\n"
        "54 36 0:41 / /y rw - cgroup\n");
    // The first line mounts only the subtree /lxc/c1, and paths outside it could not be reached
    // from there. The later line with root "/" replaces it, so the order of the table does not
    // decide. The option "blkioextra" and the lines with too few fields must change nothing.
    EXPECT_EQ(odd.blkio.point, "/sys/fs/cgroup/cpu,blkio") << "the mount of the top wins";
    EXPECT_EQ(odd.v2.point, "/mnt/my cgroups");
    EXPECT_FALSE(odd.systemd.found);
}

TEST(CgroupPaths, UndoesTheMountTableEscapes) {
    // An escape is a backslash and three octal digits: 040 is 32, a space; 011 a tab; 012 a line
    // feed; 134 is 64 + 24 + 4 = 92, the backslash itself.
    EXPECT_EQ(unescape_mount_field("a\\040b\\011c\\012d\\134e"), "a b\tc\nd\\e");
    // Two digits are no full escape, so the text stays as it is and nothing is read past its end.
    EXPECT_EQ(unescape_mount_field("trailing\\04"), "trailing\\04");
    EXPECT_EQ(unescape_mount_field("\\x41"), "\\x41");
}

struct CgroupCase {
    const char* name;
    const char* content;
    // The hierarchy whose line supplied the path. It matters as much as the path, since
    // cgroup_directory needs the mount of that same hierarchy.
    CgroupHierarchy from;
    const char* path;
};

// A v2 path wins unless it is just "/" and a v1 line knows more. In the second case v2 says "/"
// and systemd's line names the docker scope, so systemd is chosen; with "0::/" alone, the top of
// v2 is the answer. Only the first two colons separate fields, which keeps "/a:b:c" whole, and a
// path must begin with "/".
TEST(CgroupPaths, ChoosesTheV2PathElseSystemdsElseBlkios) {
    const CgroupCase cases[] = {
        {"pure v2", "0::/system.slice/nginx.service\n", CgroupHierarchy::v2, "/system.slice/nginx.service"},
        {"hybrid: v2 holds only the top",
         "9:name=systemd:/system.slice/docker-ab.scope\n7:blkio:/system.slice/docker-ab.scope\n0::/\n",
         CgroupHierarchy::systemd, "/system.slice/docker-ab.scope"},
        {"hybrid with units in v2", "9:name=systemd:/system.slice/a.service\n0::/system.slice/a.service\n",
         CgroupHierarchy::v2, "/system.slice/a.service"},
        {"v1 without systemd", "7:blkio,cpu:/lxc/web\n4:memory:/lxc/web\n", CgroupHierarchy::blkio, "/lxc/web"},
        {"only v2 at the top", "0::/\n", CgroupHierarchy::v2, "/"},
        {"a path holding colons", "0::/a:b:c\n", CgroupHierarchy::v2, "/a:b:c"},
        {"nothing usable", "4:memory:/x\nnonsense\n\n:::\n", CgroupHierarchy::none, ""},
        {"a relative path", "0::relative\n", CgroupHierarchy::none, ""},
        {"no last line feed", "0::/user.slice", CgroupHierarchy::v2, "/user.slice"},
    };
    for (const CgroupCase& c : cases) {
        const ProcessCgroup cgroup = parse_process_cgroup(c.content);
        EXPECT_EQ(cgroup.from, c.from) << c.name;
        EXPECT_EQ(cgroup.path, c.path) << c.name;
    }
}

TEST(CgroupPaths, KeepsPathBytesAsTheyAre) {
    // Not valid UTF-8, and a 4 KiB component: read whole, cleaned later by
    // each writer.
    const std::string long_name(4096, 'n');
    // The long component makes a line of more than 4096 bytes, which a fixed buffer of that size
    // would cut.
    const ProcessCgroup odd = parse_process_cgroup("0::/bad\xff\xfe/" + long_name + "\n");
    EXPECT_EQ(odd.path, "/bad\xff\xfe/" + long_name);
}

TEST(CgroupPaths, DirectoriesLieBelowTheMountOfTheirHierarchy) {
    CgroupMount top{true, "/", "/sys/fs/cgroup/blkio"};
    // The mount's root is taken off the front of the path and the rest is put behind the mount
    // point. For "/" nothing is left, and the result has no trailing slash.
    EXPECT_EQ(cgroup_directory(top, "/system.slice"), "/sys/fs/cgroup/blkio/system.slice");
    EXPECT_EQ(cgroup_directory(top, "/"), "/sys/fs/cgroup/blkio");
    CgroupMount sub{true, "/lxc/c1", "/cg"};
    // With root /lxc/c1 mounted at /cg, "/lxc/c1/app" leaves "/app" and gives "/cg/app". The root
    // must end at a component border, or "/lxc/c10" would become "/cg0".
    EXPECT_EQ(cgroup_directory(sub, "/lxc/c1/app"), "/cg/app");
    EXPECT_EQ(cgroup_directory(sub, "/lxc/c1"), "/cg");
    EXPECT_EQ(cgroup_directory(sub, "/lxc/c10"), "") << "a sibling that shares the prefix";
    EXPECT_EQ(cgroup_directory(sub, "/other"), "");
    // A mount that was not found gives no directory, whatever the path.
    EXPECT_EQ(cgroup_directory(CgroupMount{}, "/x"), "");
}

TEST(CgroupPaths, ReadsAProcessesFileAndTheMountTableUnderTheirRoots) {
    TempDir proc("iotally-proc");
    ::mkdir((proc.path + "/42").c_str(), 0755);
    ::mkdir((proc.path + "/self").c_str(), 0755);
    write_file(proc.path + "/42/cgroup", "0::/system.slice/cron.service\n");
    write_file(proc.path + "/self/mountinfo", hybrid_mountinfo);
    // The process reader takes an open descriptor of the proc directory and a pid, while the mount
    // reader further down takes the directory's path.
    const int fd = ::open(proc.path.c_str(), O_RDONLY | O_DIRECTORY);
    ProcessCgroup cgroup;
    ASSERT_TRUE(read_process_cgroup(fd, 42, cgroup));
    EXPECT_EQ(cgroup.path, "/system.slice/cron.service");
    EXPECT_FALSE(read_process_cgroup(fd, 43, cgroup)) << "a process that is gone";
    write_file(proc.path + "/42/cgroup", "");
    // No line at all counts as a failed read, just like a missing file.
    EXPECT_FALSE(read_process_cgroup(fd, 42, cgroup)) << "an empty file";
    ::close(fd);
    CgroupMounts mounts;
    ASSERT_TRUE(read_cgroup_mounts(proc.path, "/fixture", mounts));
    // The second argument goes in front of each mount point, which lets a fixture tree stand in
    // for the real /sys.
    EXPECT_EQ(mounts.systemd.point, "/fixture/sys/fs/cgroup/systemd");
    EXPECT_FALSE(read_cgroup_mounts(proc.path + "/missing", "", mounts));
}

}  // namespace
