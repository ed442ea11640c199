// SPDX-License-Identifier: MIT
#include "sampler/pressure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

// The number after " total=" in one line, digits only.
std::optional<uint64_t> total_of(std::string_view line) {
    // The leading space keeps a longer key that merely ends in "total=" from matching.
    const std::size_t at = line.find(" total=");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(at + 7);
    uint64_t value = 0;
    std::size_t count = 0;
    for (; count < digits.size() && digits[count] >= '0' && digits[count] <= '9'; ++count) {
        const uint64_t digit = static_cast<uint64_t>(digits[count] - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently: at
        // 1844674407370955161 a next digit of 5 still fits, while 6 gives up on the line.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // The number must run to a space or the line's end, so "12x" is unknown, not 12.
    if (count == 0 || (count < digits.size() && digits[count] != ' ')) return std::nullopt;
    return value;
}

// A pressure file is two short lines; one read takes it whole.
std::optional<PressureTotals> read_pressure_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[512];
    ssize_t got = 0;
    do got = ::read(fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    // The buffer has no terminating NUL, so the view carries the length; the totals are copied out
    // as numbers and outlive it.
    return parse_pressure(std::string_view(text, static_cast<std::size_t>(got)));
}

std::optional<double> share(const std::optional<uint64_t>& before, const std::optional<uint64_t>& after,
                            double seconds) {
    // Written as a negation so that a NaN window is turned away too.
    if (!before || !after || !(seconds > 0)) return std::nullopt;
    if (*after <= *before) return 0.0;
    // Microseconds to seconds: totals of 1500000 and 4000000 are 2.5 s stalled, a share of 0.5 in
    // a 5 s window.
    const double stalled = static_cast<double>(*after - *before) / 1e6;
    return std::min(stalled / seconds, 1.0);
}

}  // namespace

PressureTotals parse_pressure(std::string_view text) {
    PressureTotals totals;
    while (!text.empty()) {
        // Without a line feed find gives npos, the largest size_t, so min takes the rest of the
        // text as the last line.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        if (line.starts_with("some ")) totals.some_us = total_of(line);
        else if (line.starts_with("full ")) totals.full_us = total_of(line);
        // Steps past the line feed; an unterminated last line has none, and removing more than is
        // left would be undefined.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return totals;
}

std::optional<PressureTotals> read_io_pressure(const std::string& proc_root) {
    return read_pressure_file(proc_root + "/pressure/io");
}

std::optional<PressureTotals> read_cgroup_io_pressure(const std::string& cgroup_dir) {
    return read_pressure_file(cgroup_dir + "/io.pressure");
}

PressureShares pressure_shares(const std::optional<PressureTotals>& before,
                               const std::optional<PressureTotals>& after, double seconds) {
    PressureShares shares;
    if (!before || !after) return shares;
    // Each figure stands alone: a missing "full" total leaves "some" known.
    shares.some = share(before->some_us, after->some_us, seconds);
    shares.full = share(before->full_us, after->full_us, seconds);
    return shares;
}
