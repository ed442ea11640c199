// SPDX-License-Identifier: MIT
#pragma once
// Where the window's widgets sit in the default 760-wide layout, for tests
// that click them and read their text off the screen.

#include <X11/Xlib.h>

#include <cstddef>
#include <string>

#include "tests/app/window_test_support.h"

// A rectangle of window pixels, from (x0, y0) to (x1, y1).
struct Area {
    int x0, y0, x1, y1;
};
struct Point {
    int x, y;
};

inline constexpr Area kCommandLabel{20, 162, 740, 184};
inline constexpr Point kSampleButton{90, 137};
inline constexpr Point kSelftestButton{240, 137};
inline constexpr Point kExampleButton{415, 137};
inline constexpr Point kTopEntry{400, 28};
inline constexpr Point kIntervalEntry{400, 66};

// Waits until the area shows the text (or starts with it), drawn in the
// window's font.
inline bool shows(Display* d, Window w, Area a, const std::string& text, bool prefix_only = false,
                  double timeout = 15.0) {
    return wait_for_text(d, w, a.x0, a.y0, a.x1, a.y1, text, timeout, prefix_only);
}

inline std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}
