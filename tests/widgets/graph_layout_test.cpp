// SPDX-License-Identifier: MIT
// The graph's arithmetic without a display: history span, rate scale, time
// axis, and where points land in the plot.
#include "toolkit/widgets/graph_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;

struct ScaleCase {
    double peak;
    double step;
    int steps;
};

TEST(RateScale, RoundStepsInTheUnitsOfThePeak) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ScaleCase> cases = {
        // A quiet disk still gets a scale up to 1 kB/s, in quarters.
        {0, 256, 4},
        {-5, 256, 4},
        {nan, 256, 4},
        {inf, 256, 4},
        {1024, 256, 4},
        {1500, 512, 3},
        {3000, kKiB, 3},
        {512 * kKiB, 200 * kKiB, 3},
        {1000 * kKiB, 250 * kKiB, 4},
        // Past 1000 kB the top would end beyond the unit: quarters of 1 MB.
        {1010 * kKiB, 256 * kKiB, 4},
        {18 * kMiB, 5 * kMiB, 4},
        {20 * kMiB, 5 * kMiB, 4},
        {20 * kMiB + 1, 10 * kMiB, 3},
        {3 * kGiB, kGiB, 3},
        // GB/s is the last unit, as in the report.
        {5000 * kGiB, 2000 * kGiB, 3},
    };
    for (const ScaleCase& c : cases) {
        const RateScale s = choose_rate_scale(c.peak);
        EXPECT_DOUBLE_EQ(s.step, c.step) << "peak " << c.peak;
        EXPECT_EQ(s.steps, c.steps) << "peak " << c.peak;
    }
}

// Every step is a round figure of its unit, so that every label is.
bool round_in_its_unit(double step) {
    static const std::set<double> mantissas = {0.25, 0.5, 1, 2, 2.5, 5};
    for (double unit = 1; unit <= kGiB; unit *= 1024) {
        double m = step / unit;
        while (m >= 10) m /= 10;
        if (mantissas.count(std::round(m * 1000) / 1000) != 0 && step / unit >= 0.25 && step / unit < 1024)
            return true;
    }
    return false;
}

TEST(RateScale, CoversEveryPeakWithAtMostFourRoundSteps) {
    for (double peak = 1; peak < 200 * kGiB; peak *= 1.37) {
        const RateScale s = choose_rate_scale(peak);
        EXPECT_GE(s.top(), peak) << peak;
        EXPECT_GE(s.steps, 1) << peak;
        EXPECT_LE(s.steps, 4) << peak;
        // The smallest round step would do: one step fewer never covers.
        EXPECT_LT((s.steps - 1) * s.step, std::max(peak, 1024.0)) << peak;
        EXPECT_TRUE(round_in_its_unit(s.step)) << "step " << s.step << " for peak " << peak;
    }
}

GraphPoint point(double time, double window, double read, double write, bool joins = true) {
    return GraphPoint{time, window, read, write, joins};
}

struct SpanCase {
    double window;
    std::size_t kept;
};

TEST(GraphHistory, KeepsTheWindowsOfTheLastTwoMinutes) {
    const std::vector<SpanCase> cases = {{1.0, 120}, {0.5, 240}, {10.0, 12}, {0.2, 600}, {7.0, 17}};
    for (const SpanCase& c : cases) {
        GraphHistory h;
        for (int i = 1; i <= 1000; ++i) push_point(h, point(i * c.window, c.window, i, 0));
        EXPECT_EQ(h.points.size(), c.kept) << "window " << c.window;
        const GraphPoint& oldest = h.points.front();
        EXPECT_GE(oldest.time - oldest.window, h.points.back().time - h.span - 1e-6);
    }
}

TEST(GraphHistory, IgnoresPointsThatDoNotMoveForwardAndFindsThePeak) {
    GraphHistory h;
    EXPECT_EQ(history_peak(h), 0.0);
    push_point(h, point(10, 1, 100, 300));
    push_point(h, point(10, 1, 9999, 9999));
    push_point(h, point(9, 1, 9999, 9999));
    push_point(h, point(11, 1, 500, 20));
    ASSERT_EQ(h.points.size(), 2u);
    EXPECT_EQ(history_peak(h), 500.0);
    // A peak older than the span no longer counts.
    push_point(h, point(200, 1, 7, 8));
    EXPECT_EQ(history_peak(h), 8.0);
}

const GraphLayout kBand = graph_layout(20, 540, 740, 690, 14, 11, 2, 66);

TEST(GraphLayoutTest, TextRowsAndThePlotDoNotOverlap) {
    for (int inset : {6, 14}) {
        const GraphLayout g = graph_layout(20, 540, 740, 690, inset, 11, 2, 66);
        const PlotRect& p = g.plot;
        EXPECT_GE(p.left - 66 - 4, 20 + inset);
        EXPECT_LE(p.right, 740 - inset);
        // The legend row ends above the plot, the time row starts below it.
        EXPECT_LT(g.legend_baseline + 2, p.top);
        EXPECT_GT(g.time_baseline - 11, p.bottom);
        EXPECT_LE(g.time_baseline + 2, 690 - inset);
        EXPECT_GE(g.legend_baseline - 11, 540 + inset);
        EXPECT_LT(g.rate_label_right, p.left);
        EXPECT_GT(p.bottom - p.top, 60) << "inset " << inset;
    }
}

TEST(GraphLayoutTest, PointsLandOnPixelCentresOfThePlot) {
    const PlotRect& p = kBand.plot;
    const RateScale scale{kMiB, 4};
    EXPECT_DOUBLE_EQ(time_to_x(p, 0, 120), p.right + 0.5);
    EXPECT_DOUBLE_EQ(time_to_x(p, 120, 120), p.left + 0.5);
    EXPECT_DOUBLE_EQ(time_to_x(p, 60, 120), (p.left + p.right) / 2.0 + 0.5);
    EXPECT_DOUBLE_EQ(time_to_x(p, 500, 120), p.left + 0.5);
    EXPECT_DOUBLE_EQ(rate_to_y(p, 0, scale), p.bottom + 0.5);
    EXPECT_DOUBLE_EQ(rate_to_y(p, 4 * kMiB, scale), p.top + 0.5);
    EXPECT_DOUBLE_EQ(rate_to_y(p, 2 * kMiB, scale), (p.top + p.bottom) / 2.0 + 0.5);
    // Beyond the top is drawn at the top, not outside the plot.
    EXPECT_DOUBLE_EQ(rate_to_y(p, 9 * kMiB, scale), p.top + 0.5);
}

TEST(GraphLayoutTest, RunsBreakWhereAWindowDidNotFollowTheLast) {
    GraphHistory h;
    push_point(h, point(100, 1, 1, 2, false));
    push_point(h, point(101, 1, 1, 2));
    push_point(h, point(102, 1, 1, 2));
    push_point(h, point(110, 1, 1, 2, false));
    push_point(h, point(120, 1, 1, 2, false));
    push_point(h, point(121, 1, 1, 2));
    const RateScale scale{1, 4};
    const auto runs = series_runs(h, kBand.plot, scale, true);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].size(), 3u);
    EXPECT_EQ(runs[1].size(), 1u);  // a dot
    EXPECT_EQ(runs[2].size(), 2u);
    // The newest point is at the right edge; write 2 of 4 is half way up.
    EXPECT_DOUBLE_EQ(runs[2].back().x, kBand.plot.right + 0.5);
    EXPECT_DOUBLE_EQ(runs[2].back().y, rate_to_y(kBand.plot, 2, scale));
    EXPECT_LT(runs[0].front().x, runs[1].front().x);
    EXPECT_TRUE(series_runs(GraphHistory{}, kBand.plot, scale, false).empty());
}

TEST(GraphLayoutTest, TimeAxisEveryThirtySeconds) {
    const std::vector<TimeTick> ticks = time_ticks(120);
    std::vector<std::string> labels;
    for (const TimeTick& t : ticks) labels.push_back(t.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"-120 s", "-90 s", "-60 s", "-30 s", "now"}));
    EXPECT_EQ(ticks.front().seconds_ago, 120);
    EXPECT_EQ(ticks.back().seconds_ago, 0);
    EXPECT_TRUE(time_ticks(0).empty());
    EXPECT_EQ(time_ticks(45).size(), 2u);
}

TEST(GraphLayoutTest, CentredLabelsStayInside) {
    EXPECT_EQ(centred_label_left(100, 20, 0, 500), 90);
    EXPECT_EQ(centred_label_left(5, 20, 0, 500), 0);
    EXPECT_EQ(centred_label_left(495, 20, 0, 500), 480);
}

}  // namespace
