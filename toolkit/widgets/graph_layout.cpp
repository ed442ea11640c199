// SPDX-License-Identifier: MIT
#include "toolkit/widgets/graph_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kLadder = 1024.0;
// Units up to GB/s, as the report's rates go.
constexpr int kLargestUnit = 3;
constexpr int kMaxSteps = 4;
constexpr double kTickSeconds = 30.0;

// Whole steps of size step that cover ratio; a hair over a whole number of
// steps from rounding is no extra step.
int steps_to_cover(double ratio, double step) { return static_cast<int>(std::ceil(ratio / step - 1e-9)); }

// The smallest round step of at most kMaxSteps covering ratio (the peak in
// units); 0 steps when none is small enough.
RateScale round_steps(double ratio) {
    static constexpr double kMantissas[] = {1.0, 2.0, 2.5, 5.0};
    for (int e = -1; e <= 18; ++e) {
        for (double m : kMantissas) {
            const double step = m * std::pow(10.0, e);
            // Quarters and halves of a unit are exact in the next unit down.
            if (step < 0.25) continue;
            const int n = steps_to_cover(ratio, step);
            if (n <= kMaxSteps) return RateScale{step, n};
        }
    }
    return RateScale{0.0, 0};
}

}  // namespace

void push_point(GraphHistory& history, const GraphPoint& point) {
    if (!history.points.empty() && !(point.time > history.points.back().time)) return;
    history.points.push_back(point);
    const double oldest_start = point.time - history.span;
    // Windows that began before the span are out of the picture.
    while (!history.points.empty()) {
        const GraphPoint& front = history.points.front();
        if (front.time - front.window >= oldest_start - 1e-6) break;
        history.points.pop_front();
    }
}

double history_peak(const GraphHistory& history) {
    double peak = 0.0;
    for (const GraphPoint& p : history.points) peak = std::max({peak, p.read, p.write});
    return peak;
}

RateScale choose_rate_scale(double peak) {
    // The quietest scale still reads 1.0 kB/s at its top.
    const double p = std::isfinite(peak) ? std::max(peak, kLadder) : kLadder;
    double unit = 1.0;
    int k = 0;
    while (k < kLargestUnit && p >= kLadder * unit) {
        unit *= kLadder;
        ++k;
    }
    RateScale s = round_steps(p / unit);
    // A top past the end of this unit reads better one unit up, in quarters.
    if (k < kLargestUnit && s.top() >= kLadder) {
        unit *= kLadder;
        s = round_steps(p / unit);
    }
    return RateScale{s.step * unit, s.steps};
}

GraphLayout graph_layout(int x0, int y0, int x1, int y1, int inset, int ascent, int descent, int label_width) {
    GraphLayout g;
    g.text_left = x0 + inset;
    g.text_right = x1 - inset;
    g.legend_baseline = y0 + inset + ascent;
    g.legend_right = g.text_right;
    g.time_baseline = y1 - inset - descent;
    g.plot.top = y0 + inset + ascent + descent + 6;
    g.plot.bottom = g.time_baseline - ascent - 4;
    g.plot.left = g.text_left + label_width + 6;
    g.plot.right = g.text_right - 1;
    g.rate_label_right = g.plot.left - 4;
    return g;
}

double time_to_x(const PlotRect& plot, double seconds_ago, double span) {
    const double width = plot.right - plot.left;
    return plot.right + 0.5 - std::clamp(seconds_ago / span, 0.0, 1.0) * width;
}

double rate_to_y(const PlotRect& plot, double rate, const RateScale& scale) {
    const double height = plot.bottom - plot.top;
    const double top = scale.top();
    const double share = top > 0 && rate > 0 ? std::min(rate / top, 1.0) : 0.0;
    return plot.bottom + 0.5 - share * height;
}

std::vector<std::vector<PlotPoint>> series_runs(const GraphHistory& history, const PlotRect& plot,
                                                const RateScale& scale, bool write) {
    std::vector<std::vector<PlotPoint>> runs;
    if (history.points.empty()) return runs;
    const double now = history.points.back().time;
    for (const GraphPoint& p : history.points) {
        if (runs.empty() || !p.joins_previous) runs.emplace_back();
        const double rate = write ? p.write : p.read;
        runs.back().push_back(PlotPoint{time_to_x(plot, now - p.time, history.span), rate_to_y(plot, rate, scale)});
    }
    return runs;
}

std::vector<TimeTick> time_ticks(double span) {
    std::vector<TimeTick> ticks;
    if (!(span > 0)) return ticks;
    for (double s = std::floor(span / kTickSeconds) * kTickSeconds; s > 0; s -= kTickSeconds) {
        char text[32];
        std::snprintf(text, sizeof text, "-%.0f s", s);
        ticks.push_back(TimeTick{s, text});
    }
    ticks.push_back(TimeTick{0.0, "now"});
    return ticks;
}

int centred_label_left(double x, int width, int left, int right) {
    const int at = static_cast<int>(std::lround(x - width / 2.0));
    return std::max(left, std::min(at, right - width));
}
