// SPDX-License-Identifier: MIT
#pragma once
// What the tests run under tests/support/with-prometheus.py share: the
// servers' addresses from the environment, asking again until an answer
// holds, and reading an exposition page.

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/sampler/client_check.h"

// A setting of the harness (the textfile directory, a server's host:port);
// empty when a test runs without it.
inline std::string harness_setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Asks until `done` holds for the answer, for at most `seconds`.
inline bool poll_until(double seconds, const std::function<bool()>& done) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (done()) return true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (static_cast<double>(now.tv_sec - start.tv_sec) > seconds) return false;
        usleep(200 * 1000);
    }
}

// The value of an unlabelled sample on an exposition page, or -1.
inline double sample_value(const std::string& page, const std::string& metric) {
    const std::size_t at = page.find("\n" + metric + " ");
    if (at == std::string::npos) return -1;
    return std::strtod(page.c_str() + at + metric.size() + 2, nullptr);
}

// The iotally and textfile lines of a page, for failure messages.
inline std::string our_lines(const std::string& page) {
    std::string lines;
    for (const std::string& line : split_lines(page))
        if (line.find("iotally_") != std::string::npos || line.find("textfile") != std::string::npos)
            lines += line + "\n";
    return lines;
}
