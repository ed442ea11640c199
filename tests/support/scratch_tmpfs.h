// SPDX-License-Identifier: MIT
#pragma once
// A small tmpfs for tests that need a file system that really fills up.
// It is mounted in a mount namespace private to the test process, so the
// programs the test starts see it, nothing else on the machine does, and
// it goes away with the process even when a test dies half-way.

#include <cstddef>
#include <string>

class ScratchTmpfs {
public:
    explicit ScratchTmpfs(std::size_t bytes = 256 * 1024);
    ~ScratchTmpfs();
    ScratchTmpfs(const ScratchTmpfs&) = delete;
    ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    // Why it could not be mounted, for the skip message.
    const std::string& why_not() const { return why_not_; }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a filler file until the file system refuses more; true when
    // it ended with ENOSPC. Pages already given to other files keep their
    // free tail.
    bool fill();
    // Removes the filler: the space is there again.
    void release();

private:
    std::string path_;
    std::string why_not_;
    bool mounted_ = false;
};

// Old log content of exactly `size` bytes, for a file whose last page is to
// be full or nearly so: the header line, copies of row (a whole line), and
// a last line of pad characters making up what is left.
std::string log_of_size(const std::string& header, const std::string& row, std::size_t size, char pad);

// GTEST_SKIP with the reason when no scratch tmpfs could be mounted.
#define IOTALLY_REQUIRE_TMPFS(fs)                                                           \
    do {                                                                                    \
        if (!(fs).mounted()) GTEST_SKIP() << "no scratch tmpfs: " << (fs).why_not() << "; " \
                                          << "mounting needs root and mount rights";        \
    } while (0)
