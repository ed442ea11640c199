// SPDX-License-Identifier: MIT
#pragma once
// A made-up /proc tree in a temporary directory. Plain processes have
// regular io files; a changing process serves its io file through a FIFO
// so the first and the second reading of one sample see different
// counters without any timing.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_runner.h"

inline std::string io_text(unsigned long long read_bytes, unsigned long long write_bytes) {
    return "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + std::to_string(read_bytes) +
           "\nwrite_bytes: " + std::to_string(write_bytes) + "\ncancelled_write_bytes: 0\n";
}

class FakeProc {
public:
    FakeProc() : root_(make_temp_dir("iotally-proc")) {}
    FakeProc(const FakeProc&) = delete;
    FakeProc& operator=(const FakeProc&) = delete;
    ~FakeProc() {
        stop_ = true;
        for (std::thread& server : servers_) server.join();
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

    // Each open of the io file gets the next text; an empty text removes
    // the file, as when the process ends. The last text is kept after that.
    void add_changing(int pid, std::vector<std::string> texts, const std::string& comm) {
        const std::string dir = root_ + "/" + std::to_string(pid);
        ::mkdir(dir.c_str(), 0755);
        write_file(dir + "/comm", comm);
        const std::string fifo = dir + "/io";
        ::mkfifo(fifo.c_str(), 0644);
        servers_.emplace_back([this, fifo, texts = std::move(texts)] { serve(fifo, texts); });
    }

private:
    void serve(const std::string& fifo, const std::vector<std::string>& texts) {
        std::size_t next = 0;
        while (!stop_) {
            const std::string& text = texts[std::min(next, texts.size() - 1)];
            if (text.empty()) {
                ::unlink(fifo.c_str());
                return;
            }
            // Without a reader the open fails with ENXIO; try again shortly.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                ::usleep(500);
                continue;
            }
            const ssize_t written = ::write(fd, text.data(), text.size());
            (void)written;
            // Keep the write end until the reader has closed its end, so the
            // next text can only go to the next open. A reader that waits
            // for the end of file gets it after one second.
            pollfd closed_by_reader{fd, 0, 0};
            ::poll(&closed_by_reader, 1, 1000);
            ::close(fd);
            ++next;
        }
    }

    std::string root_;
    std::vector<std::thread> servers_;
    std::atomic<bool> stop_{false};
};
