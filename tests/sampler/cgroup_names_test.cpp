// SPDX-License-Identifier: MIT
// What a cgroup path says: the systemd unit in it, with nested slices and
// user managers, and the container behind each path shape the engines make.
#include "sampler/cgroup_names.h"

#include <gtest/gtest.h>

namespace {

// Feeds cgroup paths to the functions that turn them into a group, a display name plus the
// directory the group stands for, and compares both parts. Units and plain cgroups go straight
// from path to GroupKey; containers take two steps, container_of to find the engine and id, then
// container_group to format them with an optional name. Nearly all container paths are built from
// this one id of 64 hex digits, whose first twelve are what the names show.
const std::string id = "4f3c2a1b0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a";

struct UnitCase {
    std::string path;
    const char* name;
    // The path cut off after the named unit: "/system.slice/docker.service/sub/leaf" gives
    // "/system.slice/docker.service". It is empty when no unit or slice is found and the name
    // falls back to "-.slice", as for "/.service", where nothing stands before the suffix.
    std::string directory;
};

TEST(CgroupNames, NamesTheInnermostUnitElseTheInnermostSlice) {
    const UnitCase cases[] = {
        {"/system.slice/nginx.service", "nginx.service", "/system.slice/nginx.service"},
        {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope", "/user.slice/user-1000.slice/session-3.scope"},
        {"/user.slice/user-1000.slice/user@1000.service", "user@1000.service",
         "/user.slice/user-1000.slice/user@1000.service"},
        // A user manager's own units lie below its service.
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-terminal.scope",
         "app-gnome-terminal.scope", "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-terminal.scope"},
        // A service that made cgroups of its own below it.
        {"/system.slice/docker.service/sub/leaf", "docker.service", "/system.slice/docker.service"},
        {"/system.slice/system-getty.slice/getty@tty1.service", "getty@tty1.service",
         "/system.slice/system-getty.slice/getty@tty1.service"},
        {"/system.slice/system-getty.slice", "system-getty.slice", "/system.slice/system-getty.slice"},
        {"/machine.slice", "machine.slice", "/machine.slice"},
        {"/init.scope", "init.scope", "/init.scope"},
        {"/", "-.slice", ""},
        {"/process_api/b3b48f78", "-.slice", ""},
        {"/.service", "-.slice", ""},
    };
    for (const UnitCase& c : cases) {
        const GroupKey key = unit_group(c.path);
        EXPECT_EQ(key.name, c.name) << c.path;
        EXPECT_EQ(key.directory, c.directory) << c.path;
    }
}

// Here nothing is cut or looked up. Only "/" is special: it keeps its name but has an empty
// directory, so that appending it to a mount point adds no slash.
TEST(CgroupNames, TheCgroupGroupIsItsPathAndTheTopHasNoDirectory) {
    EXPECT_EQ(cgroup_group("/a/b").name, "/a/b");
    EXPECT_EQ(cgroup_group("/a/b").directory, "/a/b");
    EXPECT_EQ(cgroup_group("/").name, "/");
    EXPECT_EQ(cgroup_group("/").directory, "");
}

struct ContainerCase {
    std::string path;
    std::string name;
    // The path down to the container's own cgroup, without what the container made below it:
    // "/docker/<id>/nested/app" ends after the id. It is empty for "host".
    std::string directory;
};

TEST(CgroupNames, NamesTheContainerOfEachPathShape) {
    const std::string uid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
    // In a slice name "-" separates the levels of nesting, so the pod's uid is written there with
    // "_". The expected names hold the uid with dashes, which means that container_of has to turn
    // them back; the cgroupfs form "/kubepods/burstable/pod<uid>" has the dashes already.
    std::string underscored = uid;
    for (char& c : underscored)
        if (c == '-') c = '_';
    const std::string pod_slice = "/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" + underscored + ".slice";
    // The rows that end as "host" sit close to valid ones: an id of 63 digits instead of 64, and
    // one of 64 characters that begins with letters outside hex.
    const ContainerCase cases[] = {
        {"/system.slice/docker-" + id + ".scope", "docker:4f3c2a1b0d9e", "/system.slice/docker-" + id + ".scope"},
        {"/docker/" + id, "docker:4f3c2a1b0d9e", "/docker/" + id},
        {"/docker/" + id + "/nested/app", "docker:4f3c2a1b0d9e", "/docker/" + id},
        {pod_slice + "/cri-containerd-" + id + ".scope", "containerd:4f3c2a1b0d9e pod:" + uid,
         pod_slice + "/cri-containerd-" + id + ".scope"},
        {pod_slice + "/crio-" + id + ".scope", "cri-o:4f3c2a1b0d9e pod:" + uid, pod_slice + "/crio-" + id + ".scope"},
        {"/kubepods/burstable/pod" + uid + "/" + id, "cri:4f3c2a1b0d9e pod:" + uid,
         "/kubepods/burstable/pod" + uid + "/" + id},
        {"/machine.slice/libpod-" + id + ".scope/container", "podman:4f3c2a1b0d9e",
         "/machine.slice/libpod-" + id + ".scope"},
        {"/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + id + ".scope", "podman:4f3c2a1b0d9e",
         "/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + id + ".scope"},
        {"/lxc.payload.web/init.scope", "lxc:web", "/lxc.payload.web"},
        {"/lxc/db", "lxc:db", "/lxc/db"},
        // The engine's own helpers and daemons are the host's.
        {"/machine.slice/libpod-conmon-" + id + ".scope", "host", ""},
        {"/lxc.monitor.web", "host", ""},
        {"/system.slice/docker.service", "host", ""},
        {"/system.slice/docker-" + id.substr(0, 63) + ".scope", "host", ""},
        {"/docker/NOTHEX" + id.substr(6), "host", ""},
        {"/", "host", ""},
    };
    for (const ContainerCase& c : cases) {
        // The empty second argument stands for a container whose name is not known, so nothing
        // follows the short id.
        const GroupKey key = container_group(container_of(c.path), "");
        EXPECT_EQ(key.name, c.name) << c.path;
        EXPECT_EQ(key.directory, c.directory) << c.path;
    }
}

TEST(CgroupNames, TheOutermostContainerIsTheHostsAndDockerGivesItsName) {
    // Also a well-formed id of 64 hex digits, so both levels of the path could match and only the
    // order of the search decides. The outer one has to win.
    const std::string inner(64, 'b');
    const ContainerRef ref = container_of("/docker/" + id + "/docker/" + inner);
    EXPECT_EQ(ref.id, id);
    EXPECT_EQ(container_group(ref, "web").name, "docker:4f3c2a1b0d9e web");
    EXPECT_EQ(short_id(id), "4f3c2a1b0d9e");
}

}  // namespace
