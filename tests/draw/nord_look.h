// SPDX-License-Identifier: MIT
#pragma once
// The nord theme's rounded look as the draw tests and benchmarks use it: the
// look itself, its surface colours and the key of a soft body.

#include <cstdlib>

#include "toolkit/draw/palette.h"
#include "toolkit/draw/rasterizer.h"
#include "toolkit/draw/rounded_style.h"

// nord: surface 3b4252, foreground eceff4, background 2e3440, dark.
inline constexpr RGB kNordSurface{59, 66, 82};
inline constexpr RGB kNordBorder{236, 239, 244};
inline constexpr RGB kNordBackdrop{46, 52, 64};
// Top: lround(59 + 196 * 0.07, 66 + 189 * 0.07, 82 + 173 * 0.07) =
// lround(72.72, 79.23, 94.11); bottom: lround(59 * 0.95, 66 * 0.95, 82 * 0.95)
// = lround(56.05, 62.7, 77.9).
inline constexpr RGB kNordTop{73, 79, 94};
inline constexpr RGB kNordBottom{56, 63, 78};

// The rounded look applied afresh from nord, with QUARLE_ROUNDED unset.
inline void apply_nord_look() {
    unsetenv("QUARLE_ROUNDED");
    rounded_style() = RoundedStyle{};
    // Only the dark flag and slot 0 feed the look; the record keeps no pointer.
    const Theme nord{"nord", "Nord", "", 1, {{0x2e, 0x34, 0x40}}};
    apply_rounded_style(&nord);
}

// The key draw_soft_box builds for a nord surface of width by height.
inline ShapeKey nord_key(int width, int height, int radius, double shadow_alpha) {
    return ShapeKey{.width = width,
                    .height = height,
                    .radius = radius,
                    .band = 1,
                    .shadow_dy = 6,
                    .shadow_blur = 16,
                    .shadow_alpha = shadow_alpha,
                    .top = kNordTop,
                    .bottom = kNordBottom,
                    .edge = kNordBorder,
                    .backdrop = kNordBackdrop};
}
