// SPDX-License-Identifier: MIT
#pragma once
// Styles: colours, metrics and font a widget draws with, registered by name
// on the renderer context; fonts come through a cache with core fallbacks.

#include <X11/Xlib.h>

#include <string>

#include "toolkit/draw/palette.h"

struct Style {
    unsigned long bg = 0;
    unsigned long pressed_bg = 0;
    unsigned long border = 0;
    unsigned long fg = 0;
    RGB bg_rgb{};
    RGB pressed_bg_rgb{};
    RGB border_rgb{};
    RGB fg_rgb{};
    bool rgb_known = false;
    int radius = 0;
    int border_width = 1;
    XFontStruct* font = nullptr;  // shared with the font cache, never owned
    std::string name;
};

struct RendererContext;

XFontStruct* load_font(Display* display, const std::string& name);

// Appends a style, or prints "Failed to load any font ..." and adds nothing.
void add_style(RendererContext& ctx, const std::string& name, RGB bg, RGB pressed_bg, RGB border,
               RGB fg, int radius, int border_width, const std::string& font_name);

// A copy of the named style, else of the active one, else the empty style.
Style resolve_style(RendererContext& ctx, const std::string& name);
