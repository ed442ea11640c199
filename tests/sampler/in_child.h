// SPDX-License-Identifier: MIT
#pragma once
// Checks that need a process of their own (dropped privileges, a lowered
// descriptor limit) run in a forked child and report back as text, which
// the parent compares.

#include <dirent.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

// What body returned in a forked child, or a note that the child failed.
inline std::string report_from_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = body();
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t written = ::write(fds[1], text.data() + at, text.size() - at);
            if (written <= 0) ::_exit(1);
            at += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (child failed)";
    return text;
}

// In a child: as root, become nobody, so that permission checks apply.
inline bool drop_to_nobody() {
    if (::geteuid() != 0) return true;
    constexpr unsigned nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) return false;
    // Changed credentials make a process undumpable, which hands its own
    // /proc files to root.
    return ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Whether /proc lists a process of a user other than this one's.
inline bool any_process_of_another_user() {
    DIR* dir = ::opendir("/proc");
    if (!dir) return false;
    bool found = false;
    struct stat info{};
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && info.st_uid != ::geteuid()) found = true;
    }
    ::closedir(dir);
    return found;
}

// This process's open descriptors with what each refers to, leaving out
// the one used for the listing. A fixture's server thread opens files too:
// settle it first.
inline std::set<std::string> open_descriptors() {
    std::set<std::string> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return found;
    const std::string own = std::to_string(::dirfd(dir));
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == own) continue;
        char target[512];
        const std::string path = "/proc/self/fd/" + name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) continue;  // closed meanwhile by another thread
        found.insert(name + " -> " + std::string(target, static_cast<std::size_t>(length)));
    }
    ::closedir(dir);
    return found;
}
