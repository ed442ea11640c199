// SPDX-License-Identifier: MIT
#include "tests/draw/x_fixture.h"

// Makes solid-coloured X windows and turns their pixels, read back from the server, into 0xRRGGBB
// numbers that can be compared with computed ones. The connection comes back null if it can't be
// opened, so check it before making a window. Each window record carries its display, which is
// what the later destroy call uses.
Display* test_display() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

std::uint32_t packed(RGB c) {
    return (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) |
           static_cast<std::uint32_t>(c.b);
}

TestWindow make_window(Display* display, int x, int y, int width, int height, RGB bg, bool map) {
    TestWindow w;
    w.display = display;
    w.width = width;
    w.height = height;
    const int screen = DefaultScreen(display);
    // On a 24-bit TrueColor screen the pixel is the packed colour; on other
    // screens the tests only compare pixels with each other.
    XColor colour{};
    // Multiplying by 257 stretches 8 bits over X's 16-bit range: 255 gives 65535 and 120 gives
    // 30840.
    colour.red = static_cast<unsigned short>(bg.r * 257);
    colour.green = static_cast<unsigned short>(bg.g * 257);
    colour.blue = static_cast<unsigned short>(bg.b * 257);
    XAllocColor(display, DefaultColormap(display, screen), &colour);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour.pixel;
    attributes.override_redirect = True;  // placed exactly where asked
    w.window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    // The GC belongs to the screen and is shared by its windows, so destroy_window leaves it
    // alone.
    w.gc = DefaultGC(display, screen);
    if (map) {
        // Events must be selected before mapping, or MapNotify would not be delivered and the loop
        // below would block. The loop discards other events queued on this connection.
        XSelectInput(display, w.window, ExposureMask | StructureNotifyMask);
        XMapWindow(display, w.window);
        XEvent event;
        do {
            XNextEvent(display, &event);
        } while (event.type != MapNotify || event.xmap.window != w.window);
        XClearWindow(display, w.window);
    }
    XSync(display, False);
    return w;
}

void destroy_window(TestWindow& w) {
    if (w.window != 0) {
        XDestroyWindow(w.display, w.window);
        XSync(w.display, False);
        // Clearing the id makes a second call do nothing.
        w.window = 0;
    }
}

std::vector<std::uint32_t> read_area(Display* display, Drawable drawable, int x, int y, int width,
                                     int height) {
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<std::uint32_t> out;
    if (image == nullptr) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            out.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    return out;
}

std::uint32_t blend_expected(std::uint32_t s, std::uint32_t p) {
    const std::uint32_t a = s >> 24;
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t sc = (s >> shift) & 0xFF;
        const std::uint32_t pc = (p >> shift) & 0xFF;
        // Division truncates: alpha 128 with 200 over 100 gives 38300 / 255 = 150. The result's
        // top byte stays zero.
        out |= ((sc * a + pc * (255 - a)) / 255) << shift;
    }
    return out;
}
