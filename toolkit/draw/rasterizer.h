// SPDX-License-Identifier: MIT
#pragma once
// Rounded box with gradient face, border band and soft shadow, computed per
// pixel from a signed distance. Pure: knows nothing of X.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/draw/palette.h"

struct ShapeKey {
    int width = 0;
    int height = 0;
    int radius = 0;
    int band = 0;
    int shadow_dy = 0;
    int shadow_blur = 0;
    double shadow_alpha = 0.0;
    RGB top{};
    RGB bottom{};
    RGB edge{};
    RGB backdrop{};
    friend bool operator==(const ShapeKey&, const ShapeKey&) = default;
};

struct ShapeKeyHash {
    std::size_t operator()(const ShapeKey& key) const;
};

// Pixels 0xAARRGGBB (straight alpha) or 0x00RRGGBB, rows top to bottom.
struct ShapeImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The colour a share t of the way from "from" to "to", channels rounded.
RGB mix(RGB from, RGB to, double t);

// |shadow_dy| + shadow_blur + 2 with a shadow, else 2.
int shape_margin(const ShapeKey& key);

ShapeImage raster_argb(const ShapeKey& key);
ShapeImage raster_opaque(const ShapeKey& key);
