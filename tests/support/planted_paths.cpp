// SPDX-License-Identifier: MIT
#include "tests/support/planted_paths.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

namespace {

constexpr const char* kVictimBytes = "root's own file\n";
// An old time, so that any write shows as a new one.
constexpr time_t kVictimTime = 1000000000;

bool is_type(const std::string& path, mode_t type) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

std::string link_target(const std::string& path) {
    char target[256] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("cannot plant " + what);
}

void write_old_file(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    const timespec times[2] = {{kVictimTime, 0}, {kVictimTime, 0}};
    require(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "the victim's time");
}

std::string victim_changes(const std::string& victim, const std::string& bytes) {
    std::string changed;
    struct stat info{};
    if (read_file(victim) != bytes) changed += "the victim's bytes changed; ";
    if (::stat(victim.c_str(), &info) != 0 || info.st_mtim.tv_sec != kVictimTime || info.st_mtim.tv_nsec != 0)
        changed += "the victim's mtime changed; ";
    return changed;
}

constexpr uid_t kNobody = 65534;

// The link, made by a child that became nobody.
bool symlink_as_nobody(const std::string& target, const std::string& link) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                        ::symlink(target.c_str(), link.c_str()) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

PlantedPaths::PlantedPaths() : victim(dir / "victim") {
    write_old_file(victim, kVictimBytes);
    require(::symlink("victim", (dir / "link").c_str()) == 0, "a symlink");
    require(::symlink("nowhere", (dir / "dangling").c_str()) == 0, "a dangling symlink");
    require(::mkfifo((dir / "fifo").c_str(), 0666) == 0, "a fifo");
    // A device node of the test's own where root may make one (the same
    // device as /dev/null), so that a fault cannot replace the machine's.
    const bool own = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    paths = {
        {"symlink", dir / "link", "Not a regular file"},
        {"dangling symlink", dir / "dangling", "Not a regular file"},
        {"fifo", dir / "fifo", "Not a regular file"},
        {"device", own ? dir / "null" : "/dev/null", "Not a regular file"},
        {"trailing slash", dir / "new/dir/", "Is a directory"},
    };
    const std::set<std::string> names = names_in(dir.path);
    names_.assign(names.begin(), names.end());
}

std::string PlantedPaths::changes() const {
    std::string changed = victim_changes(victim, kVictimBytes);
    struct stat info{};
    if (!is_type(dir / "link", S_IFLNK) || link_target(dir / "link") != "victim") changed += "the symlink changed; ";
    if (!is_type(dir / "dangling", S_IFLNK) || link_target(dir / "dangling") != "nowhere")
        changed += "the dangling symlink changed; ";
    if (::access((dir / "nowhere").c_str(), F_OK) == 0) changed += "the dangling symlink's target was made; ";
    if (!is_type(dir / "fifo", S_IFIFO)) changed += "the fifo changed; ";
    const std::string& device = paths[3].path;
    if (::lstat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != makedev(1, 3))
        changed += device + " is no longer the null device; ";
    const std::set<std::string> now = names_in(dir.path);
    if (std::vector<std::string>(now.begin(), now.end()) != names_) changed += "names were added or removed; ";
    return changed;
}

NobodysLink::NobodysLink(const std::string& name) : victim(dir / "root/secret"), link(dir / "nobody/" + name) {
    if (::geteuid() != 0) return;
    // The test's directory is root's and closed; nobody may pass through
    // it to a directory of its own, but not into root's.
    require(::chmod(dir.path.c_str(), 0755) == 0, "an open directory");
    require(::mkdir((dir / "root").c_str(), 0700) == 0, "root's directory");
    require(::mkdir((dir / "nobody").c_str(), 0755) == 0, "nobody's directory");
    require(::chown((dir / "nobody").c_str(), kNobody, kNobody) == 0, "nobody's directory");
    // Empty, as a log of root's that is yet to begin would be: a log
    // written through the link would take it for its own.
    write_old_file(victim, "");
    require(::chmod(victim.c_str(), 0600) == 0, "root's file");
    planted = symlink_as_nobody(victim, link);
}

std::string NobodysLink::changes() const { return victim_changes(victim, ""); }
