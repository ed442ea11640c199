// SPDX-License-Identifier: MIT
#pragma once
// A display, a mapped window with a known background, and pixel read-back
// for the window tests.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

#include "toolkit/draw/palette.h"

struct TestWindow {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    int width = 0;
    int height = 0;
};

// The program's one connection, opened from DISPLAY on first use and kept
// open: the caches key on the connection's address, which a closed and
// reopened connection could reuse.
Display* test_display();

// A window at (x, y) of the root, mapped and exposed, filled with bg.
TestWindow make_window(Display* display, int x, int y, int width, int height, RGB bg,
                       bool map = true);
void destroy_window(TestWindow& w);

// 0xRRGGBB pixels of an area, rows top to bottom; empty when it cannot be read.
std::vector<std::uint32_t> read_area(Display* display, Drawable drawable, int x, int y, int width,
                                     int height);

std::uint32_t packed(RGB c);

// Straight-alpha pixel over an opaque one, as the toolkit blends them.
std::uint32_t blend_expected(std::uint32_t s, std::uint32_t p);
