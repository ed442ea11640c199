// SPDX-License-Identifier: MIT
#include "tests/support/planted_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

}  // namespace

PlantedPaths::PlantedPaths() : victim(dir / "victim") {
    write_file(victim, kVictimBytes);
    const timespec times[2] = {{kVictimTime, 0}, {kVictimTime, 0}};
    require(::utimensat(AT_FDCWD, victim.c_str(), times, 0) == 0, "the victim's time");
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
    std::string changed;
    struct stat info{};
    if (read_file(victim) != kVictimBytes) changed += "the victim's bytes changed; ";
    if (::stat(victim.c_str(), &info) != 0 || info.st_mtim.tv_sec != kVictimTime || info.st_mtim.tv_nsec != 0)
        changed += "the victim's mtime changed; ";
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
