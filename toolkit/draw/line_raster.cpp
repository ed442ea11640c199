// SPDX-License-Identifier: MIT
#include "toolkit/draw/line_raster.h"

#include <algorithm>
#include <cmath>

namespace {

// Distance from (px, py) to the segment a-b; a zero-length one is a point.
double segment_distance(double px, double py, const LinePoint& a, const LinePoint& b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = 0.0;
    // t is how far along a-b the nearest point lies. Clamping it measures points beyond an end
    // from that end, which rounds the stroke's caps. At zero length t stays 0 and the division is
    // skipped.
    if (length2 > 0.0) t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / length2, 0.0, 1.0);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

void stroke_segment(CoverageMask& mask, const LinePoint& a, const LinePoint& b, double half) {
    // Only pixels within reach of the segment can be covered.
    const double reach = half + 1.0;
    // The box is clipped to the mask, so a segment may run past its edges; one wholly outside
    // leaves an empty range and draws nothing.
    const int left = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
    const int right = std::min(mask.width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
    const int top = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
    const int bottom = std::min(mask.height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
    for (int j = top; j <= bottom; ++j) {
        std::uint8_t* row = mask.alpha.data() + static_cast<std::size_t>(j) * mask.width;
        for (int i = left; i <= right; ++i) {
            const double d = segment_distance(i + 0.5, j + 0.5, a, b);
            // For a stroke 2 wide, half is 1: a centre 0.5 away gets full coverage, one 1.0 away
            // gets 0.5, stored as 128, and one 1.5 away gets none.
            const double c = std::clamp(half + 0.5 - d, 0.0, 1.0);
            const auto value = static_cast<std::uint8_t>(std::lround(255.0 * c));
            row[i] = std::max(row[i], value);
        }
    }
}

int channel(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

}  // namespace

CoverageMask make_coverage(int width, int height) {
    CoverageMask mask;
    // A negative size becomes 0, which gives an empty mask.
    mask.width = std::max(width, 0);
    mask.height = std::max(height, 0);
    mask.alpha.assign(static_cast<std::size_t>(mask.width) * mask.height, 0);
    return mask;
}

void stroke_polyline(CoverageMask& mask, const std::vector<LinePoint>& points, double width) {
    // Written as a negation so that a NaN width is turned away too.
    if (points.empty() || !(width > 0)) return;
    const double half = width / 2.0;
    if (points.size() == 1) {
        // The loop below needs two points, so a lone one serves as both ends.
        stroke_segment(mask, points[0], points[0], half);
        return;
    }
    for (std::size_t i = 1; i < points.size(); ++i) stroke_segment(mask, points[i - 1], points[i], half);
}

ShapeImage compose_strokes(const CoverageMask& under, RGB under_colour, const CoverageMask& over, RGB over_colour) {
    ShapeImage image;
    image.width = under.width;
    image.height = under.height;
    image.pixels.assign(under.alpha.size(), 0);
    // Pixels beyond the end of a shorter over mask stay 0, fully transparent.
    for (std::size_t k = 0; k < image.pixels.size() && k < over.alpha.size(); ++k) {
        const double au = under.alpha[k] / 255.0;
        const double ao = over.alpha[k] / 255.0;
        // Straight-alpha "over": the top stroke hides part of the one below.
        const double a = ao + au * (1.0 - ao);
        // Leaves the pixel transparent and keeps the divisions below from dividing by zero.
        if (a <= 0.0) continue;
        // The weights add up to 1, so partial opacity does not darken the colour. With both
        // strokes at half coverage, a is 0.75, the under stroke weighs 1/3 and the over stroke
        // 2/3.
        const double wu = au * (1.0 - ao) / a;
        const double wo = ao / a;
        const auto mixed = [&](int u, int o) { return static_cast<std::uint32_t>(channel(u * wu + o * wo)); };
        image.pixels[k] = (static_cast<std::uint32_t>(channel(255.0 * a)) << 24) |
                          (mixed(under_colour.r, over_colour.r) << 16) |
                          (mixed(under_colour.g, over_colour.g) << 8) | mixed(under_colour.b, over_colour.b);
    }
    return image;
}
