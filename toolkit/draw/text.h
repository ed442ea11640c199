// SPDX-License-Identifier: MIT
#pragma once
// Text measurement through a bounded cache, fitting with an ellipsis and
// drawing centred in a box. One byte is one glyph of a core font.

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "toolkit/draw/style.h"

// 8 pixels per byte without a font.
int text_width(const XFontStruct* font, std::string_view text);

// Entries held by the width cache (for tests and benchmarks).
std::size_t text_width_cache_size();

std::string fit_text(const Style& style, std::string_view text, int max_width);

void draw_text_in_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                      int x1, int y1, std::string_view text);
