// SPDX-License-Identifier: MIT
#include "toolkit/fs/checked_stdout.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// Passes bytes to stdio's stdout and latches the first errno in one atomic, which both output
// calls test before touching the stream, so one failure ends later output.
std::atomic<int> first_error{0};

bool record_failure() {
    // A stream already in its error state can fail without a new errno.
    const int error = errno != 0 ? errno : EIO;
    int expected = 0;
    // Swaps only from 0, so a later failure leaves the first errno in place.
    first_error.compare_exchange_strong(expected, error);
    return false;
}

}  // namespace

bool stdout_write(std::string_view bytes) {
    if (first_error.load() != 0) return false;
    if (bytes.empty()) return true;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return record_failure();
    return true;
}

bool stdout_flush() {
    if (first_error.load() != 0) return false;
    errno = 0;
    if (std::fflush(stdout) != 0) return record_failure();
    return true;
}

int stdout_error() { return first_error.load(); }
