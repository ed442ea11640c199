// SPDX-License-Identifier: MIT
#pragma once
// The text view in the rectangle the main window gives it, (20, 190) to
// (740, 512), with every other field at its initial value.

#include "toolkit/widgets/text_view.h"

inline TextView window_view() {
    TextView v;
    v.x0 = 20;
    v.y0 = 190;
    v.x1 = 740;
    v.y1 = 512;
    return v;
}
