// SPDX-License-Identifier: MIT
#pragma once
// Colours as widgets and themes keep them, and the theme record the toolkit
// draws with. The built-in table of themes lives with the application.

#include <cstdint>

struct RGB {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const RGB&, const RGB&) = default;
};

inline constexpr int kThemeSlots = 18;

struct Theme {
    const char* name;
    const char* title;
    const char* description;
    std::uint8_t dark;  // 1 dark, 0 light
    std::uint8_t colours[kThemeSlots][3];
};

// Slot number as an RGB value.
inline RGB theme_slot(const Theme& theme, int slot) {
    return RGB{theme.colours[slot][0], theme.colours[slot][1], theme.colours[slot][2]};
}

// Set by the option parser on every successful lookup; read by constructors.
extern const Theme* current_theme;
// Copied from the parsed options right after parsing; read by the window.
extern const Theme* window_theme;
