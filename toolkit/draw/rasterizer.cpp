// SPDX-License-Identifier: MIT
#include "toolkit/draw/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

int round_channel(double v) { return static_cast<int>(std::lround(v)); }

std::uint32_t pack(int a, int r, int g, int b) {
    auto byte = [](int v) { return static_cast<std::uint32_t>(std::min(std::max(v, 0), 255)); };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// Signed distance from the per-axis excesses ax, ay (see axis_excess).
double box_distance(double ax, double ay, double radius) {
    const double px = std::max(ax, 0.0);
    const double py = std::max(ay, 0.0);
    // The square root is needed only beyond a corner; elsewhere the length
    // of the vector is its one non-zero component.
    double outside = px;
    if (px > 0.0 && py > 0.0) {
        outside = std::sqrt(px * px + py * py);
    } else if (py > 0.0) {
        outside = py;
    }
    return outside + std::min(std::max(ax, ay), 0.0) - radius;
}

// |p + 0.5 - size / 2| - (size / 2 - radius), measured from pixel centres.
double axis_excess(double p, int size, int radius) {
    return std::fabs(p + 0.5 - size * 0.5) - (size * 0.5 - radius);
}

double shadow_strength(const ShapeKey& key, double ax, double ay_shadow) {
    if (key.shadow_alpha <= 0.0) {
        return 0.0;
    }
    const double blur = key.shadow_blur <= 0 ? 1.0 : key.shadow_blur;
    // The distance is never below max(ax, ay) - R; past half the blur the
    // shadow is nil, which spares the square root in most of the margin.
    if (std::max(ax, ay_shadow) - key.radius >= 0.5 * blur) {
        return 0.0;
    }
    const double ds = box_distance(ax, ay_shadow, key.radius);
    const double a = 0.5 - ds / blur;
    double s = 0.0;
    if (a >= 1.0) {
        s = 1.0;
    } else if (a > 0.0) {
        s = a * a * (3.0 - 2.0 * a);
    }
    return key.shadow_alpha * s;
}

// One pixel's coverage c, shadow strength S and face colour.
struct PixelTerms {
    double coverage;
    double shadow;
    RGB face;
};

PixelTerms pixel_terms(const ShapeKey& key, RGB row, double ax, double ay, double ay_shadow) {
    PixelTerms p{0.0, shadow_strength(key, ax, ay_shadow), row};
    // Half a pixel or more outside by the same lower bound: not covered.
    if (std::max(ax, ay) - key.radius >= 0.5) {
        return p;
    }
    const double d = box_distance(ax, ay, key.radius);
    p.coverage = clamp01(0.5 - d);
    const int band = key.band;
    if (p.coverage > 0.0 && band > 0 && d > -band) {
        p.face = mix(row, key.edge, clamp01((d + band) / band));
    }
    return p;
}

std::uint32_t argb_pixel(const PixelTerms& p) {
    if (p.coverage <= 0.0) {
        return p.shadow <= 0.0 ? 0u : pack(round_channel(255.0 * p.shadow), 0, 0, 0);
    }
    // The face over its own black shadow, as a straight colour of opacity a.
    const double c = p.coverage;
    const double a = p.shadow * (1.0 - c) + c;
    return pack(round_channel(255.0 * a), round_channel(p.face.r * c / a),
                round_channel(p.face.g * c / a), round_channel(p.face.b * c / a));
}

std::uint32_t opaque_pixel(const PixelTerms& p, RGB backdrop) {
    const double s = p.shadow;
    // Without shadow the backdrop is exact; most of the margin needs no rounding.
    const RGB b = s == 0.0 ? backdrop
                           : RGB{round_channel(backdrop.r - backdrop.r * s),
                                 round_channel(backdrop.g - backdrop.g * s),
                                 round_channel(backdrop.b - backdrop.b * s)};
    if (p.coverage <= 0.0) {
        return pack(0, b.r, b.g, b.b);
    }
    const RGB out = mix(b, p.face, p.coverage);
    return pack(0, out.r, out.g, out.b);
}

bool in_interior(const ShapeKey& key, int i, int l) {
    const int w = key.width;
    const int h = key.height;
    const int r = key.radius;
    const int t = key.band;
    return r < i && i < w - r - 1 && t < l && l < h - t - 1 && t < i && i < w - t - 1;
}

ShapeImage raster(const ShapeKey& key, bool with_alpha) {
    const int m = shape_margin(key);
    ShapeImage image;
    image.width = key.width + 2 * m;
    image.height = key.height + 2 * m;
    if (image.width <= 0 || image.height <= 0) {
        return ShapeImage{};
    }
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0u);
    // The horizontal excess depends only on the column.
    std::vector<double> ax(static_cast<std::size_t>(image.width));
    for (int x = 0; x < image.width; ++x) {
        ax[static_cast<std::size_t>(x)] = axis_excess(x - m, key.width, key.radius);
    }
    const std::uint32_t opaque_alpha = with_alpha ? 0xFF000000u : 0u;
    for (int y = 0; y < image.height; ++y) {
        const int l = y - m;
        const double t = key.height < 2 ? 0.0 : clamp01(static_cast<double>(l) / (key.height - 1));
        const RGB row = mix(key.top, key.bottom, t);
        const std::uint32_t row_pixel = opaque_alpha | pack(0, row.r, row.g, row.b);
        const double ay = axis_excess(l, key.height, key.radius);
        const double ay_shadow = axis_excess(l - key.shadow_dy, key.height, key.radius);
        std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x) {
            if (in_interior(key, x - m, l)) {
                out[x] = row_pixel;
                continue;
            }
            const PixelTerms p = pixel_terms(key, row, ax[static_cast<std::size_t>(x)], ay, ay_shadow);
            out[x] = with_alpha ? argb_pixel(p) : opaque_pixel(p, key.backdrop);
        }
    }
    return image;
}

void hash_mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace

RGB mix(RGB from, RGB to, double t) {
    return RGB{round_channel(from.r + (to.r - from.r) * t), round_channel(from.g + (to.g - from.g) * t),
               round_channel(from.b + (to.b - from.b) * t)};
}

std::size_t ShapeKeyHash::operator()(const ShapeKey& key) const {
    std::size_t seed = 0;
    for (int v : {key.width, key.height, key.radius, key.band, key.shadow_dy, key.shadow_blur}) {
        hash_mix(seed, std::hash<int>{}(v));
    }
    hash_mix(seed, std::hash<double>{}(key.shadow_alpha));
    for (const RGB& c : {key.top, key.bottom, key.edge, key.backdrop}) {
        hash_mix(seed, std::hash<int>{}((c.r << 16) ^ (c.g << 8) ^ c.b));
    }
    return seed;
}

int shape_margin(const ShapeKey& key) {
    return key.shadow_alpha > 0.0 ? std::abs(key.shadow_dy) + key.shadow_blur + 2 : 2;
}

ShapeImage raster_argb(const ShapeKey& key) { return raster(key, true); }

ShapeImage raster_opaque(const ShapeKey& key) { return raster(key, false); }
