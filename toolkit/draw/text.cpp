// SPDX-License-Identifier: MIT
#include "toolkit/draw/text.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/rounded_style.h"

namespace {

// Flushing the whole map keeps memory bounded without bookkeeping on hits.
constexpr std::size_t kWidthCacheLimit = 8192;

// Never destroyed: it lives until the process ends.
std::unordered_map<std::string, int>& width_map() {
    static auto* map = [] {
        auto* m = new std::unordered_map<std::string, int>();
        m->max_load_factor(1.0f);
        return m;
    }();
    return *map;
}

int raw_width(const XFontStruct* font, std::string_view text) {
    // XTextWidth only reads the metrics; its prototype is not const.
    return XTextWidth(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()));
}

int style_width(const Style& style, std::string_view text) { return text_width(style.font, text); }

}  // namespace

int text_width(const XFontStruct* font, std::string_view text) {
    if (font == nullptr) {
        return 8 * static_cast<int>(text.size());
    }
    if (!caching_enabled()) {
        return raw_width(font, text);
    }
    // The font id and a zero byte keep equal texts of two fonts apart.
    std::string key = std::to_string(font->fid);
    key.push_back('\0');
    key.append(text);
    auto& map = width_map();
    auto it = map.find(key);
    if (it != map.end()) {
        return it->second;
    }
    const int width = raw_width(font, text);
    if (map.size() > kWidthCacheLimit) {
        map.clear();
    }
    map.emplace(std::move(key), width);
    return width;
}

std::size_t text_width_cache_size() { return width_map().size(); }

std::string fit_text(const Style& style, std::string_view text, int max_width) {
    if (max_width <= 0) {
        return {};
    }
    if (style_width(style, text) <= max_width) {
        return std::string(text);
    }
    const int dots = style_width(style, "...");
    std::string kept(text);
    if (max_width < dots) {
        // No room for the ellipsis: the longest prefix that fits, maybe empty.
        while (!kept.empty() && style_width(style, kept) > max_width) {
            kept.pop_back();
        }
        return kept;
    }
    while (!kept.empty()) {
        std::string candidate = kept + "...";
        if (style_width(style, candidate) <= max_width) {
            return candidate;
        }
        kept.pop_back();
    }
    return "...";
}

namespace {

int text_pad(const Style& style) {
    if (rounded_active()) {
        return std::max(rounded_inset(font_height(style.font)), 2);
    }
    return 2;
}

int floor_div2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

void draw_text_in_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                      int x1, int y1, std::string_view text) {
    if (style.font == nullptr || text.empty()) {
        return;
    }
    const int p = text_pad(style);
    const std::string t = fit_text(style, text, (x1 - x0) - 2 * p);
    if (t.empty()) {
        return;
    }
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.fg);
    const int w = x1 - x0;
    const int tw = style_width(style, t);
    int x = w - tw < 0 ? x0 + p : x0 + std::max(p, (w - tw) / 2);
    // Centred, but kept p away from the right edge when there is room.
    if (x1 - p - tw >= x0 + p) {
        x = std::min(x, x1 - p - tw);
    }
    const int y = y0 + floor_div2(y1 - y0 + style.font->ascent - style.font->descent);
    XDrawString(display, drawable, gc, x, y, t.data(), static_cast<int>(t.size()));
}
