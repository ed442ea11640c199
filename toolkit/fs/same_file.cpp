// SPDX-License-Identifier: MIT
#include "toolkit/fs/same_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace {

// The resolved, normalised spelling of a path; a path that cannot be
// resolved (a directory on the way that cannot be searched) is only
// normalised.
std::filesystem::path spelled_out(const std::string& path) {
    std::error_code error;
    // Made absolute first: with nothing of a relative path existing there
    // would be nothing to resolve it against.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::filesystem::path(path).lexically_normal();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

}  // namespace

bool names_same_file(const std::string& a, const std::string& b) {
    struct stat first{};
    struct stat second{};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return spelled_out(a) == spelled_out(b);
}
