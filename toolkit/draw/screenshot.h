// SPDX-License-Identifier: MIT
#pragma once
// Reads the window back from the server and writes it as a PNG file.

#include <X11/Xlib.h>

#include <string>

// width/height are used only when XGetWindowAttributes fails.
bool capture_window(Display* display, Window window, int width, int height, const std::string& path,
                    std::string& error);
