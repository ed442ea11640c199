// SPDX-License-Identifier: MIT
// What goes with --record and --replay, and a --to typed as a clock time
// that the most recent one would put before --from.

#include <gtest/gtest.h>

#include "sampler/recording_options.h"

namespace {

constexpr int64_t kDay = 86400 * 1000;
constexpr int64_t kThree = 1797908400000;  // 2026-12-22T03:00:00Z

TEST(RecordingOptionsFit, AClockTimeToBeforeTheFromIsTheNextDays) {
    RecordingOptions options;
    options.replay_path = "io.db";
    options.from_ms = kThree;
    options.to_ms = kThree + 600000 - kDay;  // "03:10" asked at 03:05: yesterday's
    options.to_is_clock = true;
    std::string error;
    EXPECT_TRUE(recording_options_fit(options, error)) << error;
    EXPECT_EQ(options.to_ms, kThree + 600000);
    // Typed in full, a time before --from is an error.
    options.to_ms = kThree - 1;
    options.to_is_clock = false;
    EXPECT_FALSE(recording_options_fit(options, error));
    EXPECT_EQ(error, "iotally: error: --from is after --to");
    // A day on would still be before it: an error too.
    options.to_ms = kThree - kDay - 1;
    options.to_is_clock = true;
    EXPECT_FALSE(recording_options_fit(options, error));
    EXPECT_EQ(error, "iotally: error: --from is after --to");
}

TEST(RecordingOptionsFit, EachModesOptionsNeedTheirMode) {
    const struct {
        const char* given;
        bool record, replay;
        const char* error;  // nullptr: fits
    } cases[] = {
        {"--keep", false, false, "iotally: error: --keep needs --record FILE"},
        {"--keep", true, false, nullptr},
        {"--max-size", false, true, "iotally: error: --max-size needs --record FILE"},
        {"--detail-above", true, false, nullptr},
        {"--from", true, false, "iotally: error: --from needs --replay FILE"},
        {"--info", false, true, nullptr},
        {"--to", false, false, "iotally: error: --to needs --replay FILE"},
        {"--info", true, true, "iotally: error: --record and --replay cannot be combined"},
    };
    for (const auto& c : cases) {
        RecordingOptions options;
        options.given = {c.given};
        if (c.record) options.record_path = "a.db";
        if (c.replay) options.replay_path = "b.db";
        std::string error;
        EXPECT_EQ(recording_options_fit(options, error), c.error == nullptr) << c.given;
        EXPECT_EQ(error, c.error ? c.error : "") << c.given;
    }
}

// One-second windows while the pressure is above the threshold, and only
// where that is shorter than the interval; none without the pressure file.
TEST(RecordingOptionsFit, DetailWhilePressureIsAboveTheThreshold) {
    const struct {
        std::optional<double> share;
        double above, interval;
        bool detail;
    } cases[] = {
        {0.25, 10, 10, true},  {0.10, 10, 10, false}, {0.1001, 10, 10, true}, {1.0, 100, 10, false},
        {0.0, 0, 10, false},   {0.5, 10, 1, false},   {0.5, 10, 0.2, false},  {std::nullopt, 0, 10, false},
        {0.5, 49.9, 1.5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail_due(c.share, c.above, c.interval), c.detail)
            << c.share.value_or(-1) << " above " << c.above << " at " << c.interval;
}

}  // namespace
