// SPDX-License-Identifier: MIT
#pragma once
// Anti-aliased strokes: polylines of any width as coverage, and two strokes
// laid one over the other as a straight-alpha image to blend over the window.
// Pure: knows nothing of X.

#include <cstdint>
#include <vector>

#include "toolkit/draw/palette.h"
#include "toolkit/draw/rasterizer.h"

// Pixel (i, j) spans [i, i + 1) x [j, j + 1); its centre is (i + .5, j + .5).
struct LinePoint {
    double x = 0.0;
    double y = 0.0;
};

// Coverage 0 (none) to 255 (full) per pixel, rows top to bottom.
struct CoverageMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> alpha;
};

CoverageMask make_coverage(int width, int height);

// A pixel is covered by how far its centre lies within width / 2 of the
// polyline, with a one-pixel ramp at the edge; where segments meet, the
// larger coverage wins, so joins are not drawn twice as dark. One point is a
// round dot.
void stroke_polyline(CoverageMask& mask, const std::vector<LinePoint>& points, double width);

// The over stroke in its colour laid on the under stroke in its colour, as
// straight-alpha 0xAARRGGBB pixels the size of the masks (equal sizes).
ShapeImage compose_strokes(const CoverageMask& under, RGB under_colour, const CoverageMask& over, RGB over_colour);
