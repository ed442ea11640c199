// SPDX-License-Identifier: MIT
#pragma once
// Paths where an output option must never write, planted in a fresh
// directory as a hostile local user would: a link to a victim file (a root
// run must not write where it points), a dangling link, a pipe (opening it
// would hang the run), a device node, and a path ending in "/" under
// directories that do not exist yet (nothing may be made for it).

#include <string>
#include <vector>

#include "tests/support/process_runner.h"

struct PlantedPath {
    std::string kind;    // "symlink", "dangling symlink", "fifo", "device", "trailing slash"
    std::string path;
    std::string reason;  // the refusal's reason: "Not a regular file" or "Is a directory"
};

struct PlantedPaths {
    TempDir dir{"iotally-planted"};
    std::string victim;  // what the link points to; its bytes and times must stay
    std::vector<PlantedPath> paths;
    PlantedPaths();
    // Empty while every planted thing is as it was, else what changed.
    std::string changes() const;

private:
    std::vector<std::string> names_;
};

// The attack itself: a link that an unprivileged user (nobody) made in a
// directory of its own, pointing at a file only root may write. A root run
// told to write at the link's path must leave that file as it was. Only
// root can set this up; planted says whether it was.
struct NobodysLink {
    TempDir dir{"iotally-nobody"};
    std::string victim;  // root's empty file, mode 0600, with an old mtime
    std::string link;    // nobody's link to it
    bool planted = false;
    explicit NobodysLink(const std::string& name);
    // Empty while the victim is still empty and has its mtime, else what
    // changed.
    std::string changes() const;
};
