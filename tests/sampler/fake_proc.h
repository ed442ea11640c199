// SPDX-License-Identifier: MIT
#pragma once
// A made-up /proc tree in a temporary directory. Plain processes have
// regular io files. A changing process has a regular io file too, which a
// server thread rewrites in place after each read of it (inotify reports
// the read), so a descriptor kept from the first reading and read again
// with pread sees the next counters, as it would on procfs.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_runner.h"

inline std::string io_text(unsigned long long read_bytes, unsigned long long write_bytes,
                           unsigned long long cancelled_write_bytes = 0) {
    return "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + std::to_string(read_bytes) +
           "\nwrite_bytes: " + std::to_string(write_bytes) +
           "\ncancelled_write_bytes: " + std::to_string(cancelled_write_bytes) + "\n";
}

// A stat line of one thread: its name in parentheses, then fields 3 to 44
// with the group's thread count in field 20 and the block I/O wait in
// clock ticks in field 42, as the kernel writes them.
inline std::string stat_text(int tid, const std::string& name, int threads, unsigned long long wait_ticks) {
    std::string line = std::to_string(tid) + " (" + name + ") S";
    for (int field = 4; field <= 44; ++field) {
        if (field == 20) line += " " + std::to_string(threads);
        else if (field == 42) line += " " + std::to_string(wait_ticks);
        else line += " " + std::to_string(field * 10);
    }
    return line + "\n";
}

class FakeProc {
public:
    FakeProc() : root_(make_temp_dir("iotally-proc")) {}
    FakeProc(const FakeProc&) = delete;
    FakeProc& operator=(const FakeProc&) = delete;
    ~FakeProc() {
        if (server_.joinable()) {
            const char byte = 0;
            const ssize_t written = ::write(stop_[1], &byte, 1);
            (void)written;
            server_.join();
        }
        for (int fd : {inotify_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::string& root() const { return root_; }

    // A directory entry with optional io and comm files (empty text: none).
    void add(const std::string& name, const std::string& io, const std::string* comm) {
        const std::string dir = root_ + "/" + name;
        ::mkdir(dir.c_str(), 0755);
        if (!io.empty()) write_file(dir + "/io", io);
        if (comm) write_file(dir + "/comm", *comm);
    }
    void add(int pid, const std::string& io, const std::string& comm) { add(std::to_string(pid), io, &comm); }

    // The io file holds texts[0]; each read of it brings the next text. An
    // empty text empties the file, which reads as a process that has ended.
    // The last text is kept after that.
    void add_changing(int pid, std::vector<std::string> texts, const std::string& comm) {
        const std::string dir = root_ + "/" + std::to_string(pid);
        ::mkdir(dir.c_str(), 0755);
        write_file(dir + "/comm", comm);
        watch_changing(dir + "/io", std::move(texts));
    }

    // A thread of pid: <pid>/task/<tid>/io holding texts[0], each read
    // bringing the next text as for a changing process. The task
    // directory's link count is two plus its threads, as on procfs, where
    // the file system counts subdirectories (see counts_subdirectories).
    void add_thread_io(int pid, int tid, std::vector<std::string> texts) {
        const std::string task = root_ + "/" + std::to_string(pid) + "/task";
        ::mkdir(task.c_str(), 0755);
        const std::string dir = task + "/" + std::to_string(tid);
        ::mkdir(dir.c_str(), 0755);
        watch_changing(dir + "/io", std::move(texts));
    }

    // Whether a directory's link count here is two plus its
    // subdirectories, which the thread count of a task directory needs.
    bool counts_subdirectories() const {
        const std::string dir = root_ + "/.links";
        ::mkdir(dir.c_str(), 0755);
        ::mkdir((dir + "/a").c_str(), 0755);
        struct stat info{};
        const bool counted = ::stat(dir.c_str(), &info) == 0 && info.st_nlink == 3;
        ::rmdir((dir + "/a").c_str());
        ::rmdir(dir.c_str());
        return counted;
    }

    // Any file of the tree, its directories made as needed.
    void add_file(const std::string& relative, const std::string& text) {
        make_dirs_for(relative);
        write_file(root_ + "/" + relative, text);
    }

    // A file of the tree that changes as a changing io file does: each read
    // brings the next text, the last is kept.
    void add_changing_file(const std::string& relative, std::vector<std::string> texts) {
        make_dirs_for(relative);
        watch_changing(root_ + "/" + relative, std::move(texts));
    }

    // A thread of pid: <pid>/task/<tid>/stat with these texts, one a read,
    // and a schedstat whose count of times scheduled in grows with each
    // read while the stat texts last (runs) or never moves (a thread that
    // sleeps throughout).
    void add_thread(int pid, int tid, std::vector<std::string> stat_texts, bool runs = true) {
        const std::string dir = std::to_string(pid) + "/task/" + std::to_string(tid);
        std::vector<std::string> schedstat;
        for (std::size_t read = 1; read <= (runs ? stat_texts.size() : 1); ++read)
            schedstat.push_back("1000 20 " + std::to_string(read) + "\n");
        add_changing_file(dir + "/stat", std::move(stat_texts));
        add_changing_file(dir + "/schedstat", std::move(schedstat));
    }

    // A thread that has ended and been reaped: its task entry is gone.
    void remove_thread(int pid, int tid) {
        std::error_code ignored;
        std::filesystem::remove_all(root_ + "/" + std::to_string(pid) + "/task/" + std::to_string(tid), ignored);
    }

    // A process that has ended and been reaped: its entry is gone.
    void remove(int pid) {
        std::error_code ignored;
        std::filesystem::remove_all(root_ + "/" + std::to_string(pid), ignored);
    }

    // Lets any user read the tree; as root it goes to nobody, so that a
    // child that dropped to nobody can still change it.
    void open_to_all() {
        namespace fs = std::filesystem;
        const bool root = ::geteuid() == 0;
        auto share = [root](const fs::path& path, bool dir) {
            ::chmod(path.c_str(), dir ? 0755 : 0644);
            if (root && ::chown(path.c_str(), 65534, 65534) != 0) return;
        };
        share(root_, true);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_))
            share(entry.path(), entry.is_directory());
    }

    // Waits (at most five seconds) until every read so far has brought its
    // next text, for tests that drive readings one by one.
    void settle() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (inotify_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The server handles events under the lock, so nothing queued means
        // nothing unanswered.
        while (queued() > 0 && std::chrono::steady_clock::now() < deadline)
            handled_.wait_for(lock, std::chrono::milliseconds(10));
    }

private:
    void make_dirs_for(const std::string& relative) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + relative).parent_path(), ignored);
    }

    // A file at path that brings its next text at each read.
    void watch_changing(const std::string& path, std::vector<std::string> texts) {
        write_file(path, texts.front());
        const std::lock_guard<std::mutex> lock(mutex_);
        start_server();
        const int watch = ::inotify_add_watch(inotify_, path.c_str(), IN_ACCESS);
        if (watch >= 0) changing_[watch] = Changing{path, std::move(texts), 0};
    }

    struct Changing {
        std::string path;
        std::vector<std::string> texts;
        std::size_t shown = 0;
    };

    int queued() const {
        int bytes = 0;
        return ::ioctl(inotify_, FIONREAD, &bytes) == 0 ? bytes : 0;
    }

    void start_server() {
        if (inotify_ >= 0) return;
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        server_ = std::thread([this] { serve(); });
    }

    void serve() {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) >= 0 && fds[1].revents == 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            alignas(inotify_event) char buffer[4096];
            for (ssize_t got; (got = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_ACCESS) advance(event->wd);
                }
            }
            handled_.notify_all();
        }
    }

    // Rewrites in place: a rename would leave a kept descriptor on the old file.
    void advance(int watch) {
        const auto found = changing_.find(watch);
        if (found == changing_.end()) return;
        Changing& file = found->second;
        file.shown = std::min(file.shown + 1, file.texts.size() - 1);
        const std::string& text = file.texts[file.shown];
        const int fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
        const int truncated = ::ftruncate(fd, static_cast<off_t>(text.size()));
        (void)written;
        (void)truncated;
        ::close(fd);
    }

    std::string root_;
    std::mutex mutex_;
    std::condition_variable handled_;
    std::map<int, Changing> changing_;
    int inotify_ = -1;
    int stop_[2] = {-1, -1};
    std::thread server_;
};
