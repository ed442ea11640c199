// SPDX-License-Identifier: MIT
#pragma once
// The switch between the plain and the rounded look, and the numbers of the
// rounded look. Filled once from the chosen theme after option parsing.

#include <X11/Xlib.h>

#include "toolkit/draw/palette.h"

// The initial values are also the applied ones, except for applied,
// shadow_alpha and window_bg, which apply_rounded_style takes from the theme.
struct RoundedStyle {
    bool applied = false;
    double large_factor = 1.1;
    double small_factor = 0.5;
    double inset_factor = 0.9;
    int base_radius = 16;
    int border_thickness = 1;
    int shadow_offset = 6;
    int shadow_blur = 16;
    double shadow_alpha = 0.45;
    double lighten = 0.07;
    double darken = 0.05;
    RGB window_bg{13, 17, 23};
};

// The module-wide record.
RoundedStyle& rounded_style();

// With a theme and QUARLE_ROUNDED not "0"/"off", sets the applied values.
void apply_rounded_style(const Theme* theme);

// applied, and QUARLE_ROUNDED (read at every call) not "0"/"off".
bool rounded_active();

// Ascent plus descent, 0 without a font.
int font_height(const XFontStruct* font);

// max(base_radius, font height), at most 40.
int base_size(const XFontStruct* font);

// lround(min(max(base_radius, font_height), 40) * inset_factor).
int rounded_inset(int font_height);

// large_factor for a box at least 90 high or 300 wide, else small_factor.
double box_factor(int width, int height);

// lround(base_size(font) * factor), at most half the smaller side, never
// negative: the corner radius of a rounded box.
int box_radius(const XFontStruct* font, double factor, int width, int height);
