// SPDX-License-Identifier: MIT
#include "toolkit/fs/parent_dirs.h"

#include <sys/stat.h>

// Copies the path one character at a time and makes the prefix gathered before each slash: "a/b/f"
// makes "a", then "a/b".
void make_parent_dirs(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return;
    std::string prefix;
    for (std::size_t i = 0; i <= last; ++i) {
        if (path[i] == '/' && !prefix.empty() && prefix != ".") ::mkdir(prefix.c_str(), 0755);
        prefix += path[i];
    }
}
