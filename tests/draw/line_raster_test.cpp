// SPDX-License-Identifier: MIT
// Anti-aliased strokes: coverage worked out from the distance of each
// pixel centre to the line, and two strokes laid over one another.
#include "toolkit/draw/line_raster.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::uint8_t at(const CoverageMask& m, int x, int y) { return m.alpha[static_cast<std::size_t>(y) * m.width + x]; }

TEST(LineRaster, HorizontalLinesAreCrispOnPixelEdgesAndSoftBetween) {
    // Width 2 along y = 5: the centres of rows 4 and 5 lie 0.5 away
    // (coverage 1 + 0.5 - 0.5 = 1), those of rows 3 and 6 1.5 away (0).
    CoverageMask edge = make_coverage(20, 10);
    stroke_polyline(edge, {{2, 5}, {18, 5}}, 2.0);
    EXPECT_EQ(at(edge, 10, 3), 0);
    EXPECT_EQ(at(edge, 10, 4), 255);
    EXPECT_EQ(at(edge, 10, 5), 255);
    EXPECT_EQ(at(edge, 10, 6), 0);
    // Along y = 5.5 row 5 is covered and rows 4 and 6 half (1.5 - 1).
    CoverageMask centre = make_coverage(20, 10);
    stroke_polyline(centre, {{2, 5.5}, {18, 5.5}}, 2.0);
    EXPECT_EQ(at(centre, 10, 5), 255);
    EXPECT_EQ(at(centre, 10, 4), 128);
    EXPECT_EQ(at(centre, 10, 6), 128);
    EXPECT_EQ(at(centre, 10, 3), 0);
    // Round ends reach half a width past the end points and no further:
    // centre 18.5 lies 0.5 past the end at 18, centre 19.5 lies 1.5 past.
    EXPECT_EQ(at(centre, 18, 5), 255);
    EXPECT_EQ(at(centre, 19, 5), 0);
    EXPECT_EQ(at(centre, 1, 5), 255);
    EXPECT_EQ(at(centre, 0, 5), 0);
}

TEST(LineRaster, SlopesGetPartialCoverageAndJoinsAreNotDoubled) {
    CoverageMask m = make_coverage(40, 40);
    stroke_polyline(m, {{2, 2}, {20, 30}, {38, 2}}, 2.0);
    int partial = 0;
    int full = 0;
    for (std::uint8_t a : m.alpha) {
        partial += a > 0 && a < 255;
        full += a == 255;
    }
    EXPECT_GT(partial, 40);
    EXPECT_GT(full, 20);
    // The two halves mirror each other about x = 20.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(at(m, x, y), at(m, 39 - x, y)) << x << "," << y;
    // Stroking the same path again changes nothing: coverage is a maximum.
    CoverageMask again = m;
    stroke_polyline(again, {{2, 2}, {20, 30}, {38, 2}}, 2.0);
    EXPECT_EQ(again.alpha, m.alpha);
}

TEST(LineRaster, DotsAndPointsOutsideTheMask) {
    CoverageMask dot = make_coverage(9, 9);
    stroke_polyline(dot, {{4.5, 4.5}}, 3.0);
    EXPECT_EQ(at(dot, 4, 4), 255);
    EXPECT_EQ(at(dot, 3, 4), at(dot, 5, 4));
    EXPECT_EQ(at(dot, 4, 3), at(dot, 4, 5));
    EXPECT_EQ(at(dot, 0, 0), 0);
    // Far outside, partly outside, zero width, no points: clipped or nothing.
    CoverageMask m = make_coverage(10, 10);
    stroke_polyline(m, {{-100, -100}, {-50, -80}}, 2.0);
    stroke_polyline(m, {}, 2.0);
    stroke_polyline(m, {{1, 1}, {8, 8}}, 0.0);
    EXPECT_EQ(m.alpha, make_coverage(10, 10).alpha);
    stroke_polyline(m, {{-5, 5}, {50, 5}}, 2.0);
    EXPECT_EQ(at(m, 0, 4), 255);
    EXPECT_EQ(at(m, 9, 5), 255);
}

TEST(LineRaster, TheUpperStrokeHidesTheLowerWhereItCovers) {
    const RGB green{0, 200, 0};
    const RGB orange{240, 120, 0};
    CoverageMask under = make_coverage(4, 1);
    CoverageMask over = make_coverage(4, 1);
    under.alpha = {255, 255, 0, 255};
    over.alpha = {255, 0, 0, 128};
    const ShapeImage image = compose_strokes(under, green, over, orange);
    ASSERT_EQ(image.pixels.size(), 4u);
    EXPECT_EQ(image.pixels[0], 0xFFF07800u);  // orange over green
    EXPECT_EQ(image.pixels[1], 0xFF00C800u);  // green alone
    EXPECT_EQ(image.pixels[2], 0x00000000u);  // nothing: transparent
    // Half orange on green: alpha 1, orange weight 128/255, green the rest.
    // r = lround(240 * 0.50196) = 120, g = lround(200 * 0.49804 + 120 * 0.50196) = 160.
    EXPECT_EQ(image.pixels[3], 0xFF78A000u);
    // Half coverage alone keeps its colour at half opacity.
    under.alpha = {128, 0, 0, 0};
    over.alpha = {0, 0, 0, 0};
    EXPECT_EQ(compose_strokes(under, green, over, orange).pixels[0], 0x8000C800u);
}

}  // namespace
