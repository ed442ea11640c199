// SPDX-License-Identifier: MIT
#include "toolkit/widgets/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/line_raster.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/draw/text.h"

namespace {

// Paints a rate graph in layers: face, grid and axes, labels, legend, then the read and write
// curves. Graph::draw resolves the style once, derives one layout and one rate scale from it and
// the history, and hands these to each layer, so grid lines, labels and curves agree on where a
// rate lies. The layers share one graphics context through GraphPainter and set the colour they
// need before drawing. Curves go out as one anti-aliased image when the rounded style allows it,
// and as plain X lines otherwise.
constexpr int kCoreInset = 6;
constexpr int kSwatchWidth = 12;
// Grid lines are the muted colour softened towards the face, so that they
// stay behind the series and the axes.
constexpr double kGridStrength = 0.35;

// Stands in when the application sets no rate_label. The largest 64-bit value has 20 digits, so
// with the unit and the terminator it takes 25 of the 32 bytes.
std::string plain_rate(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu B/s", static_cast<unsigned long long>(value));
    return text;
}

// Draws with the shared graphics context and puts back the line width it
// found there, which later core outlines rely on.
struct GraphPainter {
    // The painter holds references, so the graph and the style must outlive it.
    const Graph& g;
    const Style& style;
    // These values apply when there is no font and match the ones in Graph::layout; keep the two
    // in step so that text offsets fit the layout.
    int ascent = 11;
    int descent = 2;
    int saved_line_width = 1;

    GraphPainter(const Graph& graph, const Style& s) : g(graph), style(s) {
        if (style.font != nullptr) {
            ascent = style.font->ascent;
            descent = style.font->descent;
        }
        XGCValues values{};
        // If the query fails, the width of 1 set above is what gets restored.
        if (XGetGCValues(g.display, g.gc, GCLineWidth, &values) != 0) saved_line_width = values.line_width;
    }
    // Runs when draw returns. Line width is the one setting put back; foreground and font stay as
    // last set.
    ~GraphPainter() { set_line_width(saved_line_width); }

    void set_line_width(int width) const {
        XGCValues values{};
        values.line_width = width;
        XChangeGC(g.display, g.gc, GCLineWidth, &values);
    }
    void colour(RGB c) const { XSetForeground(g.display, g.gc, color_pixel(g.display, g.screen, c)); }
    void line(int xa, int ya, int xb, int yb) const { XDrawLine(g.display, g.drawable, g.gc, xa, ya, xb, yb); }
    int width_of(const std::string& text) const { return text_width(style.font, text); }
    // Leaves the foreground at the label colour, so a caller that draws a shape afterwards must
    // set its own colour again.
    void text(int x, int baseline, const std::string& text) const {
        if (style.font == nullptr || text.empty()) return;
        XSetFont(g.display, g.gc, style.font->fid);
        colour(g.label_color);
        XDrawString(g.display, g.drawable, g.gc, x, baseline, text.c_str(), static_cast<int>(text.size()));
    }
};

void draw_body(const Graph& g, const GraphPainter& p, bool soft) {
    if (soft) {
        draw_field_body(g, p.style, g.face_color, g.face_color);
        return;
    }
    // An inverted rectangle becomes an empty one, since a negative size would wrap to a huge
    // unsigned value.
    const unsigned w = static_cast<unsigned>(std::max(g.x1 - g.x0, 0));
    const unsigned h = static_cast<unsigned>(std::max(g.y1 - g.y0, 0));
    p.colour(g.face_color);
    XFillRectangle(g.display, g.drawable, g.gc, g.x0, g.y0, w, h);
    p.set_line_width(1);
    XSetForeground(g.display, g.gc, p.style.border);
    // X draws an outline one pixel larger than a fill of the same size, so the border also covers
    // column x1 and row y1.
    XDrawRectangle(g.display, g.drawable, g.gc, g.x0, g.y0, w, h);
}

void draw_grid_and_axes(const Graph& g, const GraphPainter& p, const PlotRect& plot, const RateScale& scale) {
    p.set_line_width(1);
    p.colour(mix(g.face_color, g.grid_color, kGridStrength));
    // Starts at 1 because a rate of 0 lies on the bottom axis.
    for (int i = 1; i <= scale.steps; ++i) {
        // rate_to_y gives pixel centres, and floor turns them into rows. For a plot from row 100
        // to 200 and a top of 1024, a rate of 512 gives 150.5 and so row 150.
        const int y = static_cast<int>(std::floor(rate_to_y(plot, i * scale.step, scale)));
        p.line(plot.left + 1, y, plot.right, y);
    }
    for (const TimeTick& tick : time_ticks(g.history.span)) {
        const int x = static_cast<int>(std::floor(time_to_x(plot, tick.seconds_ago, g.history.span)));
        // A tick as old as the whole span falls on plot.left, where the axis is drawn instead.
        if (x > plot.left) p.line(x, plot.top, x, plot.bottom - 1);
    }
    // The axes come after the grid so that they keep their full colour where the two meet.
    p.colour(g.grid_color);
    p.line(plot.left, plot.top, plot.left, plot.bottom);
    p.line(plot.left, plot.bottom, plot.right, plot.bottom);
}

void draw_labels(const Graph& g, const GraphPainter& p, const GraphLayout& layout, const RateScale& scale) {
    const auto label = g.rate_label ? g.rate_label : plain_rate;
    // Starts at 0, unlike the grid, so the bottom axis gets a label too.
    for (int i = 0; i <= scale.steps; ++i) {
        const std::string text = label(static_cast<std::uint64_t>(std::llround(i * scale.step)));
        const int y = static_cast<int>(std::floor(rate_to_y(layout.plot, i * scale.step, scale)));
        // Putting the baseline half of ascent less descent below the grid line centres the text on
        // it: 4 pixels for 11 and 2.
        p.text(layout.rate_label_right - p.width_of(text), y + (p.ascent - p.descent) / 2, text);
    }
    for (const TimeTick& tick : time_ticks(g.history.span)) {
        const double x = time_to_x(layout.plot, tick.seconds_ago, g.history.span);
        // Kept right of the axis, clear of the rate label at the floor.
        const int left = centred_label_left(x, p.width_of(tick.label), layout.plot.left, layout.text_right);
        p.text(left, layout.time_baseline, tick.label);
    }
}

// "note  [swatch] read  [swatch] write", ending at the legend's right edge.
void draw_legend(const Graph& g, const GraphPainter& p, const GraphLayout& layout) {
    const int mid = layout.legend_baseline - (p.ascent - p.descent) / 2;
    int right = layout.legend_right;
    // Listed from right to left, because each entry is placed against the left end of the one
    // before it.
    const std::pair<const char*, RGB> entries[] = {{"write", g.write_color}, {"read", g.read_color}};
    for (const auto& [name, colour] : entries) {
        const int left = right - p.width_of(name);
        p.text(left, layout.legend_baseline, name);
        // Needed after the text call, which has just switched the foreground to the label colour.
        p.colour(colour);
        XFillRectangle(g.display, g.drawable, g.gc, left - 4 - kSwatchWidth, mid - 1, kSwatchWidth, 3);
        // A name starting at 300 has its swatch at 284, and the next entry ends at 272.
        right = left - 4 - kSwatchWidth - 12;
    }
    if (!g.legend_note.empty()) p.text(right - p.width_of(g.legend_note), layout.legend_baseline, g.legend_note);
}

void stroke_core(const Graph& g, const GraphPainter& p, const std::vector<std::vector<PlotPoint>>& runs, RGB c) {
    p.colour(c);
    p.set_line_width(static_cast<int>(std::lround(g.line_width)));
    for (const auto& run : runs) {
        std::vector<XPoint> points;
        for (const PlotPoint& q : run)
            points.push_back(XPoint{static_cast<short>(std::floor(q.x)), static_cast<short>(std::floor(q.y))});
        // A polyline through one point has no segment to draw, so an isolated report becomes a 2
        // by 2 dot. Runs from series_runs have at least one point, so points[0] exists.
        if (points.size() == 1) {
            XFillRectangle(g.display, g.drawable, g.gc, points[0].x - 1, points[0].y - 1, 2, 2);
        } else {
            XDrawLines(g.display, g.drawable, g.gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
        }
    }
}

// Both series anti-aliased into one image over the plot, write on top.
bool stroke_soft(const Graph& g, const PlotRect& plot, const std::vector<std::vector<PlotPoint>>& read,
                 const std::vector<std::vector<PlotPoint>>& write) {
    // Leaves room around the plot so that strokes along its edge are not cut off. A line width of
    // 2 gives a margin of 3 on each side.
    const int margin = static_cast<int>(std::ceil(g.line_width)) + 1;
    const int ox = plot.left - margin;
    const int oy = plot.top - margin;
    // The left and right columns both belong to the plot, hence the extra 1: a plot from 100 to
    // 300 with margin 3 needs 207 columns.
    const int w = plot.right - plot.left + 1 + 2 * margin;
    const int h = plot.bottom - plot.top + 1 + 2 * margin;
    auto mask_of = [&](const std::vector<std::vector<PlotPoint>>& runs) {
        CoverageMask mask = make_coverage(w, h);
        for (const auto& run : runs) {
            std::vector<LinePoint> points;
            // The mask counts from its own corner, which lies at (ox, oy) in the window.
            for (const PlotPoint& q : run) points.push_back(LinePoint{q.x - ox, q.y - oy});
            stroke_polyline(mask, points, g.line_width);
        }
        return mask;
    };
    const ShapeImage image = compose_strokes(mask_of(read), g.read_color, mask_of(write), g.write_color);
    return draw_soft_image(g.display, g.drawable, g.gc, image, ox, oy);
}

}  // namespace

Graph::Graph(int left, int top, int right, int bottom) {
    fill_from_host(*this);
    class_name = "Graph";
    x0 = left;
    y0 = top;
    x1 = right;
    y1 = bottom;
    // Each colour hands in its own default from the header, so a default is changed there and not
    // here.
    face_color = theme_pick(0, face_color, 2);
    read_color = theme_pick(11, read_color, 11);
    write_color = theme_pick(16, write_color, 16);
    grid_color = theme_pick(6, grid_color, 6);
    label_color = theme_pick(1, label_color, 1);
}

GraphLayout Graph::layout(const Style& style) const {
    const int ascent = style.font != nullptr ? style.font->ascent : 11;
    const int descent = style.font != nullptr ? style.font->descent : 2;
    const int inset = rounded_active() ? rounded_inset(font_height(style.font)) : kCoreInset;
    // Measuring a fixed widest label rather than the current ones keeps the plot from shifting
    // sideways when the scale changes.
    return graph_layout(x0, y0, x1, y1, inset, ascent, descent, text_width(style.font, kWidestLabel));
}

void Graph::draw() {
    if (!visible) return;
    ++widget_draw_count;
    const Style style = widget_style(*this);
    const GraphPainter painter(*this, style);
    const bool soft = rounded_active() && style.rgb_known;
    draw_body(*this, painter, soft);
    const GraphLayout g = layout(style);
    // A peak of 3000 is about 2.93 units of 1024, which gives three steps of 1024 and a top of
    // 3072.
    const RateScale scale = choose_rate_scale(history_peak(history));
    draw_grid_and_axes(*this, painter, g.plot, scale);
    draw_labels(*this, painter, g, scale);
    draw_legend(*this, painter, g);
    const auto read = series_runs(history, g.plot, scale, false);
    const auto write = series_runs(history, g.plot, scale, true);
    // stroke_soft returns false when the image could not be drawn, and the plain lines then take
    // over. Read goes before write there, so write ends on top in both cases.
    if (!soft || !stroke_soft(*this, g.plot, read, write)) {
        stroke_core(*this, painter, read, read_color);
        stroke_core(*this, painter, write, write_color);
    }
    XFlush(display);
}
