// SPDX-License-Identifier: MIT
#pragma once
// I/O pressure stall information: the microseconds in which some task,
// and in which all non-idle tasks, were stalled on I/O, from the `total`
// fields of /proc/pressure/io or of a v2 cgroup's io.pressure. Two
// readings a window apart give the share of the window; the kernel's
// running averages (avg10 ...) are not used, as they cover other spans.
// The file is missing where PSI is off (psi=0 at boot, or not built in),
// and then every figure is unknown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct PressureTotals {
    std::optional<uint64_t> some_us;  // the "some" line's total
    std::optional<uint64_t> full_us;  // the "full" line's total
};

// The totals of a pressure file's text; a line without a readable total
// leaves its figure unknown.
PressureTotals parse_pressure(std::string_view text);

// The whole-machine file, <proc_root>/pressure/io; nothing when it
// cannot be read.
std::optional<PressureTotals> read_io_pressure(const std::string& proc_root);

// A v2 cgroup's own file, <cgroup_dir>/io.pressure; nothing when the
// group has none.
std::optional<PressureTotals> read_cgroup_io_pressure(const std::string& cgroup_dir);

// Shares of the window, 0 to 1, between two readings `seconds` apart.
struct PressureShares {
    std::optional<double> some;
    std::optional<double> full;
};

// Unknown where either reading lacks the figure, or the window is not a
// positive time. A total that went back gives 0; one past the window
// (the clocks are read a moment apart) gives 1.
PressureShares pressure_shares(const std::optional<PressureTotals>& before,
                               const std::optional<PressureTotals>& after, double seconds);
