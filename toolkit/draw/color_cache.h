// SPDX-License-Identifier: MIT
#pragma once
// RGB to X pixel values through a process-wide cache, and the switch that
// turns the colour, font and text-width caches off together.

#include <X11/Xlib.h>

#include <cstddef>

#include "toolkit/draw/palette.h"

// Decided once from QUARLE_NO_CACHE ("1" or "on" disable).
bool caching_enabled();

// Pixel for the low 8 bits of r, g, b; the screen's black pixel on failure.
unsigned long color_pixel(Display* display, int screen, int r, int g, int b);
inline unsigned long color_pixel(Display* display, int screen, RGB c) {
    return color_pixel(display, screen, c.r, c.g, c.b);
}

// XAllocColor requests sent so far (for tests and benchmarks).
std::size_t color_alloc_count();

// The window theme's slot, or the fallback without a window theme.
RGB theme_color(int slot, RGB fallback);
