// SPDX-License-Identifier: MIT
#include "toolkit/draw/style.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/renderer_context.h"

namespace {

using FontKey = std::pair<std::uintptr_t, std::string>;

// Never destroyed, like the fonts it holds: they stay loaded while any
// style may point at them.
std::map<FontKey, XFontStruct*>& font_map() {
    static auto* map = new std::map<FontKey, XFontStruct*>();
    return *map;
}

}  // namespace

// Returns null for an empty name or a font the server cannot load, which lets add_style try its
// next candidate.
XFontStruct* load_font(Display* display, const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    const bool cache = caching_enabled();
    // The display is part of the key because a font id is valid only on the connection that loaded
    // it.
    FontKey key{reinterpret_cast<std::uintptr_t>(display), name};
    if (cache) {
        auto it = font_map().find(key);
        if (it != font_map().end()) {
            return it->second;
        }
    }
    XFontStruct* font = XLoadQueryFont(display, name.c_str());
    // A failure is not remembered, so a later call asks the server again.
    if (font != nullptr && cache) {
        font_map().emplace(std::move(key), font);
    }
    return font;
}

// A name that is already registered is not replaced: the new style goes to the end, and
// resolve_style keeps finding the earlier one.
void add_style(RendererContext& ctx, const std::string& name, RGB bg, RGB pressed_bg, RGB border,
               RGB fg, int radius, int border_width, const std::string& font_name) {
    Style style;
    // Each colour is kept twice: the pixel value for core drawing requests, the RGB value for the
    // soft way, which rgb_known then permits.
    style.bg = color_pixel(ctx.display, ctx.screen, bg);
    style.pressed_bg = color_pixel(ctx.display, ctx.screen, pressed_bg);
    style.border = color_pixel(ctx.display, ctx.screen, border);
    style.fg = color_pixel(ctx.display, ctx.screen, fg);
    style.bg_rgb = bg;
    style.pressed_bg_rgb = pressed_bg;
    style.border_rgb = border;
    style.fg_rgb = fg;
    style.rgb_known = true;
    style.radius = radius;
    style.border_width = border_width;
    if (!font_name.empty()) {
        style.font = load_font(ctx.display, font_name);
    }
    // The fallbacks run in order and each only while no font has been found, so a style on the
    // list has a font.
    if (style.font == nullptr) {
        style.font = load_font(ctx.display, "fixed");
    }
    if (style.font == nullptr) {
        style.font = load_font(ctx.display, "helvetica");
    }
    if (style.font == nullptr) {
        std::fputs("Failed to load any font (tried: ", stdout);
        if (!font_name.empty()) {
            std::fputs(font_name.c_str(), stdout);
            std::fputs(", ", stdout);
        }
        std::fputs("fixed, helvetica)\n", stdout);
        return;
    }
    style.name = name;
    ctx.styles.push_back(std::move(style));
}

Style resolve_style(RendererContext& ctx, const std::string& name) {
    if (!name.empty()) {
        // The first match wins. An unknown name falls through to the active style, just like an
        // empty one.
        for (const Style& style : ctx.styles) {
            if (style.name == name) {
                return style;
            }
        }
    }
    if (ctx.styles.empty()) {
        // This style has no font and no known RGB, so draw_text_in_box draws nothing with it and
        // boxes go the core way.
        return Style{};
    }
    // Repaired, not reported: the first style stands in from now on.
    if (ctx.active_style < 0 || ctx.active_style >= static_cast<int>(ctx.styles.size())) {
        ctx.active_style = 0;
    }
    return ctx.styles[static_cast<std::size_t>(ctx.active_style)];
}
