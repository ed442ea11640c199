// SPDX-License-Identifier: MIT
#include "tests/widgets/x11_window.h"

#include <X11/Xutil.h>

#include <cstdint>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/png_writer.h"
#include "toolkit/draw/style.h"
#include "toolkit/widgets/widget.h"

// Gives widget tests a real X window to draw in and reads the result back as plain RGB values.
// TestWindow::open connects, maps the window and fills the context and widget_host that drawing
// goes through. TestWindow::snapshot then copies the window into a Snapshot, whose counting,
// searching and PNG export need no display. Clearing and snapshots use the connection, so they
// belong between a successful open and close.
int Snapshot::count(RGB colour, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            n += at(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

int Snapshot::first_column(RGB colour, int x0, int y0, int x1, int y1) const {
    for (int x = x0; x < x1; ++x) {
        if (count(colour, x, y0, x + 1, y1) > 0) {
            return x;
        }
    }
    return x1;
}

bool Snapshot::save_png(const std::string& path, std::string& error) const {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (const RGB& p : pixels) {
        rgb.push_back(static_cast<std::uint8_t>(p.r));
        rgb.push_back(static_cast<std::uint8_t>(p.g));
        rgb.push_back(static_cast<std::uint8_t>(p.b));
    }
    return write_png(path, width, height, rgb, error);
}

bool TestWindow::open(int w, int h, RGB background, const StyleColours& style) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    width = w;
    height = h;
    const int screen = DefaultScreen(display);
    window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), 0, BlackPixel(display, screen),
                            color_pixel(display, screen, background));
    // Exposure events must be selected before the window is mapped, or the first Expose could be
    // missed and the loop below would wait forever.
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != Expose);
    ctx.display = display;
    ctx.window = window;
    ctx.screen = screen;
    ctx.gc = DefaultGC(display, screen);
    add_style(ctx, "default", style.bg, style.pressed_bg, style.border, style.fg, 6, 1, kTestFont);
    widget_host = WidgetHost{display, screen, window, ctx.gc, &ctx};
    // A false result here leaves the connection open until close or the destructor ends it.
    return !ctx.styles.empty();
}

void TestWindow::close() {
    if (display != nullptr) {
        // The host holds the display pointer, so it is reset before the connection ends. The null
        // display then makes a second close, such as the destructor's, do nothing.
        widget_host = WidgetHost{};
        XCloseDisplay(display);
        display = nullptr;
    }
}

void TestWindow::clear() {
    XClearWindow(display, window);
    XSync(display, False);
}

Snapshot TestWindow::snapshot() {
    XSync(display, False);
    Snapshot s;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        // Failure shows as a 0 by 0 snapshot with no pixels for at to read.
        return s;
    }
    s.width = width;
    s.height = height;
    s.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The value is read as 0xRRGGBB: 0x3C1428 gives 60, 20, 40.
            const unsigned long p = XGetPixel(image, x, y);
            s.pixels.push_back(RGB{static_cast<int>((p >> 16) & 0xFF),
                                   static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)});
        }
    }
    XDestroyImage(image);
    return s;
}
