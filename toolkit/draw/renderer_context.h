// SPDX-License-Identifier: MIT
#pragma once
// The record every widget carries to reach the display, the window, the
// graphics context and the registered styles.

#include <X11/Xlib.h>

#include <vector>

#include "toolkit/draw/style.h"

struct RendererContext {
    std::vector<Style> styles;
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;
    int active_style = 0;
};
