// SPDX-License-Identifier: MIT
#pragma once
// The throughput graph without X: its history of read and write rates, the
// rate scale on the 1024 ladder of byte rates, the time axis, where the plot
// sits in its band and where each point lands in it.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// One report: the rates in bytes per second over the window that ended at
// time (seconds on a monotonic clock).
struct GraphPoint {
    double time = 0.0;
    double window = 1.0;
    double read = 0.0;
    double write = 0.0;
    bool joins_previous = true;  // the window began where the last one ended
};

// The points of the last span seconds, oldest first.
struct GraphHistory {
    double span = 120.0;
    std::deque<GraphPoint> points;
};

// Appends a point and drops those whose window began before the newest
// point's time less the span. A point not later than the newest is ignored.
void push_point(GraphHistory& history, const GraphPoint& point);

// The larger of the read and write rates over the history; 0 when empty.
double history_peak(const GraphHistory& history);

// Grid lines at step, 2 step, ... steps * step bytes per second.
struct RateScale {
    double step = 256.0;
    int steps = 4;
    double top() const { return step * steps; }
};

// A scale with at most four steps whose top covers the peak (at least
// 1 kB/s). Steps are 0.25, 0.5, 1, 2, 2.5 or 5 times a power of ten of the
// peak's unit on the 1024 ladder, so that every label is a round figure in
// the report's units.
RateScale choose_rate_scale(double peak);

// Pixel columns and rows of the plot; lines at left and bottom are its axes.
struct PlotRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct GraphLayout {
    PlotRect plot;
    int legend_baseline = 0;
    int legend_right = 0;  // the legend ends here
    int time_baseline = 0;
    int rate_label_right = 0;  // rate labels end here, right-aligned
    int text_left = 0;         // nothing is written left of this
    int text_right = 0;        // nor right of this
};

// The band's rectangle, the inner margin kept free on every side, the
// font's ascent and descent and the width of the widest rate label.
GraphLayout graph_layout(int x0, int y0, int x1, int y1, int inset, int ascent, int descent, int label_width);

// A point of a series in window coordinates, pixel centres at .5.
struct PlotPoint {
    double x = 0.0;
    double y = 0.0;
};

double time_to_x(const PlotRect& plot, double seconds_ago, double span);
double rate_to_y(const PlotRect& plot, double rate, const RateScale& scale);

// The read (or write) series as runs of joined points; a run of one point
// is a dot. Times are measured back from the newest point.
std::vector<std::vector<PlotPoint>> series_runs(const GraphHistory& history, const PlotRect& plot,
                                                const RateScale& scale, bool write);

struct TimeTick {
    double seconds_ago = 0.0;
    std::string label;
};

// A tick every 30 seconds from the span back to now, labelled "-120 s",
// "-90 s", "-60 s", "-30 s" and "now".
std::vector<TimeTick> time_ticks(double span);

// Left edge of a label of this width centred under x, kept inside
// [left, right].
int centred_label_left(double x, int width, int left, int right);
