// SPDX-License-Identifier: MIT
#include "sampler/cgroup_names.h"

#include <algorithm>
#include <vector>

namespace {

// The path's components, each with where it ends in the path.
struct Component {
    // A view into the path given to components_of, so a Component must not outlive that path's
    // characters.
    std::string_view text;
    // Offset just past the component, so path.substr(0, end) is the directory up to and with it.
    // In "/a/bc" the ends are 2 and 5.
    std::size_t end = 0;
};

// Runs of slashes and a trailing slash add no empty component, and "/" gives an empty list.
std::vector<Component> components_of(std::string_view path) {
    std::vector<Component> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        const std::size_t start = at;
        while (at < path.size() && path[at] != '/') ++at;
        if (at > start) parts.push_back({path.substr(start, at - start), at});
    }
    return parts;
}

// The text must be longer than the ending, so a bare ".service" or ".slice" does not count as a
// name.
bool ends_with(std::string_view text, std::string_view end) {
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Lower case only, and true for empty text, so callers check the length themselves.
bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_full_id(std::string_view text) { return text.size() == 64 && is_hex(text); }

// "PREFIX<64 hex>SUFFIX" gives the id.
bool id_between(std::string_view component, std::string_view prefix, std::string_view suffix, std::string_view& id) {
    // The length test keeps prefix and suffix from overlapping, and the subtractions below from
    // wrapping around.
    if (!starts_with(component, prefix) || component.size() < prefix.size() + suffix.size()) return false;
    if (component.substr(component.size() - suffix.size()) != suffix) return false;
    id = component.substr(prefix.size(), component.size() - prefix.size() - suffix.size());
    return is_full_id(id);
}

struct ScopeShape {
    const char* prefix;
    const char* engine;
};

// The unit and directory shapes of the engines' systemd and cgroupfs drivers.
constexpr ScopeShape scope_shapes[] = {
    {"docker-", "docker"}, {"cri-containerd-", "containerd"}, {"crio-", "cri-o"}, {"libpod-", "podman"},
};

bool engine_component(std::string_view component, std::string_view before, ContainerRef& ref) {
    std::string_view id;
    for (const ScopeShape& shape : scope_shapes) {
        // The second try takes an id without ".scope". It cannot swallow the suffix, as "<64
        // hex>.scope" is 70 characters and fails is_full_id.
        if (id_between(component, shape.prefix, ".scope", id) || id_between(component, shape.prefix, "", id)) {
            ref.engine = shape.engine;
            ref.id = std::string(id);
            return true;
        }
    }
    // A bare id does not tell its engine, so the parent component decides, and under any other
    // parent it is not taken as a container.
    if (!is_full_id(component)) return false;
    if (before == "docker") ref.engine = "docker";
    else if (starts_with(before, "pod")) ref.engine = "cri";
    else return false;
    ref.id = std::string(component);
    return true;
}

bool lxc_component(std::string_view component, std::string_view before, ContainerRef& ref) {
    std::string_view name;
    // 12 is the length of "lxc.payload.". Directly below "lxc" the whole component is the name,
    // unless it starts with "lxc.".
    if (starts_with(component, "lxc.payload.") && component.size() > 12) name = component.substr(12);
    else if (before == "lxc" && !starts_with(component, "lxc.")) name = component;
    else return false;
    ref.engine = "lxc";
    ref.name = std::string(name);
    return true;
}

// A Kubernetes pod's directory: "pod<uid>" (cgroupfs) or
// "kubepods-<class>-pod<uid with underscores>.slice" (systemd).
bool pod_uid(std::string_view component, std::string& uid) {
    std::string_view text = component;
    if (ends_with(text, ".slice")) {
        const std::size_t at = text.rfind("-pod");
        if (!starts_with(text, "kubepods") || at == std::string_view::npos) return false;
        // Drops the 4 characters of "-pod" and the 6 of ".slice". For
        // "kubepods-burstable-pod1a_2b.slice", 33 long with "-pod" at 18, 5 characters remain:
        // "1a_2b".
        text = text.substr(at + 4, text.size() - at - 4 - 6);
    } else if (starts_with(text, "pod") && text.size() > 3) {
        text.remove_prefix(3);
    } else {
        return false;
    }
    uid.assign(text);
    // In a slice name a dash marks nesting, so systemd paths carry the uid with underscores.
    // Turning them back gives both drivers the same uid.
    std::replace(uid.begin(), uid.end(), '_', '-');
    // The length floor admits 32 hex digits with or without dashes and turns away words such as
    // "podman". uid is already overwritten when this is false.
    return uid.size() >= 32 && std::all_of(uid.begin(), uid.end(), [](char c) { return c == '-' || is_hex({&c, 1}); });
}

}  // namespace

bool is_unit_name(std::string_view component) {
    for (std::string_view suffix : {".service", ".scope", ".socket", ".mount", ".swap"})
        if (ends_with(component, suffix)) return true;
    return false;
}

bool is_slice_name(std::string_view component) { return ends_with(component, ".slice"); }

GroupKey cgroup_group(std::string_view path) {
    GroupKey key;
    key.name = std::string(path);
    if (path != "/") key.directory = key.name;
    return key;
}

GroupKey unit_group(std::string_view path) {
    const Component* unit = nullptr;
    const Component* slice = nullptr;
    const std::vector<Component> parts = components_of(path);
    for (const Component& part : parts) {
        if (is_unit_name(part.text)) unit = &part;
        else if (is_slice_name(part.text) && unit == nullptr) slice = &part;
    }
    const Component* chosen = unit != nullptr ? unit : slice;
    if (chosen == nullptr) return {"-.slice", ""};
    // The directory stops at the chosen component: "/system.slice/nginx.service/worker" gives
    // "/system.slice/nginx.service".
    return {std::string(chosen->text), std::string(path.substr(0, chosen->end))};
}

ContainerRef container_of(std::string_view path) {
    const std::vector<Component> parts = components_of(path);
    std::string pod;
    // Walks from the top down and returns at the first container, so one nested inside another is
    // never reported. A pod met on the way is remembered for the container below it.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view before = i > 0 ? parts[i - 1].text : std::string_view();
        ContainerRef ref;
        // Fresh for each component, because pod_uid can write to it and still return false. Only
        // an accepted uid reaches pod.
        std::string uid;
        if (pod_uid(parts[i].text, uid)) {
            pod = uid;
            continue;
        }
        if (!engine_component(parts[i].text, before, ref) && !lxc_component(parts[i].text, before, ref)) continue;
        ref.found = true;
        ref.pod = pod;
        ref.directory = std::string(path.substr(0, parts[i].end));
        return ref;
    }
    return {};
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 12)); }

GroupKey container_group(const ContainerRef& container, std::string_view docker_name) {
    if (!container.found) return {"host", ""};
    GroupKey key;
    key.directory = container.directory;
    // An empty id means lxc, which is known by name alone.
    key.name = container.engine + ":" + (container.id.empty() ? container.name : short_id(container.id));
    if (!docker_name.empty()) key.name += " " + std::string(docker_name);
    if (!container.pod.empty()) key.name += " pod:" + container.pod;
    return key;
}
