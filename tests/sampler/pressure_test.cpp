// SPDX-License-Identifier: MIT
// Pressure stall totals: parsed from the kernel's two lines, read from the
// machine's file and a cgroup's under a root, missing files as unknown, and
// two readings made into shares of the window.
#include "sampler/pressure.h"

#include <gtest/gtest.h>

#include "tests/sampler/fake_proc.h"

namespace {

// Follows pressure totals from text to shares: parsing alone, then reading through files in a
// fixture tree, then the arithmetic between two readings. Unknown has two levels throughout: an
// empty optional PressureTotals means there was no file, while an empty field inside one means
// that its line was absent or unusable. Totals are in microseconds and windows in seconds.
// kernel_text serves both the parsing and the reading test, so its numbers appear in each.
const char* const kernel_text =
    "some avg10=1.14 avg60=0.58 avg300=0.42 total=19136318\n"
    "full avg10=0.00 avg60=0.00 avg300=0.10 total=13334950\n";

// Each line stands alone, so a missing or bad one leaves only its own field empty. A bad total is
// dropped whole: "12a" does not become 12, and 2^64 does not wrap to 0.
TEST(Pressure, TotalsOfTheKernelsLines) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<uint64_t> some, full;
    };
    const Case cases[] = {
        {"both lines", kernel_text, 19136318, 13334950},
        {"no full line (cpu before 5.13)", "some avg10=0.00 avg60=0.00 avg300=0.00 total=42\n", 42, std::nullopt},
        {"no line feed at the end", "full avg10=0.00 avg60=0.00 avg300=0.00 total=7", std::nullopt, 7},
        {"garbled total", "some avg10=0.00 total=12a\nfull total=\n", std::nullopt, std::nullopt},
        {"past 64 bits", "some total=18446744073709551616\n", std::nullopt, std::nullopt},
        {"the last 64-bit value", "some total=18446744073709551615\n", 18446744073709551615u, std::nullopt},
        {"other lines", "other total=5\n\n", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const PressureTotals totals = parse_pressure(c.text);
        EXPECT_EQ(totals.some_us, c.some) << c.what;
        EXPECT_EQ(totals.full_us, c.full) << c.what;
    }
}

TEST(Pressure, ReadUnderARootOrUnknown) {
    FakeProc proc;
    EXPECT_FALSE(read_io_pressure(proc.root())) << "PSI off at boot: no file";
    proc.add_file("pressure/io", kernel_text);
    const std::optional<PressureTotals> machine = read_io_pressure(proc.root());
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->some_us, 19136318u);
    EXPECT_EQ(machine->full_us, 13334950u);

    // A v2 cgroup with its own file, and one without (the root group, or
    // a kernel without PSI).
    proc.add_file("cgroup/system.slice/db.service/io.pressure",
                  "some avg10=0.00 avg60=0.00 avg300=0.00 total=500\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=200\n");
    // Gives user.slice a directory without io.pressure; the "gone" group below has no directory at
    // all. Both must read as unknown.
    proc.add_file("cgroup/user.slice/cgroup.procs", "1\n");
    const std::optional<PressureTotals> group = read_cgroup_io_pressure(proc.root() + "/cgroup/system.slice/db.service");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->some_us, 500u);
    EXPECT_EQ(group->full_us, 200u);
    EXPECT_FALSE(read_cgroup_io_pressure(proc.root() + "/cgroup/user.slice"));
    EXPECT_FALSE(read_cgroup_io_pressure(proc.root() + "/cgroup/gone"));
}

TEST(Pressure, SharesOfTheWindow) {
    // Wraps the fields in an outer optional, so a row can tell a missing line from a missing file,
    // written as a bare std::nullopt.
    auto totals = [](std::optional<uint64_t> some, std::optional<uint64_t> full) {
        return std::optional<PressureTotals>(PressureTotals{some, full});
    };
    struct Case {
        const char* what;
        std::optional<PressureTotals> before, after;
        double seconds;
        std::optional<double> some, full;
    };
    // First row: 501000 - 1000 is 500000 us of 2 s, or 0.25, and 200050 - 50 is 200000 us, or 0.1.
    // A total that went back counts as 0 instead of wrapping round as unsigned, 1.2 s stalled in a
    // 1 s window is held to 1.0, and a window of 0 s gives unknown, not a division by zero.
    const Case cases[] = {
        {"a quarter and a tenth of two seconds", totals(1000, 50), totals(501000, 200050), 2.0, 0.25, 0.1},
        {"none stalled", totals(7, 7), totals(7, 7), 1.0, 0.0, 0.0},
        {"a total that went back", totals(900, 10), totals(100, 10), 1.0, 0.0, 0.0},
        {"past the window, read a moment late", totals(0, 0), totals(1200000, 0), 1.0, 1.0, 0.0},
        {"no full line", totals(0, std::nullopt), totals(100000, std::nullopt), 1.0, 0.1, std::nullopt},
        {"no file at the start", std::nullopt, totals(1, 1), 1.0, std::nullopt, std::nullopt},
        {"no file at the end", totals(1, 1), std::nullopt, 1.0, std::nullopt, std::nullopt},
        {"no time passed", totals(0, 0), totals(10, 10), 0.0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const PressureShares shares = pressure_shares(c.before, c.after, c.seconds);
        // The doubles are compared exactly, with no tolerance, so reordering the arithmetic in
        // pressure_shares could round 0.1 differently and fail a row.
        EXPECT_EQ(shares.some, c.some) << c.what;
        EXPECT_EQ(shares.full, c.full) << c.what;
    }
}

}  // namespace
