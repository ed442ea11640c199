// SPDX-License-Identifier: MIT
#include "toolkit/draw/screenshot.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "toolkit/draw/png_writer.h"
#include "toolkit/draw/x_error_trap.h"

namespace {

// Red, green and blue from bits 16, 8 and 0; true when any pixel is not black.
bool convert(XImage* image, int width, int height, std::vector<std::uint8_t>& rgb) {
    // Three bytes per pixel without row padding, so a 10 by 4 image takes 120 bytes. The cast
    // widens the product before it can overflow an int.
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    bool lit = false;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb[at++] = static_cast<std::uint8_t>(p >> 16);
            rgb[at++] = static_cast<std::uint8_t>(p >> 8);
            rgb[at++] = static_cast<std::uint8_t>(p);
            // Bits above the low 24 are masked off, so a pixel read as 0xFF000000 still counts as
            // black.
            lit = lit || (p & 0xFFFFFFu) != 0;
        }
    }
    return lit;
}

}  // namespace

bool capture_window(Display* display, Window window, int width, int height, const std::string& path,
                    std::string& error) {
    // The window's current size replaces the caller's, because the server refuses an XGetImage
    // rectangle that reaches outside the window.
    XWindowAttributes attributes{};
    if (trapped_window_attributes(display, window, attributes)) {
        width = attributes.width;
        height = attributes.height;
    }
    std::vector<std::uint8_t> rgb;
    // The window may not have been painted yet: an all-black read is tried
    // again twice.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The sync makes the server handle queued requests first; the pause then leaves 0.3
        // seconds for painting. Three black reads take at least 0.9 seconds before the call fails.
        XSync(display, False);
        usleep(300000);
        XImage* image = trapped_get_image(display, window, 0, 0, width, height);
        if (image == nullptr) {
            error = "XGetImage failed";
            return false;
        }
        const bool lit = convert(image, width, height, rgb);
        XDestroyImage(image);
        if (lit) {
            return write_png(path, width, height, rgb, error);
        }
    }
    error = "screenshot is solid black after retries";
    return false;
}

// One read without waiting: an all-black drawable is a valid result here, so convert's answer is
// dropped.
bool read_drawable_rgb(Display* display, Drawable drawable, int width, int height, std::vector<std::uint8_t>& rgb,
                       std::string& error) {
    XImage* image = trapped_get_image(display, drawable, 0, 0, width, height);
    if (image == nullptr) {
        error = "XGetImage failed";
        return false;
    }
    convert(image, width, height, rgb);
    XDestroyImage(image);
    return true;
}
