// SPDX-License-Identifier: MIT
#include "toolkit/widgets/widget.h"

#include <algorithm>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/shapes.h"

// Holds the connection values that widgets start from, and does the hit testing, style and colour
// lookup and body painting they share. fill_from_host copies widget_host, so it must be set first,
// and later changes to it do not reach existing widgets.
WidgetHost widget_host;
long widget_draw_count = 0;

void fill_from_host(WidgetHeader& w) {
    w.display = widget_host.display;
    w.screen = widget_host.screen;
    w.drawable = widget_host.window;
    w.gc = widget_host.gc;
    w.ctx = widget_host.ctx;
}

bool hit_test(const WidgetHeader& w, int x, int y) {
    // The font plays no part here: the radius comes from the base size alone.
    const int width = w.x1 - w.x0;
    const int height = w.y1 - w.y0;
    const int r = box_radius(nullptr, box_factor(width, height), width, height);
    if (x < w.x0 || x > w.x1 || y < w.y0 || y > w.y1) {
        return false;
    }
    if (!rounded_active() || r == 0) {
        return true;
    }
    // Distance to the nearest point of the rectangle shrunk by the radius.
    const long cx = std::clamp(x, w.x0 + r, std::max(w.x0 + r, w.x1 - r));
    const long cy = std::clamp(y, w.y0 + r, std::max(w.y0 + r, w.y1 - r));
    const long dx = x - cx;
    const long dy = y - cy;
    // With r = 10 and a corner at (0, 0), (3, 3) hits since 49 + 49 is at most 100, while (2, 2)
    // misses with 128.
    return dx * dx + dy * dy <= static_cast<long>(r) * r;
}

Style widget_style(const WidgetHeader& w) {
    if (w.ctx == nullptr) {
        return Style{};
    }
    return resolve_style(*w.ctx, w.style_name);
}

RGB theme_pick(int current_slot, RGB fallback, int window_slot) {
    RGB c = current_theme != nullptr ? theme_slot(*current_theme, current_slot) : fallback;
    if (window_slot >= 0 && window_theme != nullptr) {
        c = theme_slot(*window_theme, window_slot);
    }
    return c;
}

void draw_field_body(const WidgetHeader& w, const Style& style, RGB bg, RGB focus_color) {
    // Pixel and RGB are set together so both describe the same colour. The outline starts from the
    // untouched style, which keeps the normal border when unfocused.
    Style fill = style;
    fill.bg = color_pixel(w.display, w.screen, bg);
    fill.bg_rgb = bg;
    fill.rgb_known = true;
    fill_rounded_box(w.display, w.drawable, w.gc, fill, w.x0, w.y0, w.x1, w.y1);
    Style outline = style;
    if (w.focused) {
        outline.border = color_pixel(w.display, w.screen, focus_color);
        outline.border_rgb = focus_color;
        outline.rgb_known = true;
        outline.border_width = 2;
    }
    stroke_rounded_box(w.display, w.drawable, w.gc, outline, w.x0, w.y0, w.x1, w.y1);
}
