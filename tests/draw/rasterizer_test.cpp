// SPDX-License-Identifier: MIT
// Pixel values below are worked out by hand from the distance, coverage,
// band and shadow formulas; the arithmetic sits next to each number.
#include "toolkit/draw/rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr RGB kFace{40, 80, 120};
constexpr RGB kEdge{240, 100, 20};
constexpr RGB kBackdrop{46, 52, 64};

// 20 by 10, radius 4, one-pixel band, no shadow: margin 2.
ShapeKey flat_key() {
    return ShapeKey{.width = 20, .height = 10, .radius = 4, .band = 1, .shadow_dy = 6,
                    .shadow_blur = 16, .shadow_alpha = 0.0, .top = kFace, .bottom = kFace,
                    .edge = kEdge, .backdrop = kBackdrop};
}

ShapeKey shadow_key() {
    ShapeKey key = flat_key();
    key.shadow_alpha = 0.45;
    return key;
}

// Pixel at shape coordinates (i, l).
std::uint32_t at(const ShapeImage& image, const ShapeKey& key, int i, int l) {
    const int m = shape_margin(key);
    return image.pixels[static_cast<std::size_t>(l + m) * image.width + (i + m)];
}

std::uint32_t alpha_of(std::uint32_t p) { return p >> 24; }

TEST(RasterGeometry, MarginAndSize) {
    const ShapeKey flat = flat_key();
    const ShapeImage a = raster_argb(flat);
    EXPECT_EQ(shape_margin(flat), 2);
    EXPECT_EQ(a.width, 24);
    EXPECT_EQ(a.height, 14);
    ShapeKey shadow = shadow_key();
    EXPECT_EQ(shape_margin(shadow), 24);  // |6| + 16 + 2
    shadow.shadow_dy = -6;
    EXPECT_EQ(shape_margin(shadow), 24);  // the offset counts by its size
    // A 140 by 34 button with a shadow yields 188 by 82 pixels.
    shadow.width = 140;
    shadow.height = 34;
    const ShapeImage b = raster_argb(shadow);
    EXPECT_EQ(b.width, 188);
    EXPECT_EQ(b.height, 82);
    EXPECT_EQ(b.pixels.size(), 188u * 82u);
}

// Sides: the outermost pixel inside has d = -0.5 (coverage 1, band mix 0.5),
// the first outside has d = 0.5 (coverage 0), the next inward d = -1.5.
// Band colour: lround(40 + 200 * 0.5) = 140, lround(80 + 20 * 0.5) = 90,
// lround(120 - 100 * 0.5) = 70.
struct SideCase {
    const char* name;
    int inside_i, inside_l, outside_i, outside_l, inward_i, inward_l;
};

TEST(RasterEdges, StraightSidesAreCrispWithAHalfMixedBand) {
    const SideCase cases[] = {
        {"top", 10, 0, 10, -1, 10, 1},
        {"bottom", 10, 9, 10, 10, 10, 8},
        {"left", 0, 5, -1, 5, 1, 5},
        {"right", 19, 5, 20, 5, 18, 5},
    };
    for (int radius : {0, 4}) {
        ShapeKey key = flat_key();
        key.radius = radius;
        const ShapeImage image = raster_argb(key);
        for (const SideCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " radius " + std::to_string(radius));
            EXPECT_EQ(at(image, key, c.inside_i, c.inside_l), 0xFF8C5A46u);
            EXPECT_EQ(at(image, key, c.outside_i, c.outside_l), 0u);
            EXPECT_EQ(at(image, key, c.inward_i, c.inward_l), 0xFF285078u);
        }
    }
}

TEST(RasterEdges, CornersAreAntiAliased) {
    const ShapeKey key = flat_key();
    const ShapeImage image = raster_argb(key);
    // (0, 0): ax = ay = |0.5 - 10| - 6 ... = 3.5; d = sqrt(24.5) - 4 = 0.95,
    // coverage 0: transparent.
    EXPECT_EQ(at(image, key, 0, 0), 0u);
    // (0, 1): ax = 3.5, ay = |1.5 - 5| - 1 = 2.5; d = sqrt(18.5) - 4 = 0.3012,
    // c = 0.1988, band u = 1 so the face is the edge colour; alpha
    // lround(255 * 0.1988) = lround(50.70) = 51, colour edge * c / c.
    EXPECT_EQ(at(image, key, 0, 1), 0x33F06414u);
    // (1, 1): ax = ay = 2.5; d = sqrt(12.5) - 4 = -0.4645, c = 0.9645,
    // u = 0.5355: r = lround(40 + 200u) = lround(147.11) = 147,
    // g = lround(80 + 20u) = lround(90.71) = 91, b = lround(120 - 100u) =
    // lround(66.45) = 66; alpha lround(255 * 0.9645) = lround(245.94) = 246.
    EXPECT_EQ(at(image, key, 1, 1), 0xF6935B42u);
    // The four corners are mirror images of each other.
    EXPECT_EQ(at(image, key, 19, 1), 0x33F06414u);
    EXPECT_EQ(at(image, key, 0, 8), 0x33F06414u);
    EXPECT_EQ(at(image, key, 18, 8), 0xF6935B42u);
}

TEST(RasterShadow, CornerOverShadowAlphaAndOpaque) {
    const ShapeKey key = shadow_key();
    // (0, 8): d = sqrt(3.5^2 + 2.5^2) - 4 = 0.30116, c = 0.19884.
    // Shadow row offset 6: ay = |8 - 6 + 0.5 - 5| - 1 = 1.5;
    // ds = sqrt(3.5^2 + 1.5^2) - 4 = -0.19211; a = 0.5 + 0.19211 / 16 =
    // 0.51201; s = a^2 (3 - 2a) = 0.51801; S = 0.45 s = 0.23310.
    // Opacity S (1 - c) + c = 0.38559: alpha lround(98.33) = 98; colour
    // edge * c / 0.38559 = (123.76, 51.57, 10.31) -> (124, 52, 10).
    EXPECT_EQ(at(raster_argb(key), key, 0, 8), 0x627C340Au);
    // Opaque: shadowed backdrop lround(46, 52, 64 times 1 - S) =
    // lround(35.28, 39.88, 49.08) = (35, 40, 49); then b + (edge - b) c =
    // (75.76, 51.93, 43.23) -> (76, 52, 43).
    EXPECT_EQ(at(raster_opaque(key), key, 0, 8), 0x004C342Bu);
}

TEST(RasterShadow, FadesToTransparentBelowTheShape) {
    const ShapeKey key = shadow_key();
    const ShapeImage image = raster_argb(key);
    // (10, 10), just below the shape: c = 0; shadow ay = |10 - 6 + 0.5 - 5| - 1
    // = -0.5, ax = -5.5, ds = -0.5 - 4 = -4.5, a = 0.5 + 4.5 / 16 = 0.78125,
    // s = 0.6103516 * 1.4375 = 0.8773804, S = 0.3948212:
    // black with alpha lround(100.68) = 101.
    EXPECT_EQ(at(image, key, 10, 10), 0x65000000u);
    // (10, 20): ay = 9.5 - 1 = 8.5, ds = 4.5, a = 0.21875,
    // s = 0.0478516 * 2.5625 = 0.1226196, S = 0.0551788: alpha lround(14.07) = 14.
    EXPECT_EQ(at(image, key, 10, 20), 0x0E000000u);
    // Going down the column the shadow only fades, and once ds >= B / 2 = 8
    // it is gone: at (10, 24) ay = 13.5 - 1, ds = 12.5 - 4 = 8.5.
    std::uint32_t previous = 255;
    for (int l = 10; l < key.height + shape_margin(key); ++l) {
        const std::uint32_t p = at(image, key, 10, l);
        EXPECT_EQ(p & 0xFFFFFFu, 0u) << "shadow is black, row " << l;
        EXPECT_LE(alpha_of(p), previous) << "row " << l;
        previous = alpha_of(p);
        if (l >= 24) {
            EXPECT_EQ(p, 0u) << "row " << l;
        }
    }
    // The last image row and the top row are fully transparent.
    for (int x = 0; x < image.width; ++x) {
        EXPECT_EQ(image.pixels[static_cast<std::size_t>(image.height - 1) * image.width + x], 0u);
        EXPECT_EQ(image.pixels[static_cast<std::size_t>(x)], 0u);
    }
}

TEST(RasterShadow, NoShadowLeavesEverythingOutsideTransparent) {
    for (double alpha : {0.0, -0.3}) {
        ShapeKey key = flat_key();
        key.shadow_alpha = alpha;
        const ShapeImage image = raster_argb(key);
        ASSERT_EQ(image.width, key.width + 4);
        for (int l = -2; l < key.height + 2; ++l) {
            for (int i = -2; i < key.width + 2; ++i) {
                if (i < 0 || i >= key.width || l < 0 || l >= key.height) {
                    EXPECT_EQ(at(image, key, i, l), 0u) << i << "," << l;
                }
            }
        }
    }
}

TEST(RasterFace, VerticalGradientRowByRow) {
    // 4 by 5, no band, no corners: the face is the row colour, and
    // t = l / (H - 1) = l / 4 gives lround(200t, 100t, 50t).
    ShapeKey key = flat_key();
    key.width = 4;
    key.height = 5;
    key.radius = 0;
    key.band = 0;
    key.top = RGB{0, 0, 0};
    key.bottom = RGB{200, 100, 50};
    const ShapeImage image = raster_argb(key);
    const std::uint32_t rows[5] = {
        0xFF000000u,  // t = 0
        0xFF32190Du,  // t = 0.25: 50, 25, lround(12.5) = 13
        0xFF643219u,  // t = 0.5: 100, 50, 25
        0xFF964B26u,  // t = 0.75: 150, 75, lround(37.5) = 38
        0xFFC86432u,  // t = 1
    };
    for (int l = 0; l < 5; ++l) {
        // Column 0 is worked out per pixel, column 1 by the interior shortcut.
        EXPECT_EQ(at(image, key, 0, l), rows[l]) << "row " << l;
        EXPECT_EQ(at(image, key, 1, l), rows[l]) << "row " << l;
    }
}

TEST(RasterFace, HeightOneUsesTheTopColour) {
    ShapeKey key = flat_key();
    key.width = 6;
    key.height = 1;
    key.radius = 0;
    key.band = 0;
    key.top = RGB{10, 20, 30};
    key.bottom = RGB{250, 250, 250};
    const ShapeImage image = raster_argb(key);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(at(image, key, i, 0), 0xFF0A141Eu) << i;
    }
    // The opaque variant below the shape shows the backdrop untouched.
    EXPECT_EQ(at(raster_opaque(key), key, 2, 1), 0x002E3440u);
}

TEST(RasterKeys, EqualKeysGiveIdenticalImages) {
    const ShapeKey key = shadow_key();
    ShapeKey same = shadow_key();
    EXPECT_EQ(key, same);
    EXPECT_EQ(ShapeKeyHash{}(key), ShapeKeyHash{}(same));
    const ShapeImage a = raster_argb(key);
    const ShapeImage b = raster_argb(same);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(raster_opaque(key).pixels, raster_opaque(same).pixels);
    // A small change of the shadow opacity is another key and another image.
    same.shadow_alpha = 0.46;
    EXPECT_FALSE(key == same);
    EXPECT_NE(raster_argb(same).pixels, a.pixels);
}

// Every pixel straight from the formulas, with no shortcut at all.
double plain_distance(const ShapeKey& k, int i, int l, int e) {
    const double ax = std::fabs(i + 0.5 - k.width * 0.5) - (k.width * 0.5 - k.radius);
    const double ay = std::fabs(l - e + 0.5 - k.height * 0.5) - (k.height * 0.5 - k.radius);
    const double px = std::max(ax, 0.0);
    const double py = std::max(ay, 0.0);
    return std::sqrt(px * px + py * py) + std::min(std::max(ax, ay), 0.0) - k.radius;
}

std::uint32_t plain_argb(const ShapeKey& k, int i, int l) {
    auto clamp01 = [](double v) { return std::min(std::max(v, 0.0), 1.0); };
    auto mix = [](int a, int b, double t) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    const double t = k.height < 2 ? 0.0 : clamp01(static_cast<double>(l) / (k.height - 1));
    int face[3] = {mix(k.top.r, k.bottom.r, t), mix(k.top.g, k.bottom.g, t), mix(k.top.b, k.bottom.b, t)};
    double shadow = 0.0;
    if (k.shadow_alpha > 0) {
        const double a = 0.5 - plain_distance(k, i, l, k.shadow_dy) / (k.shadow_blur <= 0 ? 1 : k.shadow_blur);
        shadow = k.shadow_alpha * (a >= 1 ? 1.0 : a > 0 ? a * a * (3 - 2 * a) : 0.0);
    }
    const double d = plain_distance(k, i, l, 0);
    const double c = clamp01(0.5 - d);
    if (c <= 0) {
        return shadow <= 0 ? 0u : static_cast<std::uint32_t>(std::lround(255 * shadow)) << 24;
    }
    if (k.band > 0 && d > -k.band) {
        const double u = clamp01((d + k.band) / k.band);
        face[0] = mix(face[0], k.edge.r, u);
        face[1] = mix(face[1], k.edge.g, u);
        face[2] = mix(face[2], k.edge.b, u);
    }
    const double alpha = shadow * (1 - c) + c;
    std::uint32_t out = static_cast<std::uint32_t>(std::lround(255 * alpha)) << 24;
    for (int ch = 0; ch < 3; ++ch) {
        out |= static_cast<std::uint32_t>(std::lround(face[ch] * c / alpha)) << (16 - 8 * ch);
    }
    return out;
}

TEST(RasterShortcuts, MatchThePlainFormulasEverywhere) {
    struct Case {
        int w, h, r, band, dy, blur;
        double alpha;
    };
    const Case cases[] = {
        {140, 34, 8, 1, 6, 16, 0.45},   // a button
        {60, 30, 0, 1, 6, 16, 0.225},   // square corners
        {40, 40, 20, 2, -4, 10, 0.3},   // a circle, wider band, shadow upwards
        {30, 12, 6, 0, 6, 0, 0.5},      // no band, no blur
        {25, 9, 4, 1, 6, 16, 0.0},      // no shadow
    };
    for (const Case& c : cases) {
        const ShapeKey key{.width = c.w, .height = c.h, .radius = c.r, .band = c.band,
                           .shadow_dy = c.dy, .shadow_blur = c.blur, .shadow_alpha = c.alpha,
                           .top = kFace, .bottom = RGB{200, 30, 90}, .edge = kEdge,
                           .backdrop = kBackdrop};
        const ShapeImage image = raster_argb(key);
        const int m = shape_margin(key);
        int wrong = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                wrong += image.pixels[static_cast<std::size_t>(y) * image.width + x] !=
                                 plain_argb(key, x - m, y - m)
                             ? 1
                             : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " radius " << c.r;
    }
}

}  // namespace
