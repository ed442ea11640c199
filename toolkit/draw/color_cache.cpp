// SPDX-License-Identifier: MIT
#include "toolkit/draw/color_cache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace {

// Display identity, screen number, packed 24-bit colour.
using ColorKey = std::tuple<std::uintptr_t, int, std::uint32_t>;

// Never destroyed: it lives until the process ends, even while a detached
// thread may still run during exit.
std::map<ColorKey, unsigned long>& color_map() {
    static auto* map = new std::map<ColorKey, unsigned long>();
    return *map;
}

std::size_t alloc_calls = 0;

bool decide_caching() {
    const char* value = std::getenv("QUARLE_NO_CACHE");
    if (value == nullptr) {
        return true;
    }
    return !(std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
}

}  // namespace

bool caching_enabled() {
    // A function-local static is initialised once, even if threads race.
    static const bool enabled = decide_caching();
    return enabled;
}

std::size_t color_alloc_count() { return alloc_calls; }

unsigned long color_pixel(Display* display, int screen, int r, int g, int b) {
    const unsigned rr = static_cast<unsigned>(r) & 0xFFu;
    const unsigned gg = static_cast<unsigned>(g) & 0xFFu;
    const unsigned bb = static_cast<unsigned>(b) & 0xFFu;
    const ColorKey key{reinterpret_cast<std::uintptr_t>(display), screen,
                       (rr << 16) | (gg << 8) | bb};
    const bool cache = caching_enabled();
    if (cache) {
        auto it = color_map().find(key);
        if (it != color_map().end()) {
            return it->second;
        }
    }
    XColor color{};
    // Each 8-bit value times 256: 255 becomes 65280, as the toolkit always did.
    color.red = static_cast<unsigned short>(rr << 8);
    color.green = static_cast<unsigned short>(gg << 8);
    color.blue = static_cast<unsigned short>(bb << 8);
    color.flags = DoRed | DoGreen | DoBlue;
    ++alloc_calls;
    if (XAllocColor(display, DefaultColormap(display, screen), &color) == 0) {
        // Not remembered: a later call tries again.
        return BlackPixel(display, screen);
    }
    if (cache) {
        color_map()[key] = color.pixel;
    }
    return color.pixel;
}

RGB theme_color(int slot, RGB fallback) {
    if (window_theme == nullptr) {
        return fallback;
    }
    return theme_slot(*window_theme, slot);
}
