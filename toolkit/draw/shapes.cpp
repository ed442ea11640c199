// SPDX-License-Identifier: MIT
#include "toolkit/draw/shapes.h"

#include <X11/Xutil.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "toolkit/draw/rasterizer.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/x_error_trap.h"

namespace {

// Each read-back has Xlib allocate and free a reply and an image of up to a
// megabyte. With glibc's defaults such blocks go back to the kernel and are
// faulted in again at the next repaint, which costs more than the blend, so
// they are kept in the heap once the soft look is in use.
void keep_image_buffers_in_heap() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks under 16 MiB normally come from the heap, and free memory at its top is kept
        // until it exceeds 32 MiB. Both settings apply to the whole process.
        mallopt(M_MMAP_THRESHOLD, 16 << 20);
        mallopt(M_TRIM_THRESHOLD, 32 << 20);
    });
}

// The margin is the space around the box inside the image. draw_soft_box subtracts it from the box
// corner to find where the image goes.
struct CachedShape {
    ShapeImage image;
    int margin = 0;
};

// Emptied as a whole when it would grow past this; no other eviction.
constexpr std::size_t kShapeCacheLimit = 1024;

using ShapeCache = std::unordered_map<ShapeKey, CachedShape, ShapeKeyHash>;

// Never destroyed: it lives until the process ends.
ShapeCache& shape_cache() {
    static auto* cache = [] {
        auto* c = new ShapeCache();
        c->max_load_factor(1.0f);
        return c;
    }();
    return *cache;
}

// Counts the misses in cached_shape; the opaque fallback in draw_soft_box is not included.
std::size_t rasterisations = 0;

// Links a fill with the stroke of the same rectangle that follows it.
struct LastFill {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool soft = false;
};
// Written by each fill_rounded_box call that has drawn and used up by stroke_rounded_box, so a
// fill and its stroke must follow each other with the same corners.
LastFill last_fill;

// The returned reference outlives a rehash but not the clear below, so a caller must finish with
// it before asking for another shape.
const CachedShape& cached_shape(const ShapeKey& key) {
    ShapeCache& cache = shape_cache();
    auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    ++rasterisations;
    CachedShape entry{raster_argb(key), shape_margin(key)};
    if (cache.size() > kShapeCacheLimit) {
        cache.clear();
    }
    return cache.emplace(key, std::move(entry)).first->second;
}

// The drawing below writes red, green and blue at bits 16, 8 and 0.
bool visual_suits(Display* display) {
    Screen* screen = DefaultScreenOfDisplay(display);
    const Visual* visual = DefaultVisualOfScreen(screen);
    // Shallower or palette-based screens make the soft functions return false, which sends the
    // widget bodies to the core way.
    return visual->c_class == TrueColor && DefaultDepthOfScreen(screen) >= 24;
}

// Puts 32-bit pixels at (x, y); false when no image could be made.
bool put_pixels(Display* display, Drawable drawable, GC gc, std::vector<std::uint32_t>& pixels,
                int width, int height, int x, int y) {
    Screen* screen = DefaultScreenOfDisplay(display);
    XImage* image = XCreateImage(display, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) {
        return false;
    }
    // The buffer has four bytes per pixel. A server that packs this depth differently would read
    // it with the wrong stride, so nothing is put and the caller learns of it through false.
    const bool fits = image->bits_per_pixel == 32;
    // The values sit in memory in the host's order.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (fits) {
        XPutImage(display, drawable, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    }
    // XDestroyImage would otherwise free the vector's storage.
    image->data = nullptr;  // the buffer is ours
    XDestroyImage(image);
    return fits;
}

// Straight-alpha blend of s over p; the result has a zero top byte. The two early returns give
// exact results for opaque and fully transparent pixels and skip the arithmetic.
std::uint32_t blend_pixel(std::uint32_t s, std::uint32_t p) {
    const std::uint32_t a = s >> 24;
    if (a == 255) {
        return s & 0xFFFFFFu;
    }
    if (a == 0) {
        return p & 0xFFFFFFu;
    }
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t sc = (s >> shift) & 0xFFu;
        const std::uint32_t pc = (p >> shift) & 0xFFu;
        // The weights add up to 255, so a channel stays within 0 to 255 and cannot spill into its
        // neighbour. The division truncates: 0x80FF0000 over 0x000000FF gives red 128 and blue
        // 32385 / 255 = 127, so 0x0080007F.
        out |= ((sc * a + pc * (255 - a)) / 255) << shift;
    }
    return out;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of the address
// matters.
std::uint32_t read_le32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The visible part of a cached shape laid over the pixels read back.
struct Clip {
    int left, top, right, bottom;  // drawable coordinates
    int src_x, src_y;              // matching position in the shape image
};

}  // namespace

// src_stride may be larger than width, which lets a clipped part of a wider image be blended
// without copying it first. The read image must cover width by height pixels from its own origin.
void blend_over_image(const std::uint32_t* src, int src_stride, XImage* read, int width, int height,
                      std::vector<std::uint32_t>& out) {
    out.resize(static_cast<std::size_t>(width) * height);
    // Straight from memory in the common layout, XGetPixel for any other.
    const bool direct = read->bits_per_pixel == 32 && read->byte_order == LSBFirst;
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* s_row = src + static_cast<std::ptrdiff_t>(row) * src_stride;
        const char* line = read->data + static_cast<std::ptrdiff_t>(row) * read->bytes_per_line;
        std::uint32_t* dst = out.data() + static_cast<std::size_t>(row) * width;
        for (int col = 0; col < width; ++col) {
            const std::uint32_t s = s_row[col];
            std::uint32_t p = 0;
            // An opaque source pixel hides what is below it, so the read is skipped and p stays an
            // unused 0.
            if ((s >> 24) != 255) {
                p = direct ? read_le32(line + 4 * col)
                           : static_cast<std::uint32_t>(XGetPixel(read, col, row));
            }
            dst[col] = blend_pixel(s, p);
        }
    }
}

namespace {

void blend_over(const ShapeImage& image, const Clip& clip, XImage* read, std::vector<std::uint32_t>& out) {
    // Starts at the first visible pixel. The full image width stays the stride, so each row step
    // also passes over the columns clipped off at either side.
    const std::uint32_t* src = image.pixels.data() + static_cast<std::size_t>(clip.src_y) * image.width + clip.src_x;
    blend_over_image(src, image.width, read, clip.right - clip.left, clip.bottom - clip.top, out);
}

// XGetGeometry answers for windows and pixmaps alike. The trap turns an error for a drawable that
// no longer exists into false instead of passing it to the previous handler.
bool drawable_size(Display* display, Drawable drawable, int& width, int& height) {
    XErrorTrap trap;
    x_error_trap_begin(trap, display);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    const Status ok = XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth);
    const bool refused = x_error_trap_end(trap);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return ok != 0 && !refused;
}

ShapeKey soft_key(int w, int h, int radius, RGB top, RGB bottom, RGB edge, double weight,
                  const RGB* backdrop) {
    const RoundedStyle& rs = rounded_style();
    ShapeKey key;
    key.width = w;
    key.height = h;
    // The corners may not overlap: a 50 by 20 box asked for radius 16 gets 10.
    key.radius = std::min(radius, std::min(w, h) / 2);
    key.band = rs.border_thickness;
    key.shadow_dy = rs.shadow_offset;
    key.shadow_blur = rs.shadow_blur;
    // The weight scales the theme's shadow: 0.5 with an alpha of 0.45 gives 0.225.
    key.shadow_alpha = weight * rs.shadow_alpha;
    key.top = top;
    key.bottom = bottom;
    key.edge = edge;
    key.backdrop = backdrop != nullptr ? *backdrop : rs.window_bg;
    return key;
}

// draw_soft_box treats these differently: drawn and hidden are both success, unread leads to the
// opaque fallback, and failed sends the caller to the core way.
enum class Composite { drawn, hidden, unread, failed };

// A straight-alpha image placed at (ix, iy), blended over what the drawable
// shows there: drawn, wholly outside the drawable, not readable back, or
// failed (no size, no image).
Composite composite_over(Display* display, Drawable drawable, GC gc, const ShapeImage& image, int ix, int iy) {
    int dw = 0, dh = 0;
    if (!drawable_size(display, drawable, dw, dh)) {
        return Composite::failed;
    }
    // The intersection of the image and the drawable. An image 60 wide at ix = -10 on a drawable
    // 40 wide gives left 0 and right 40, and src_x then becomes 10.
    Clip clip{std::max(ix, 0), std::max(iy, 0), std::min(dw, ix + image.width), std::min(dh, iy + image.height),
              0, 0};
    // Must come before the read, since an empty rectangle cannot be fetched. There is nothing to
    // draw, so this is not an error.
    if (clip.right <= clip.left || clip.bottom <= clip.top) {
        return Composite::hidden;
    }
    clip.src_x = clip.left - ix;
    clip.src_y = clip.top - iy;
    // Kept between draws: a fresh buffer of a panel's size costs more in
    // page faults than the blend itself. Only the event loop draws.
    static std::vector<std::uint32_t> pixels;
    // Only the clipped part is requested, because the server refuses a rectangle that leaves the
    // drawable. A window that is not viewable is refused as well and ends up as unread.
    XImage* read = trapped_get_image(display, drawable, clip.left, clip.top, clip.right - clip.left,
                                     clip.bottom - clip.top);
    if (read == nullptr) {
        return Composite::unread;
    }
    blend_over(image, clip, read, pixels);
    XDestroyImage(read);
    const bool put = put_pixels(display, drawable, gc, pixels, clip.right - clip.left, clip.bottom - clip.top,
                                clip.left, clip.top);
    return put ? Composite::drawn : Composite::failed;
}

}  // namespace

std::size_t shape_raster_count() { return rasterisations; }

bool draw_soft_box(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1,
                   int radius, RGB top, RGB bottom, RGB edge, double weight, const RGB* backdrop) {
    const int w = x1 - x0;
    const int h = y1 - y0;
    // The size test comes first, so a tiny, empty or inverted box never reaches the rasteriser or
    // the cache.
    if (w <= 2 || h <= 2 || !visual_suits(display)) {
        return false;
    }
    keep_image_buffers_in_heap();
    const ShapeKey key = soft_key(w, h, radius, top, bottom, edge, weight, backdrop);
    const CachedShape& shape = cached_shape(key);
    // The image is larger than the box by the margin: with a box at x0 = 100 and a margin of 20 it
    // starts at 80.
    const int ix = x0 - shape.margin;
    const int iy = y0 - shape.margin;
    const Composite done = composite_over(display, drawable, gc, shape.image, ix, iy);
    if (done != Composite::unread) {
        return done != Composite::failed;
    }
    // Nothing to blend over: lay the shape on the known backdrop instead.
    ShapeImage opaque = raster_opaque(key);
    // This image is rasterised anew on every such call, and it is opaque, so it replaces the
    // pixels around the box too instead of blending with them.
    return put_pixels(display, drawable, gc, opaque.pixels, opaque.width, opaque.height, ix, iy);
}

// Unlike draw_soft_box, this has no known backdrop to fall back on, so an unreadable drawable also
// returns false.
bool draw_soft_image(Display* display, Drawable drawable, GC gc, const ShapeImage& image, int x, int y) {
    if (image.width <= 0 || image.height <= 0 || !visual_suits(display)) {
        return false;
    }
    keep_image_buffers_in_heap();
    const Composite done = composite_over(display, drawable, gc, image, x, y);
    return done == Composite::drawn || done == Composite::hidden;
}

namespace {

RGB lightened(RGB c) {
    const double f = rounded_style().lighten;
    auto ch = [f](int v) { return static_cast<int>(std::lround(v + (255 - v) * f)); };
    return RGB{ch(c.r), ch(c.g), ch(c.b)};
}

// Takes the given fraction off each channel: 100 with 0.05 becomes 95, and 0 stays 0.
RGB darkened(RGB c) {
    const double f = rounded_style().darken;
    auto ch = [f](int v) { return static_cast<int>(std::lround(v - v * f)); };
    return RGB{ch(c.r), ch(c.g), ch(c.b)};
}

// Derives the top and bottom colours from the one background colour. The null backdrop makes
// soft_key use window_bg.
bool soft_body(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
               int x1, int y1, int radius, double weight) {
    return draw_soft_box(display, drawable, gc, x0, y0, x1, y1, radius, lightened(style.bg_rgb),
                         darkened(style.bg_rgb), style.border_rgb, weight, nullptr);
}

void core_fill(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
               int x1, int y1) {
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (w <= 0 || h <= 0) {
        return;
    }
    const int g = style.radius;
    const auto u = [](int v) { return static_cast<unsigned>(v); };
    XSetForeground(display, gc, style.bg);
    // Corners are rounded only when two of them fit with room to spare. A 40 by 20 box is rounded
    // with g = 9, but with g = 10 the test 20 < 20 fails and a plain rectangle is filled.
    if (g > 0 && 2 * g < std::min(w, h)) {
        // Two crossing rectangles cover everything but the four corner squares, which the quarter
        // discs fill. X angles are in 64ths of a degree, counterclockwise from three o'clock: 5760
        // is 90 degrees, 11520 is 180 and 17280 is 270.
        XFillRectangle(display, drawable, gc, x0 + g, y0, u(w - 2 * g), u(h));
        XFillRectangle(display, drawable, gc, x0, y0 + g, u(w), u(h - 2 * g));
        XFillArc(display, drawable, gc, x0, y0, u(2 * g), u(2 * g), 5760, 5760);
        XFillArc(display, drawable, gc, x1 - 2 * g, y0, u(2 * g), u(2 * g), 0, 5760);
        XFillArc(display, drawable, gc, x1 - 2 * g, y1 - 2 * g, u(2 * g), u(2 * g), 17280, 5760);
        XFillArc(display, drawable, gc, x0, y1 - 2 * g, u(2 * g), u(2 * g), 11520, 5760);
        return;
    }
    XFillRectangle(display, drawable, gc, x0, y0, u(w), u(h));
}

}  // namespace

void fill_rounded_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                      int x1, int y1) {
    const int w = x1 - x0;
    const int h = y1 - y0;
    // The soft way computes with RGB values and cannot use the pixel values, so a style without
    // known RGB goes the core way.
    if (rounded_active() && style.rgb_known) {
        const int r = box_radius(style.font, box_factor(w, h), w, h);
        if (soft_body(display, drawable, gc, style, x0, y0, x1, y1, r, 0.5)) {
            last_fill = LastFill{x0, y0, x1, y1, true};
            return;
        }
    }
    // A core fill is recorded too, so that an older soft record cannot suppress the stroke that
    // follows.
    last_fill = LastFill{x0, y0, x1, y1, false};
    core_fill(display, drawable, gc, style, x0, y0, x1, y1);
}

void stroke_rounded_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                        int y0, int x1, int y1) {
    const LastFill& lf = last_fill;
    if (lf.soft && lf.x0 == x0 && lf.y0 == y0 && lf.x1 == x1 && lf.y1 == y1) {
        // The record serves one stroke only; a second stroke of the same rectangle is drawn in
        // full.
        last_fill.soft = false;
        // The soft fill drew the border band already; only wider borders
        // are drawn again on top.
        if (style.border_width == 0 || style.border_width == 1) {
            return;
        }
    }
    XSetForeground(display, gc, style.border);
    XGCValues values{};
    values.line_width = style.border_width;
    // The line width stays set in the GC after this function returns.
    XChangeGC(display, gc, GCLineWidth, &values);
    const int w = x1 - x0;
    const int h = y1 - y0;
    const int f = style.radius;
    // A negative size would turn into a huge unsigned one, so it becomes 0.
    const auto u = [](int v) { return static_cast<unsigned>(std::max(v, 0)); };
    if (f <= 0) {
        XDrawRectangle(display, drawable, gc, x0, y0, u(w), u(h));
        return;
    }
    // The straight edges stop f short of each corner, and the quarter arcs join their ends, with
    // the same angles as in core_fill.
    XDrawLine(display, drawable, gc, x0 + f, y0, x1 - f, y0);
    XDrawLine(display, drawable, gc, x1, y0 + f, x1, y1 - f);
    XDrawLine(display, drawable, gc, x0, y0 + f, x0, y1 - f);
    XDrawLine(display, drawable, gc, x0 + f, y1, x1 - f, y1);
    XDrawArc(display, drawable, gc, x0, y0, u(2 * f), u(2 * f), 5760, 5760);
    XDrawArc(display, drawable, gc, x1 - 2 * f, y0, u(2 * f), u(2 * f), 0, 5760);
    XDrawArc(display, drawable, gc, x1 - 2 * f, y1 - 2 * f, u(2 * f), u(2 * f), 17280, 5760);
    XDrawArc(display, drawable, gc, x0, y1 - 2 * f, u(2 * f), u(2 * f), 11520, 5760);
}

void draw_button_body(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                      int x1, int y1) {
    if (rounded_active() && style.rgb_known) {
        const int r = box_radius(style.font, rounded_style().small_factor, x1 - x0, y1 - y0);
        // Buttons get the full shadow weight, against 0.5 in fill_rounded_box. The soft body
        // includes the border, so no stroke follows and last_fill is left alone.
        if (soft_body(display, drawable, gc, style, x0, y0, x1, y1, r, 1.0)) {
            return;
        }
    }
    // The fill must come first: it would paint over the stroke, and it leaves the record that
    // tells the stroke whether the border is already there.
    fill_rounded_box(display, drawable, gc, style, x0, y0, x1, y1);
    stroke_rounded_box(display, drawable, gc, style, x0, y0, x1, y1);
}
