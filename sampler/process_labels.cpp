// SPDX-License-Identifier: MIT
#include "sampler/process_labels.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sampler/proc_reader.h"

namespace {

std::string pid_path(int32_t pid, const char* leaf) {
    std::string path = std::to_string(pid);
    if (leaf != nullptr) {
        path += '/';
        path += leaf;
    }
    // A null leaf gives the process directory itself, as read_owner_at needs: pid 42 gives "42",
    // and with "cmdline" it gives "42/cmdline". The path has no leading slash, so it resolves
    // against dir_fd.
    return path;
}

// Up to size bytes of a small procfs file; a short read is its end.
std::string read_head(int dir_fd, const std::string& path, std::size_t size) {
    const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, text.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop here and keep the bytes already read, so a caller
        // cannot tell a failed read from a short file.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

const std::string& cached_user_name(LabelCache& cache, uint32_t uid) {
    // One lookup per uid for the life of the cache, digits included when the uid has no name. The
    // returned reference survives later insertions, because an unordered_map does not move its
    // elements.
    auto [it, added] = cache.user_names.try_emplace(uid);
    if (added) it->second = user_name_of(uid);
    return it->second;
}

void read_labels(LabelCache& cache, int dir_fd, const ReportRow& row, const LabelNeeds& needs,
                 LabelCache::Labels& labels) {
    // A name the row already carries wins over a new read of comm.
    labels.comm = row.comm.empty() ? read_comm_at(dir_fd, row.pid) : row.comm;
    if (needs.cmdline && !labels.has_cmdline) {
        labels.cmdline = read_cmdline_at(dir_fd, row.pid);
        labels.has_cmdline = true;
    }
    uint32_t uid = 0;
    // has_owner is set only after a successful read, so a failed one can be tried again at a later
    // call with the same labels.
    if (needs.owner && !labels.has_owner && read_owner_at(dir_fd, row.pid, uid)) {
        labels.uid = uid;
        labels.user = cached_user_name(cache, uid);
        labels.has_owner = true;
    }
}

void apply(const LabelCache::Labels& labels, ReportRow& row) {
    row.comm = labels.comm;
    row.cmdline = labels.cmdline;
    row.uid = labels.uid;
    row.user = labels.user;
}

// Cached entries of processes that were not among this labelling's rows
// have ended: their serials never come back.
void drop_unseen(LabelCache& cache) {
    std::erase_if(cache.by_serial, [&](const auto& entry) { return entry.second.seen != cache.generation; });
}

}  // namespace

std::string read_cmdline_at(int dir_fd, int32_t pid) {
    std::string text = read_head(dir_fd, pid_path(pid, "cmdline"), max_cmdline_bytes);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

bool read_owner_at(int dir_fd, int32_t pid, uint32_t& uid) {
    struct stat info{};
    if (::fstatat(dir_fd, pid_path(pid, nullptr).c_str(), &info, 0) != 0) return false;
    uid = info.st_uid;
    return true;
}

std::string user_name_of(uint32_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // No such user, a failed lookup and an entry too large for the buffer all end in the digits.
    // pw_name points into the local buffer, so the returned string has to be a copy.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    return std::to_string(uid);
}

namespace {

// A process that ended is named by its exit records: its pid may already
// be another process's.
void label_exited(LabelCache& cache, ReportRow& row, const LabelNeeds& needs) {
    // The uid comes from the row, never from /proc; without one the user is left as it was.
    if (needs.owner && row.uid) row.user = cached_user_name(cache, *row.uid);
}

}  // namespace

void label_rows(LabelCache& cache, int dir_fd, std::vector<ReportRow>& rows, const LabelNeeds& needs) {
    // Raised before any row is handled, so a stamped entry never has seen 0, and 0 can mark one
    // just created.
    ++cache.generation;
    for (ReportRow& row : rows) {
        if (row.exited) {
            label_exited(cache, row, needs);
            continue;
        }
        const bool busy = row_bytes(row) != 0;
        if (!needs.cache_idle) {
            // Without the idle cache each row starts from empty labels and by_serial is not
            // touched; only user names carry over between calls.
            LabelCache::Labels labels;
            read_labels(cache, dir_fd, row, needs, labels);
            apply(labels, row);
            continue;
        }
        // Keyed by serial rather than pid, so a reused pid cannot pick up the labels of the
        // process before it.
        LabelCache::Labels& labels = cache.by_serial[row.serial];
        // Exec changes a busy process's name and command line; an idle one
        // keeps what was read when it was first seen.
        if (busy || labels.seen == 0) {
            labels.has_cmdline = false;
            // A busy row has its owner read again too, since a running process can change its uid.
            labels.has_owner = labels.has_owner && !busy;
            labels.comm.clear();
            read_labels(cache, dir_fd, row, needs, labels);
        }
        labels.seen = cache.generation;
        apply(labels, row);
    }
    // Runs after every row has been stamped; earlier, it would drop entries still in use. Exited
    // rows are not stamped, so their entries go here as well.
    if (needs.cache_idle) drop_unseen(cache);
}
