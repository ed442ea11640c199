// SPDX-License-Identifier: MIT
#include "sampler/cgroup_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sampler/text_lines.h"

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The fields are views into the line, and repeated spaces make no empty field.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return fields;
}

// Compares whole comma-separated items, so "blkio" is found in "cpu,blkio" but not in "blkio2".
bool has_option(std::string_view options, std::string_view wanted) {
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == wanted) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// Keeps the first mount that shows the hierarchy's top, else the first.
void offer(CgroupMount& kept, std::string_view root, std::string_view point) {
    // A mount of a subtree gives way to a later one whose root is "/", but once a "/" root is kept
    // nothing replaces it.
    if (kept.found && (kept.root == "/" || root != "/")) return;
    kept.found = true;
    kept.root = unescape_mount_field(root);
    kept.point = unescape_mount_field(point);
}

// Fields: ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER.
void take_mount_line(std::string_view line, CgroupMounts& mounts) {
    const std::vector<std::string_view> fields = split_spaces(line);
    // The six fields before the optional ones are fixed, so the search for the lone "-" starts at
    // index 6. A mount point named "-" cannot be mistaken for it.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Type, source and super options must all follow the dash. A line without a dash ends the
    // search at fields.size() and is dropped here too.
    if (dash + 3 >= fields.size()) return;
    const std::string_view type = fields[dash + 1];
    const std::string_view super = fields[dash + 3];
    if (type == "cgroup2") offer(mounts.v2, fields[3], fields[4]);
    else if (type == "cgroup" && has_option(super, "name=systemd")) offer(mounts.systemd, fields[3], fields[4]);
    else if (type == "cgroup" && has_option(super, "blkio")) offer(mounts.blkio, fields[3], fields[4]);
}

// Reads at most limit bytes and cuts longer files without reporting it. An empty file counts as
// failure, and content is overwritten once the file is open.
bool read_bounded(int dir_fd, const char* path, std::size_t limit, std::string& content) {
    const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.assign(limit, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < limit) {
        // One read may return less than asked, so reading goes on until end of file, an error or a
        // full buffer.
        const ssize_t n = ::read(fd, content.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    content.resize(got);
    return ok && got > 0;
}

// The paths are views into the file's content. The flags tell which hierarchies had a line.
struct CgroupLines {
    bool v2 = false, systemd = false, blkio = false;
    std::string_view v2_path, systemd_path, blkio_path;
};

void take_cgroup_line(std::string_view line, CgroupLines& lines) {
    // Only the first two colons separate fields, as the path may hold colons itself: "0::/a:b" has
    // id "0", no controllers and path "/a:b".
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos || first == 0) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') return;
    // The cgroup v2 line has id 0 and an empty controller list. Lines of the v1 hierarchies are
    // told apart by their controllers.
    if (id == "0" && controllers.empty()) {
        lines.v2 = true;
        lines.v2_path = path;
    } else if (has_option(controllers, "name=systemd")) {
        lines.systemd = true;
        lines.systemd_path = path;
    } else if (has_option(controllers, "blkio")) {
        lines.blkio = true;
        lines.blkio_path = path;
    }
}

}  // namespace

std::string unescape_mount_field(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands. "\040" becomes
        // 0*64 + 4*8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the three digits, and the loop's own step passes the backslash.
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

CgroupMounts parse_cgroup_mounts(std::string_view mountinfo) {
    CgroupMounts mounts;
    for_each_line(mountinfo, [&](std::string_view line) { take_mount_line(line, mounts); });
    return mounts;
}

// On failure mounts is left as it was.
bool read_cgroup_mounts(const std::string& proc_root, const std::string& host, CgroupMounts& mounts) {
    const int dir_fd = ::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    std::string content;
    // A mount table of thousands of lines is a few hundred kilobytes.
    const bool read = read_bounded(dir_fd, "self/mountinfo", 4 * 1024 * 1024, content);
    ::close(dir_fd);
    if (!read) return false;
    mounts = parse_cgroup_mounts(content);
    // The mount points come from the table without the host prefix, so it is put before each one
    // found. The roots stay as they are, since they are compared with cgroup paths.
    for (CgroupMount* mount : {&mounts.v2, &mounts.systemd, &mounts.blkio})
        if (mount->found) mount->point = host + mount->point;
    return true;
}

ProcessCgroup parse_process_cgroup(std::string_view content) {
    CgroupLines lines;
    for_each_line(content, [&](std::string_view line) { take_cgroup_line(line, lines); });
    ProcessCgroup cgroup;
    // On a host with both versions, v2 may show just "/" while a v1 hierarchy holds the real
    // place. So a v2 path below the top wins, then systemd, then blkio, and a v2 "/" comes last.
    if (lines.v2 && lines.v2_path != "/") cgroup = {CgroupHierarchy::v2, std::string(lines.v2_path)};
    else if (lines.systemd) cgroup = {CgroupHierarchy::systemd, std::string(lines.systemd_path)};
    else if (lines.blkio) cgroup = {CgroupHierarchy::blkio, std::string(lines.blkio_path)};
    else if (lines.v2) cgroup = {CgroupHierarchy::v2, std::string(lines.v2_path)};
    return cgroup;
}

// The path is relative to dir_fd, so that must be the proc directory. cgroup changes only on
// success.
bool read_process_cgroup(int dir_fd, int32_t pid, ProcessCgroup& cgroup) {
    const std::string path = std::to_string(pid) + "/cgroup";
    std::string content;
    if (!read_bounded(dir_fd, path.c_str(), max_cgroup_file_bytes, content)) return false;
    cgroup = parse_process_cgroup(content);
    return true;
}

std::string cgroup_directory(const CgroupMount& mount, std::string_view path) {
    if (!mount.found) return {};
    std::string_view root = mount.root;
    // Appending "/" to the mount point would leave a trailing slash, so the top is the mount point
    // itself.
    if (root == "/") return path == "/" ? mount.point : mount.point + std::string(path);
    if (path.substr(0, root.size()) != root) return {};
    const std::string_view rest = path.substr(root.size());
    // The match must end at a component boundary. With root "/docker/ab", "/docker/ab/x" maps to
    // the mount point plus "/x", while "/docker/abc" leaves "c" and gives an empty result.
    if (!rest.empty() && rest.front() != '/') return {};
    return mount.point + std::string(rest);
}
