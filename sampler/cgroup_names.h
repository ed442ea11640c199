// SPDX-License-Identifier: MIT
#pragma once
// What a cgroup path says about the service or container behind it: the
// innermost systemd unit, or the container engine and id from the path
// shapes the engines make. Pure.

#include <string>
#include <string_view>

// A group a cgroup path belongs to: its name, and the cgroup directory
// (a path in the same hierarchy) whose files count the whole group. The
// top cgroup's files count every cgroup below it, so a group there has no
// directory and takes its processes' figures.
struct GroupKey {
    std::string name;
    std::string directory;  // empty: none
};

// The cgroup itself.
GroupKey cgroup_group(std::string_view path);

// The innermost unit in the path (nginx.service, session-3.scope,
// user@1000.service), or its innermost slice when no unit is below one;
// the top, and a path that names neither, is "-.slice", systemd's name for
// the top slice.
GroupKey unit_group(std::string_view path);

// A container found in a path: the engine, the id (64 hex digits) or for
// lxc the name, and for a Kubernetes pod its uid.
struct ContainerRef {
    bool found = false;
    std::string engine;  // docker, containerd, cri-o, podman, lxc, or cri for a pod of unnamed runtime
    std::string id;      // the full id; empty for lxc
    std::string name;    // lxc's container name
    std::string pod;     // the pod uid, with dashes
    std::string directory;  // the container's cgroup: the path up to and with its component
};

// The outermost container in the path: the one the host runs.
ContainerRef container_of(std::string_view path);

// The id's first 12 digits.
std::string short_id(std::string_view id);

// "docker:0123456789ab", with " NAME" when the engine's name is known
// (docker_name), " pod:UID" in a pod; "lxc:NAME"; "host" outside any
// container.
GroupKey container_group(const ContainerRef& container, std::string_view docker_name);

// Whether a path component names a systemd unit a process can run in, or
// a slice.
bool is_unit_name(std::string_view component);
bool is_slice_name(std::string_view component);
