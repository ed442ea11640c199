// SPDX-License-Identifier: MIT
#include "toolkit/draw/rounded_style.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Only the exact words turn the look off; OFF, false or 0.0 leave it on.
bool rounded_env_off() {
    const char* value = std::getenv("QUARLE_ROUNDED");
    if (value == nullptr) {
        return false;
    }
    return std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0;
}

}  // namespace

RoundedStyle& rounded_style() {
    static RoundedStyle style;
    return style;
}

void apply_rounded_style(const Theme* theme) {
    if (theme == nullptr || rounded_env_off()) {
        return;
    }
    // The other fields' initial values are their applied ones.
    RoundedStyle& s = rounded_style();
    s = RoundedStyle{};
    s.shadow_alpha = theme->dark != 0 ? 0.45 : 0.18;
    s.window_bg = theme_slot(*theme, 0);
    s.applied = true;
}

bool rounded_active() {
    // The variable is read again at every call so it can switch the look off
    // while the program runs.
    return rounded_style().applied && !rounded_env_off();
}

int font_height(const XFontStruct* font) {
    return font == nullptr ? 0 : font->ascent + font->descent;
}

int base_size(const XFontStruct* font) {
    return std::min(std::max(rounded_style().base_radius, font_height(font)), 40);
}

int rounded_inset(int height) {
    const RoundedStyle& s = rounded_style();
    const int size = std::min(std::max(s.base_radius, height), 40);
    return static_cast<int>(std::lround(size * s.inset_factor));
}

double box_factor(int width, int height) {
    const RoundedStyle& s = rounded_style();
    return (height >= 90 || width >= 300) ? s.large_factor : s.small_factor;
}

int box_radius(const XFontStruct* font, double factor, int width, int height) {
    const int r = static_cast<int>(std::lround(base_size(font) * factor));
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}
