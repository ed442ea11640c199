// SPDX-License-Identifier: MIT
#pragma once
// Reads the window back from the server and writes it as a PNG file.

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// width/height are used only when XGetWindowAttributes fails.
bool capture_window(Display* display, Window window, int width, int height, const std::string& path,
                    std::string& error);

// The pixels of a drawable (a pixmap is never covered or clipped by other
// windows) as red, green and blue bytes, rows top to bottom; false with
// "XGetImage failed" when the server refuses the read.
bool read_drawable_rgb(Display* display, Drawable drawable, int width, int height, std::vector<std::uint8_t>& rgb,
                       std::string& error);
