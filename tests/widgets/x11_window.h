// SPDX-License-Identifier: MIT
#pragma once
// A mapped window on the test's private X server, a renderer context with
// a "default" style in the fixed 13-pixel font, and pixel read-back.

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "toolkit/draw/palette.h"
#include "toolkit/draw/renderer_context.h"

// Pixels of the whole window, read with one XGetImage.
struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<RGB> pixels;
    RGB at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Pixels of the given colour inside [x0, x1) x [y0, y1).
    int count(RGB colour, int x0, int y0, int x1, int y1) const;
    // First column of [x0, x1) holding the colour in rows [y0, y1), or x1.
    int first_column(RGB colour, int x0, int y0, int x1, int y1) const;
    // Writes the pixels as a PNG; false with error filled on failure.
    bool save_png(const std::string& path, std::string& error) const;
};

struct StyleColours {
    RGB bg, pressed_bg, border, fg;
};

inline constexpr const char* kTestFont = "-misc-fixed-medium-r-normal--13-*";

class TestWindow {
public:
    // Opens DISPLAY, maps a window of the given size and background, waits
    // for its first expose, registers "default" and points widget_host at it.
    bool open(int width, int height, RGB background, const StyleColours& style);
    void close();
    ~TestWindow() { close(); }

    // Paints the whole window in its background again.
    void clear();
    Snapshot snapshot();

    Display* display = nullptr;
    Window window = 0;
    RendererContext ctx;
    int width = 0;
    int height = 0;
};

// Plain colours of the window's "default" style without a theme.
inline constexpr StyleColours kPlainStyle{
    {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}};
