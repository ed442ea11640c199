// SPDX-License-Identifier: MIT
#pragma once
// Widget bodies: the soft way (client-side anti-aliased image composited over
// the window's own pixels) or the core way (rectangles and arcs).

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/draw/palette.h"
#include "toolkit/draw/rasterizer.h"
#include "toolkit/draw/style.h"

void fill_rounded_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                      int x1, int y1);
void stroke_rounded_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                        int y0, int x1, int y1);
void draw_button_body(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                      int x1, int y1);

// True when drawn the soft way (or wholly outside the drawable); false when
// the caller must use the core way. backdrop may be null.
bool draw_soft_box(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1,
                   int radius, RGB top, RGB bottom, RGB edge, double weight, const RGB* backdrop);

// Blends a straight-alpha image with its top-left corner at (x, y) over what
// the drawable shows there. False when the screen cannot show it or the
// pixels cannot be read back; the caller then draws the core way.
bool draw_soft_image(Display* display, Drawable drawable, GC gc, const ShapeImage& image, int x, int y);

// Rasterisations done so far (for tests and benchmarks).
std::size_t shape_raster_count();

// Lays straight-alpha pixels (rows src_stride apart) over a read-back image
// of width by height pixels; out gets the opaque result, 0x00RRGGBB.
void blend_over_image(const std::uint32_t* src, int src_stride, XImage* read, int width, int height,
                      std::vector<std::uint32_t>& out);
