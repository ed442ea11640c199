// SPDX-License-Identifier: MIT
// Durations, sizes, percentages and times as --keep, --max-size,
// --detail-above, --from and --to take them, and the texts that show them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "sampler/typed_values.h"

namespace {

// The local time zone for the length of a test, and back after it.
class LocalZone {
public:
    // The time zone is state of the whole process: the C library's local time functions take it
    // from TZ once tzset has run. An object of this class therefore has to outlive each call that
    // depends on its zone.
    explicit LocalZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied before setenv runs, because setenv may invalidate the pointer getenv returned.
        if (had_) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was absent is removed again, not set to an empty text: an empty TZ means
    // UTC, an absent one the system's default zone.
    ~LocalZone() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would put the old zone back at its own end, while the first object's scope still
    // relies on the new one.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

constexpr int64_t kDay = 86400;

// 2026-12-22T09:00:00Z, a Tuesday.
constexpr int64_t kNowSeconds = 20809 * kDay + 9 * 3600;

TEST(TypedValues, Durations) {
    const struct {
        const char* text;
        int64_t seconds;  // 0: refused
    } cases[] = {
        {"90s", 90},      {"30m", 1800},   {"12h", 43200},  {"7d", 604800}, {"2w", 1209600},
        {"1s", 1},        {"36500d", 36500 * kDay},
        {"0s", 0},        {"12", 0},       {"h", 0},        {"12H", 0},     {"1.5h", 0},
        {"-1d", 0},       {"7d ", 0},      {" 7d", 0},      {"7dd", 0},     {"", 0},
        {"99999999999w", 0}, {"1000000000000000000000s", 0},
    };
    // Zero can mark a refusal because a length of 0 is itself refused. 99999999999w is about 6e16
    // seconds, which fits in 64 bits, so refusing it takes an upper limit and not just an overflow
    // check.
    for (const auto& c : cases) {
        // Starts at a value no duration gives, so a refused text that still wrote its result would
        // show.
        int64_t seconds = -1;
        EXPECT_EQ(parse_duration(c.text, seconds), c.seconds != 0) << c.text;
        EXPECT_EQ(seconds, c.seconds != 0 ? c.seconds : -1) << c.text;
    }
}

TEST(TypedValues, Sizes) {
    const struct {
        const char* text;
        uint64_t bytes;  // 0: refused
    } cases[] = {
        {"1G", 1ULL << 30},   {"500M", 500ULL << 20}, {"64K", 64ULL << 10}, {"65536", 65536},
        {"1048576", 1ULL << 20}, {"1024G", 1ULL << 40},
        {"63K", 0},           {"1000", 0},            {"1g", 0},            {"1GB", 0},
        {"1.5G", 0},          {"-1G", 0},             {"G", 0},             {"", 0},
        {"2000000G", 0},      {" 1G", 0},
    };
    // Units are powers of 1024 and a bare number is bytes. 64K and 65536 pass where 63K does not;
    // 1024G passes where 2000000G, some 2e15 bytes, does not, though it would fit in 64 bits.
    for (const auto& c : cases) {
        uint64_t bytes = 7;
        EXPECT_EQ(parse_size(c.text, bytes), c.bytes != 0) << c.text;
        EXPECT_EQ(bytes, c.bytes != 0 ? c.bytes : 7u) << c.text;
    }
}

TEST(TypedValues, Percentages) {
    // The first pair names the type of the list's elements; the braced ones after it take theirs
    // from there.
    for (const auto& [text, value] : {std::pair{"10", 10.0}, {"0", 0.0}, {"100", 100.0}, {"2.5", 2.5}, {".5", 0.5}}) {
        double percent = -1;
        EXPECT_TRUE(parse_percent(text, percent)) << text;
        EXPECT_DOUBLE_EQ(percent, value) << text;
    }
    // Comparing nan with 0 and with 100 is false either way, so a plain test for out of range
    // would let it through.
    for (const char* text : {"101", "-1", "", "10%", " 10", "nan", "inf", "abc", "1e3"}) {
        double percent = -1;
        EXPECT_FALSE(parse_percent(text, percent)) << text;
        EXPECT_EQ(percent, -1) << text;
    }
}

// The local zone is set to one that differs from those in the texts, so a parser that mixed it in
// would be hours off. 22:00 at -05:00 is 27 hours into the 21st, that is 03:00Z on the 22nd.
// Digits past the milliseconds are cut, not rounded: .2509999 gives 250.
TEST(TypedValues, IsoTimesWithAZoneAreTheSameAnywhere) {
    const LocalZone zone("America/New_York");
    const int64_t at_three = (20809 * kDay + 3 * 3600) * 1000;
    const struct {
        const char* text;
        int64_t millis;
    } cases[] = {
        {"2026-12-22T03:00Z", at_three},
        {"2026-12-22T03:00:00Z", at_three},
        {"2026-12-22 03:00:00Z", at_three},
        {"2026-12-22T03:00:00.250Z", at_three + 250},
        {"2026-12-22T03:00:00.2509999Z", at_three + 250},
        {"2026-12-22T04:00:00+01:00", at_three},
        {"2026-12-22T04:00+0100", at_three},
        {"2026-12-22T04:00+01", at_three},
        {"2026-12-21T22:00:00-05:00", at_three},
        {"2024-02-29T00:00Z", 19782 * kDay * 1000},
        {"1970-01-01T00:00Z", 0},
    };
    for (const auto& c : cases) {
        int64_t millis = -1;
        EXPECT_TRUE(parse_time(c.text, kNowSeconds * 1000, millis)) << c.text;
        EXPECT_EQ(millis, c.millis) << c.text;
    }
}

TEST(TypedValues, RefusesWhatIsNoTime) {
    const LocalZone zone("UTC");
    // A date needs a zone even though a local one is set, while a clock time must come without
    // one. 2026 is no leap year, so it has no 29 February, and 1969-12-31T23:59Z would be -60
    // seconds, before the epoch.
    for (const char* text :
         {"", "03:00Z", "3:00", "24:00", "03:60", "03:00:60", "2026-12-22T03:00", "2026-12-22", "2026-12-22T03:00+24:00",
          "2026-02-29T03:00Z", "2026-13-01T03:00Z", "2026-12-32T03:00Z", "2026-12-22T03:00:00.Z", "2026-12-22T03:00ZZ",
          "2026-12-22t03:00Z", "1969-12-31T23:59Z", "yesterday", "03:00 ", "2026-12-22T03:00+01:0"}) {
        int64_t millis = -1;
        EXPECT_FALSE(parse_time(text, kNowSeconds * 1000, millis)) << text;
        EXPECT_EQ(millis, -1) << text;
    }
}

// HH:MM is the most recent such local time that is not in the future.
TEST(TypedValues, ClockTimesAreTheMostRecentOneNotInTheFuture) {
    const LocalZone zone("Europe/Berlin");  // UTC+1 in December: now is 10:00 local
    const int64_t now = kNowSeconds * 1000;
    const struct {
        const char* text;
        int64_t millis;
    } cases[] = {
        {"03:00", (kNowSeconds - 7 * 3600) * 1000},
        {"10:00", now},
        {"09:59:30", now - 30 * 1000},
        {"10:01", (kNowSeconds + 60 - kDay) * 1000},
        {"23:30", (kNowSeconds + 13 * 3600 + 1800 - kDay) * 1000},
        {"00:00", (kNowSeconds - 10 * 3600) * 1000},
    };
    // 10:01 lies 60 seconds ahead of now and so falls on the day before, while 10:00 is now itself
    // and stays today.
    for (const auto& c : cases) {
        int64_t millis = -1;
        EXPECT_TRUE(parse_time(c.text, now, millis)) << c.text;
        EXPECT_EQ(millis, c.millis) << c.text;
    }
}

// The day before a change of summer time has a different offset: the
// clock time is that day's, not today's less 24 hours.
TEST(TypedValues, ClockTimesOfYesterdayAcrossSummerTime) {
    const LocalZone zone("Europe/Berlin");
    // 2026-03-29T08:00:00Z is 10:00 CEST; 02:00 CET became 03:00 CEST that night.
    const int64_t now = (20541 * kDay + 8 * 3600) * 1000;
    int64_t millis = 0;
    // 11:00 today is still ahead, so yesterday's is meant: 10:00Z on the 28th, 22 hours before
    // now. Taking 24 hours off today's 11:00 CEST would give 09:00Z, an hour too early.
    ASSERT_TRUE(parse_time("11:00", now, millis));
    EXPECT_EQ(millis, (20540 * kDay + 10 * 3600) * 1000);  // 11:00 CET on the 28th
    // This one is today's, yet from before the change: 00:30Z at +01:00, although now is at
    // +02:00.
    ASSERT_TRUE(parse_time("01:30", now, millis));
    EXPECT_EQ(millis, (20540 * kDay + 24 * 3600 + 1800) * 1000);  // 01:30 CET, the 29th
}

TEST(TypedValues, LocalTimesCarryTheirOffset) {
    {
        const LocalZone zone("Europe/Berlin");
        // The 999 milliseconds are dropped, not rounded up to the next second.
        EXPECT_EQ(format_local_time(kNowSeconds * 1000 + 999), "2026-12-22T10:00:00+01:00");
        EXPECT_EQ(format_local_time((20541 * kDay + 8 * 3600) * 1000), "2026-03-29T10:00:00+02:00");
    }
    {
        const LocalZone zone("America/New_York");
        EXPECT_EQ(format_local_time(kNowSeconds * 1000), "2026-12-22T04:00:00-05:00");
    }
    // What it writes, the times it reads back.
    const LocalZone zone("Asia/Kolkata");
    int64_t back = 0;
    // The zone is half an hour off the full hours, 14:30:00+05:30 here, so losing the offset's
    // minutes would show. Passing 0 as now shows that a full date does not depend on it.
    ASSERT_TRUE(parse_time(format_local_time(kNowSeconds * 1000), 0, back));
    EXPECT_EQ(back, kNowSeconds * 1000);
}

TEST(TypedValues, DurationsShownInTheirTwoLargestUnits) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0s"}, {45, "45s"}, {59.6, "1m 0s"}, {725, "12m 5s"}, {12000, "3h 20m"},
                 {187200, "2d 4h"}, {-5, "0s"}, {3600, "1h 0m"}};
    // Seconds are rounded before they are split: 59.6 becomes 60 and then 1m 0s, never 60s. The
    // smaller unit is shown even at 0, and a negative length counts as 0.
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(TypedValues, DaysFromCivilCountsFromTheEpoch) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // The day after a leap day in a year divisible by 100: 10957 days up to 1 January, then 31 and
    // 29. Without the rule for years divisible by 400 it would be 11016.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(2026, 12, 22), 20809);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
}

}  // namespace
