// SPDX-License-Identifier: MIT
#pragma once
// Catches what in-process code writes to stdout and stderr, through the
// file descriptors so that both stdio and raw writes are seen.

#include <unistd.h>

#include <cstdio>
#include <string>

class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd) {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;
    ~FdCapture() { finish(); }

    // Restores the descriptor and returns everything written meanwhile.
    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            std::rewind(file_);
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
                text_.append(buffer, n);
            }
            std::fclose(file_);
        }
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    std::string text_;
};
