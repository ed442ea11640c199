// SPDX-License-Identifier: MIT
#pragma once
// Figures the console benchmarks take the same way: the median of repeated
// runs, and the peak RSS of one iotally run measured by the peak_rss helper
// program, so that only the measured program's own pages count.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Median peak RSS in KiB of `runs` console runs of `binary` (no display, no
// terminal), or -1 when the helper gave no figure.
inline long median_peak_rss_kib(const std::string& peak_rss_program, const std::string& binary,
                                const std::vector<std::string>& args, int runs) {
    std::string command = "env -u DISPLAY -u TERM " + peak_rss_program + " " + binary;
    for (const std::string& arg : args) command += " " + arg;
    std::vector<double> kib;
    for (int run = 0; run < runs; ++run) {
        std::FILE* pipe = ::popen(command.c_str(), "r");
        long value = -1;
        if (pipe && std::fscanf(pipe, "%ld", &value) != 1) value = -1;
        if (pipe) ::pclose(pipe);
        kib.push_back(static_cast<double>(value));
    }
    return static_cast<long>(median(kib));
}
